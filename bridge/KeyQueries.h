#pragma once
// KeyQueries: what a key of the plugin asks its controller when it appears
// (the query for the state it shows), the log lines and states that follow a
// change of its settings, and the state a two-selection key shows again after
// its release. It is the bridge's: it reads the keys' settings there and sends
// through the bridge. Threads: the host event thread, the plugin's lock held.

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class ControllerBridge;

class KeyQueries {
 public:
  using json = nlohmann::json;

  explicit KeyQueries(ControllerBridge& bridge) : bridge(bridge) {}

  void Appeared(const std::string& action, const std::string& context, const json& payload);
  void SettingsChanged(const std::string& action, const std::string& context, const json& payload);
  void ShowSelectionAfterRelease(const std::string& action, const std::string& context);

 private:
  ControllerBridge& bridge;
};

}  // namespace zq
