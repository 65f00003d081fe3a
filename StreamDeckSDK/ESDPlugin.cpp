#include "StreamDeckSDK/ESDPlugin.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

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

int32_t NextVolume(int32_t volume, int32_t direction) {
  if (direction == 0) {
    int64_t louder = int64_t{volume} + 10;
    return louder >= 100 ? 100 : static_cast<int32_t>(louder);
  }
  int64_t quieter = int64_t{volume} - 10;
  return quieter <= 0 ? 10 : static_cast<int32_t>(quieter);  // ten, not zero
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
                      const std::string&) {
  std::shared_ptr<ESDAction> target = GetOrCreateAction(action, context);
  PluginLog(__FILE__, "******");
  PluginLog(__FILE__, context);
  PluginLog(__FILE__, "******");
  if (target) {
    target->KeyUp(Settings(payload));
    return;
  }
  PluginLog(__FILE__, "No action for keyup - {} {}", action, context);
  std::string command = BuildKeyUpCommand(action, context);
  bool sent = ControllerSend(command.c_str());
  // A command dropped because the link is down gets the host's alert mark, so
  // the operator sees that the press did nothing.
  if (!sent && !command.empty() && ConnectionManager != nullptr) ConnectionManager->ShowAlert(context);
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

std::string ESDPlugin::BuildKeyUpCommand(const std::string& action, const std::string& context) {
  using namespace actions;
  if (action == kPlayPrePlan) return protocol::PlayPrePlanCommand(PlanIdentifiers[context]);
  if (action == kGlobalPlay) return protocol::kCommandPlay;
  if (action == kGlobalPause) return protocol::kCommandPause;
  if (action == kGlobalStop) return protocol::kCommandStop;
  if (action == kGlobalMute) {
    std::string command = protocol::MuteCommand(!Muted);
    PluginLog(__FILE__, "ASDFASD----------{}", Muted);
    return command;
  }
  if (action == kGlobalVolume) return protocol::VolumeCommand(NextVolume(Volume, VolumeDirections[context]));
  if (action == kGlobalTurnPage) return protocol::TurnPageCommand(TurnPageSelections[context] != 0);
  if (action == kBlackScreen) return protocol::BlackScreenCommand(!BlackScreen);
  if (action == kOutputOpen) return protocol::EnableAllMonitorCommand(true);
  if (action == kOutputClose) return protocol::EnableAllMonitorCommand(false);
  return std::string();
}

}  // namespace zq
