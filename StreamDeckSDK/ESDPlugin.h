#pragma once
// ESDPlugin: forwards per-key host events to action objects and, for the ten
// controller keys (which have none), turns a key release into a controller
// command. All handlers run on the host event thread inside OnMessage, with
// the bridge mutex held; the controller link worker writes Muted, Volume and
// BlackScreen under that same mutex, so the plugin has no lock of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "StreamDeckSDK/ESDAction.h"
#include "StreamDeckSDK/ESDBasePlugin.h"

namespace zq {

class ESDPlugin : public ESDBasePlugin {
 public:
  // Sends one text to the controller; true when it was handed to the open
  // link, false when it was dropped because the link is down.
  using ControllerSendCallback = std::function<bool(const char* text)>;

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

  void SetControllerSend(ControllerSendCallback callback) { ControllerSend = std::move(callback); }
  void SetPlanIdentifiers(std::map<std::string, std::string> map) { PlanIdentifiers = std::move(map); }
  void SetVolumeDirections(std::map<std::string, int32_t> map) { VolumeDirections = std::move(map); }
  void SetTurnPageSelections(std::map<std::string, int32_t> map) { TurnPageSelections = std::move(map); }

  // The controller command for releasing a key of the given action; empty for
  // any other action. Inserts missing map entries as the key's default.
  std::string BuildKeyUpCommand(const std::string& action, const std::string& context);

  ControllerSendCallback ControllerSend;
  std::map<std::string, std::string> PlanIdentifiers;
  bool Muted = false;
  int32_t Volume = 100;
  std::map<std::string, int32_t> VolumeDirections;
  bool BlackScreen = false;
  std::map<std::string, int32_t> TurnPageSelections;
};

}  // namespace zq
