#pragma once
// ESDBasePlugin: one virtual handler per host event, each doing nothing by
// default. The connection manager calls them on the host event thread with
// the bridge mutex held.

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class ESDConnectionManager;

class ESDBasePlugin {
 public:
  using json = nlohmann::json;

  ESDBasePlugin() = default;
  virtual ~ESDBasePlugin() = default;
  ESDBasePlugin(const ESDBasePlugin&) = delete;
  ESDBasePlugin& operator=(const ESDBasePlugin&) = delete;

  virtual void DidReceiveGlobalSettings(const json& /*payload*/) {}
  virtual void DidReceiveSettings(const std::string& /*action*/, const std::string& /*context*/,
                                  const json& /*payload*/, const std::string& /*device*/) {}
  virtual void KeyDown(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                       const std::string& /*device*/) {}
  virtual void KeyUp(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                     const std::string& /*device*/) {}
  virtual void WillAppear(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                          const std::string& /*device*/) {}
  virtual void WillDisappear(const std::string& /*action*/, const std::string& /*context*/,
                             const json& /*payload*/, const std::string& /*device*/) {}
  virtual void DeviceDidConnect(const std::string& /*device*/, const json& /*deviceInfo*/) {}
  virtual void DeviceDidDisconnect(const std::string& /*device*/) {}
  virtual void SystemDidWakeUp() {}
  virtual void SendToPlugin(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                            const std::string& /*device*/) {}

  // Non-owning; set by the connection manager's constructor.
  ESDConnectionManager* ConnectionManager = nullptr;
};

}  // namespace zq
