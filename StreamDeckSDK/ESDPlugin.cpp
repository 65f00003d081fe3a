#include "StreamDeckSDK/ESDPlugin.h"

#include "StreamDeckSDK/ESDLogger.h"

namespace zq {

namespace {

// The action handlers take the payload's "settings", or null when an object
// payload has none. A payload that is not an object raises the JSON library's
// type error, which OnMessage contains.
const ESDPlugin::json& Settings(const ESDPlugin::json& payload) {
  static const ESDPlugin::json kNoSettings;
  if (!payload.is_object()) return payload.at("settings");
  auto it = payload.find("settings");
  return it == payload.end() ? kNoSettings : *it;
}

}  // namespace

void ESDPlugin::DidReceiveSettings(const std::string& action, const std::string& context, const json& payload,
                                   const std::string&) {
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  if (target) {
    target->DidReceiveSettings(Settings(payload));
    return;
  }
  PluginLog(__FILE__, "No action for DidReceiveSettings: {} {}", action, context);
}

void ESDPlugin::KeyDown(const std::string& action, const std::string& context, const json& payload,
                        const std::string&) {
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  if (target) {
    target->KeyDown(Settings(payload));
    return;
  }
  PluginLog(__FILE__, "No action for keydown - {} {}", action, context);
}

void ESDPlugin::KeyUp(const std::string& action, const std::string& context, const json& payload,
                      const std::string& device) {
  // The key's controller command leaves first: the lines logged on the way
  // are only for the host and the file, and are written after it, each in
  // its place among the host's messages.
  HeldLogLines linesAfterTheCommand;
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  PluginLog(__FILE__, "******");
  PluginLog(__FILE__, context);
  PluginLog(__FILE__, "******");
  if (!target) PluginLog(__FILE__, "No action for keyup - {} {}", action, context);
  if (target) {
    target->KeyUp(Settings(payload));
    return;
  }
  KeyUpWithoutAction(action, context, payload, device);
}

void ESDPlugin::WillAppear(const std::string& action, const std::string& context, const json& payload,
                           const std::string&) {
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  if (target) target->WillAppear(Settings(payload));
}

void ESDPlugin::SendToPlugin(const std::string& action, const std::string& context, const json& payload,
                             const std::string&) {
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  if (target) {
    target->SendToPlugin(payload);
    return;
  }
  PluginLog(__FILE__, "Received plugin request for unknown action {} {}", action, context);
}

}  // namespace zq
