#pragma once
// ESDPlugin: forwards per-key host events to action objects, one per key
// (context), made by the concrete plugin. A key release without an action
// object goes to KeyUpWithoutAction, for a plugin whose keys act without
// objects of their own. All handlers run on the host event thread with the
// plugin's lock held (see ESDBasePlugin).

#include <memory>
#include <string>

#include "StreamDeckSDK/ESDAction.h"
#include "StreamDeckSDK/ESDBasePlugin.h"

namespace zq {

class ESDPlugin : public ESDBasePlugin {
 public:
  ESDPlugin() = default;
  ~ESDPlugin() override = default;

  void DidReceiveSettings(const std::string& action, const std::string& context, const json& payload,
                          const std::string& device) override;
  void KeyDown(const std::string& action, const std::string& context, const json& payload,
               const std::string& device) override;
  void KeyUp(const std::string& action, const std::string& context, const json& payload,
             const std::string& device) override;
  void WillAppear(const std::string& action, const std::string& context, const json& payload,
                  const std::string& device) override;
  void SendToPlugin(const std::string& action, const std::string& context, const json& payload,
                    const std::string& device) override;

  virtual std::shared_ptr<ESDAction> GetOrCreateAction(const std::string& action, const std::string& context) = 0;

  // A key released that has no action object, after its log lines.
  virtual void KeyUpWithoutAction(const std::string& /*action*/, const std::string& /*context*/,
                                  const json& /*payload*/, const std::string& /*device*/) {}
};

}  // namespace zq
