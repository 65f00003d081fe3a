#pragma once
// MyPlugin: the concrete plugin: the controller bridge (which handles the
// Zentriq keys and dials) with the registry of action objects, made for the
// demo action only; the ten controller keys have none. Used on the host event
// thread only.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bridge/ControllerBridge.h"
#include "example/MyAction.h"

namespace zq {

class MyPlugin : public ControllerBridge {
 public:
  static constexpr const char kDemoAction[] = "com.tovrik.kitsdk.demo.myaction";

  explicit MyPlugin(ControllerLinkOptions linkOptions = DefaultControllerLinkOptions())
      : ControllerBridge(std::move(linkOptions)) {}
  ~MyPlugin() override = default;

  void DidReceiveGlobalSettings(const json& payload) override;
  std::shared_ptr<ESDAction> GetOrCreateAction(const std::string& action, const std::string& context) override;

  // Every action object ever created, by context; entries are never removed.
  std::map<std::string, std::shared_ptr<MyAction>> ActionRegistry;
};

}  // namespace zq
