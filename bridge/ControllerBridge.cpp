#include "bridge/ControllerBridge.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerSession.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// Operators and peers' tools search the host's log for these lines by their
// whole text, the name of the file that first wrote them included: the names
// stay, wherever the code is.
constexpr char kManagerLog[] = "ESDConnectionManager.cpp";
constexpr char kPluginLog[] = "ESDPlugin.cpp";

DialTexts LocalizedDialTexts() {
  DialTexts texts;
  texts.volume = LocalizedText("volume", texts.volume);
  texts.muted = LocalizedText("dialMuted", texts.muted);
  texts.page = LocalizedText("dialPage", texts.page);
  texts.prePlan = LocalizedText("prePlan", texts.prePlan);
  texts.outputting = LocalizedText("dialOutputting", texts.outputting);
  texts.noPlans = LocalizedText("dialNoPlans", texts.noPlans);
  texts.loading = LocalizedText("dialLoading", texts.loading);
  texts.unnamed = LocalizedText("unnamedGroup", texts.unnamed);
  texts.offline = LocalizedText("linkKeyOffline", texts.offline);
  return texts;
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

ControllerBridge::ControllerBridge(ControllerLinkOptions linkOptions)
    : linkOptions(std::move(linkOptions)),
      dialClock([this] { return ConnectionManager != nullptr ? ConnectionManager->GetEventLoop() : nullptr; },
                [this](const std::function<void()>& task) { RunDialTask(task); }) {}

ControllerBridge::~ControllerBridge() { StopThreads(); }

// ---------------------------------------------------------------------------
// Start and stop (main thread)

void ControllerBridge::Attached() {
  {
    // Made here rather than in the constructor: the texts are localized by
    // now, and the session sends through the connection manager.
    MutexLock lock(&mutex);
    keyPresenter = std::make_unique<KeyPresenter>(PresenterOutputs(), LocalizedText("linkKeyOffline", "offline"));
    dialPresenter = std::make_unique<DialPresenter>(PresenterOutputs(), LocalizedDialTexts(), dialClock);
  }
  session = std::make_unique<ControllerSession>(*this, *ConnectionManager, linkOptions);
  session->Start();
  SetControllerSend([this](const char* text) { return text != nullptr && session->Link().Send(text); });
}

void ControllerBridge::DidConnectToHost(const std::string& pluginUUID) {
  if (session) ConnectionManager->SendHostMessage(session->GlobalSettingsRequest(pluginUUID));
}

void ControllerBridge::StopThreads() {
  if (session) session->Stop();
}

// ---------------------------------------------------------------------------
// Host events (host event thread, the plugin's lock held)

void ControllerBridge::WillHandleHostEvent(const HostEvent& hostEvent) {
  mutex.AssertHeld();
  lastAction = hostEvent.action;
  lastContext = hostEvent.context;
  contextActions[hostEvent.context] = hostEvent.action;
  if (!session) return;
  if (hostEvent.event == "willAppear") AppearBranch(hostEvent.action, hostEvent.context, hostEvent.payload);
  if (hostEvent.event == "didReceiveSettings") SettingsBranch(hostEvent.action, hostEvent.context, hostEvent.payload);
}

void ControllerBridge::DidHandleHostEvent(const HostEvent& hostEvent) {
  mutex.AssertHeld();
  if (!session) return;
  const std::string& event = hostEvent.event;
  if (event == "keyUp") {
    ShowSelectionAfterRelease(hostEvent.action, hostEvent.context);
  } else if (event == "didReceiveGlobalSettings") {
    session->GlobalSettings(hostEvent.payload);
  } else if (event == "sendToPlugin") {
    session->LinkStatusRequest(hostEvent.action, hostEvent.context, hostEvent.payload);
  } else if (event == "systemDidWakeUp") {
    session->WakeCheck();
  } else if (event == "propertyInspectorDidAppear") {
    session->LinkStatusStep(hostEvent.action, hostEvent.context);
  }
  keyPresenter->HostEvent(event, hostEvent.action, hostEvent.context, hostEvent.payload);
  dialPresenter->HostEvent(event, hostEvent.action, hostEvent.context, hostEvent.payload);
}

void ControllerBridge::ShowSelectionAfterRelease(const std::string& action, const std::string& context) {
  const std::map<std::string, int32_t>* selections = nullptr;
  if (action == actions::kGlobalVolume) selections = &volumeDirections;
  if (action == actions::kGlobalTurnPage) selections = &turnPageSelections;
  if (selections == nullptr) return;
  auto it = selections->find(context);
  SetState(it == selections->end() ? 0 : it->second, context);
}

namespace {

int32_t NumericSetting(const json& settings, const char* key) {
  return ParseLeadingInt(GetStringMember(settings, key, ""));
}

}  // namespace

void ControllerBridge::StorePlanIdentifier(const std::string& context, const json& settings) {
  planIdentifiers[context] = GetStringMember(settings, "planIdentifier", "");
  SetPlanIdentifiers(planIdentifiers);
}

int32_t ControllerBridge::StoreVolumeDirection(const std::string& context, const json& settings) {
  int32_t direction = NumericSetting(settings, "volumevalue");
  volumeDirections[context] = direction;
  SetVolumeDirections(volumeDirections);
  return direction;
}

int32_t ControllerBridge::StoreTurnPageSelection(const std::string& context, const json& settings) {
  int32_t selection = NumericSetting(settings, "GlobalTurnPageselect");
  turnPageSelections[context] = selection;
  SetTurnPageSelections(turnPageSelections);
  return selection;
}

void ControllerBridge::AppearBranch(const std::string& action, const std::string& context,
                                        const json& payload) {
  const json settings = SettingsOf(payload);
  if (action == actions::kPlayPrePlan) {
    StorePlanIdentifier(context, settings);
    SendToController(protocol::kQueryGetPrePlanUsingMark);
  } else if (action == actions::kGlobalPlay || action == actions::kGlobalPause || action == actions::kGlobalStop) {
    SendToController(protocol::kQueryGetGlobalState);
  } else if (action == actions::kGlobalMute) {
    SendToController(protocol::kQueryMute);
  } else if (action == actions::kOutputOpen || action == actions::kOutputClose) {
    SendToController(protocol::kQueryGetAllMonitor);
  } else if (action == actions::kGlobalVolume) {
    StoreVolumeDirection(context, settings);
    SendToController(protocol::kQueryVolume);
  } else if (action == actions::kGlobalTurnPage) {
    PluginLog(kManagerLog, "***turnpage_map*** {}", StoreTurnPageSelection(context, settings));
  } else if (action == actions::kBlackScreen) {
    SendToController(protocol::kQueryGetBlackScreen);
  }
}

void ControllerBridge::SettingsBranch(const std::string& action, const std::string& context,
                                          const json& payload) {
  const json settings = SettingsOf(payload);
  if (action == actions::kPlayPrePlan) {
    StorePlanIdentifier(context, settings);
  } else if (action == actions::kGlobalVolume) {
    int32_t direction = StoreVolumeDirection(context, settings);
    PluginLog(kManagerLog, "***volumevalue*** {}", direction);
    SetState(direction, context);
  } else if (action == actions::kGlobalTurnPage) {
    int32_t selection = StoreTurnPageSelection(context, settings);
    SetState(selection, context);
    PluginLog(kManagerLog, "***turnpage_map*** {}", selection);
  }
}

void ControllerBridge::RunDialTask(const std::function<void()>& task) {
  HostOutbox::LockedBatch decision(ConnectionManager->GetHostOutbox(), &mutex);
  try {
    task();
  } catch (...) {
    // A failing dial task must not end the host event loop.
  }
}

// ---------------------------------------------------------------------------
// Key releases

void ControllerBridge::KeyUpWithoutAction(const std::string& action, const std::string& context, const json&,
                                          const std::string&) {
  std::string command = BuildKeyUpCommand(action, context);
  bool sent = ControllerSend(command.c_str());
  // A command dropped because the link is down gets the host's alert mark, so
  // the operator sees that the press did nothing.
  if (!sent && !command.empty() && ConnectionManager != nullptr) ConnectionManager->ShowAlert(context);
}

std::string ControllerBridge::BuildKeyUpCommand(const std::string& action, const std::string& context) {
  using namespace actions;
  if (action == kPlayPrePlan) return protocol::PlayPrePlanCommand(PlanIdentifiers[context]);
  if (action == kGlobalPlay) return protocol::kCommandPlay;
  if (action == kGlobalPause) return protocol::kCommandPause;
  if (action == kGlobalStop) return protocol::kCommandStop;
  if (action == kGlobalMute) {
    std::string command = protocol::MuteCommand(!Muted);
    PluginLog(kPluginLog, "ASDFASD----------{}", Muted);
    return command;
  }
  if (action == kGlobalVolume) return protocol::VolumeCommand(NextVolume(Volume, VolumeDirections[context]));
  if (action == kGlobalTurnPage) return protocol::TurnPageCommand(TurnPageSelections[context] != 0);
  if (action == kBlackScreen) return protocol::BlackScreenCommand(!BlackScreen);
  if (action == kOutputOpen) return protocol::EnableAllMonitorCommand(true);
  if (action == kOutputClose) return protocol::EnableAllMonitorCommand(false);
  return std::string();
}

// ---------------------------------------------------------------------------
// Outputs

KeyPresenter::Outputs ControllerBridge::PresenterOutputs() {
  KeyPresenter::Outputs outputs;
  outputs.sendHost = [this](const std::string& text) { ConnectionManager->SendHostText(text); };
  outputs.sendController = [this](const char* text) { return session->Link().Send(text); };
  outputs.requestReconnect = [this] { session->Link().RequestReconnect(); };
  return outputs;
}

void ControllerBridge::SetState(int32_t state, const std::string& context) {
  ConnectionManager->SetState(state, context);
}

void ControllerBridge::SendToPropertyInspector(const std::string& action, const std::string& context,
                                               const json& payload) {
  ConnectionManager->SendToPropertyInspector(action, context, payload);
}

void ControllerBridge::SendToController(const char* text) { session->Send(text); }

ControllerBridge::Snapshot ControllerBridge::SnapshotForTest() {
  MutexLock lock(&mutex);
  Snapshot snapshot;
  snapshot.contextActions = contextActions;
  snapshot.turnPageSelections = turnPageSelections;
  snapshot.lastAction = lastAction;
  snapshot.lastContext = lastContext;
  if (session) snapshot.linkStatus = session->LinkStatus();
  return snapshot;
}

}  // namespace zq
