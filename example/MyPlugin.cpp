/*
 * Creates a demo action object on the first request for a context and returns that same object
 * afterwards; global settings are only logged here.
 */
#include "example/MyPlugin.h"

#include "StreamDeckSDK/ESDLogger.h"

namespace zq {

void MyPlugin::DidReceiveGlobalSettings(const json&) { PluginLog(__FILE__, "Received global settings"); }

std::shared_ptr<ESDAction> MyPlugin::GetOrCreateAction(const std::string& action, const std::string& context) {
  auto it = ActionRegistry.find(context);
  if (it != ActionRegistry.end()) return it->second;  // the action UUID is not compared
  if (action == kDemoAction) {
    auto created = std::make_shared<MyAction>(ConnectionManager, action, context);
    ActionRegistry.emplace(context, created);
    return created;
  }
  // Nothing is stored for an unknown action, so a repeated request logs again.
  PluginLog(__FILE__, "Asked to get or create unknown action: {}", action);
  return nullptr;
}

}  // namespace zq
