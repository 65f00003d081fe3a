#pragma once
// ESDAction: the base of per-key action objects, one per key instance
// (context). Every handler does nothing by default. Used on the host event
// thread only.

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class ESDConnectionManager;

class ESDAction {
 public:
  using json = nlohmann::json;

  ESDAction(ESDConnectionManager* connectionManager, const std::string& action, const std::string& context);
  virtual ~ESDAction() = default;
  ESDAction(const ESDAction&) = delete;
  ESDAction& operator=(const ESDAction&) = delete;

  virtual void DidReceiveSettings(const json& /*settings*/) {}
  virtual void KeyDown(const json& /*settings*/) {}
  virtual void KeyUp(const json& /*settings*/) {}
  virtual void SendToPlugin(const json& /*payload*/) {}
  virtual void WillAppear(const json& /*settings*/) {}

  ESDConnectionManager* GetConnectionManager() const { return ConnectionManager; }
  const std::string& GetAction() const { return action; }
  const std::string& GetContext() const { return context; }
  // Asks the host to show the OK mark on this key.
  void ShowOk();

 private:
  std::string action;
  std::string context;
  ESDConnectionManager* ConnectionManager;  // non-owning
};

}  // namespace zq
