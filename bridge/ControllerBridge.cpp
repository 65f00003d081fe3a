#include "bridge/ControllerBridge.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerSession.h"
#include "bridge/KeyImages.h"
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
    // now, and the sessions send through the connection manager.
    MutexLock lock(&mutex);
    KeyPresenter::Outputs all;
    all.sendHost = [this](const std::string& text) { ConnectionManager->SendHostText(text); };
    all.sendController = [](const char*) { return false; };
    KeyPresenter::Outputs nowhere = all;
    allKeys = MakeKeyPresenter(all);
    nowhereKeys = MakeKeyPresenter(nowhere);
    nowhereDials = MakeDialPresenter(nowhere, dialClock);
    // A controller that is not configured is never reached.
    nowhereKeys->LinkDown();
    nowhereDials->LinkDown();
    sessions.push_back(
        std::make_unique<ControllerSession>(*this, *ConnectionManager, linkOptions, ControllerRoster::kDefaultId));
    bool named = false;
    sessions.front()->SetName(ControllerRoster::DefaultName(json(), linkOptions.settings,
                                                           LocalizedText("ctlThisComputer", "This computer"), &named),
                              named);
    WriteLog(LogLevel::kInfo, "start",
             "controller " + sessions.front()->Id() + " \"" + sessions.front()->Name() + "\" at " +
                 sessions.front()->Address() + " (more come with the global settings)");
  }
  ControllerSession* defaultSession = Session();
  // The host messages of one pass of the worker (all the reports of a read)
  // leave with one write. The hooks run only while a session's link is
  // served, and StopThreads removes every link before the connection manager
  // (and its outbox) goes.
  HostOutbox* outbox = &ConnectionManager->GetHostOutbox();
  linkWorker = std::make_unique<LinkWorker>(
      LinkWorker::PassHooks{[] { HostOutbox::HoldWrites(); }, [outbox] { outbox->LetWritesGo(); }});
  defaultSession->Start(linkWorker.get());
  SetControllerSend([defaultSession](const char* text) { return defaultSession->SendCommand(text); });
}

void ControllerBridge::DidConnectToHost(const std::string& pluginUUID) {
  if (Session() != nullptr) ConnectionManager->SendHostMessage(Session()->GlobalSettingsRequest(pluginUUID));
}

void ControllerBridge::StopThreads() {
  std::vector<ControllerSession*> running;
  std::vector<Retiring> retired;
  {
    MutexLock lock(&mutex);
    for (const auto& session : sessions) running.push_back(session.get());
    retired.swap(retiring);
  }
  // Without the lock: a worker may be waiting for it.
  for (ControllerSession* session : running) session->Stop();
  for (Retiring& entry : retired) entry.thread.join();
}

std::unique_ptr<KeyPresenter> ControllerBridge::MakeKeyPresenter(const KeyPresenter::Outputs& outputs) {
  return std::make_unique<KeyPresenter>(outputs, LocalizedText("linkKeyOffline", "offline"));
}

std::unique_ptr<DialPresenter> ControllerBridge::MakeDialPresenter(const KeyPresenter::Outputs& outputs,
                                                                   DialClock& clock) {
  return std::make_unique<DialPresenter>(outputs, LocalizedDialTexts(), clock);
}

ControllerSession* ControllerBridge::SessionForTest(const std::string& id) {
  MutexLock lock(&mutex);
  return FindSession(id);
}

// ---------------------------------------------------------------------------
// Host events (host event thread, the plugin's lock held)

void ControllerBridge::WillHandleHostEvent(const HostEvent& hostEvent) {
  mutex.AssertHeld();
  lastAction = hostEvent.action;
  lastContext = hostEvent.context;
  contextActions[hostEvent.context] = hostEvent.action;
  if (sessions.empty()) return;
  const std::string& event = hostEvent.event;
  const std::string& context = hostEvent.context;
  if (event == "willAppear" || event == "didReceiveSettings") {
    const std::string target = GetStringMember(SettingsOf(hostEvent.payload), "controller", "");
    const std::string before = TargetOf(context);
    if (target.empty()) {
      targets.erase(context);
    } else {
      targets[context] = target;
    }
    if (event == "willAppear") {
      visiblePayloads[context] = hostEvent.payload;
      homes[context] = HomeOf(context, hostEvent.action);
      AppearBranch(hostEvent.action, context, hostEvent.payload);
      return;
    }
    if (visiblePayloads.count(context) != 0) visiblePayloads[context] = hostEvent.payload;
    if (before != TargetOf(context) && homes.count(context) != 0) {
      // Another controller: shown from its presenters, asked afresh, and
      // an open page learns the new controller's status.
      Rehome(context);
      AppearBranch(hostEvent.action, context, hostEvent.payload);
      PageStep(hostEvent.action, context);
    }
    SettingsBranch(hostEvent.action, context, hostEvent.payload);
  }
}

void ControllerBridge::DidHandleHostEvent(const HostEvent& hostEvent) {
  mutex.AssertHeld();
  if (sessions.empty()) return;
  const std::string& event = hostEvent.event;
  const std::string& context = hostEvent.context;
  if (event == "keyUp") {
    ShowSelectionAfterRelease(hostEvent.action, context);
  } else if (event == "didReceiveGlobalSettings") {
    GlobalSettings(hostEvent.payload);
  } else if (event == "sendToPlugin") {
    ControllerSession* session = FindSession(HomeOf(context, hostEvent.action));
    if (GetStringMember(hostEvent.payload, "diagnostics", "") == "request") {
      SendDiagnostics(hostEvent.action, context);
    } else if (session != nullptr) {
      session->LinkStatusRequest(hostEvent.action, context, hostEvent.payload);
    } else if (GetStringMember(hostEvent.payload, "controllerLink", "") == "report") {
      SendPageLinkStatus(hostEvent.action, context);
    }
  } else if (event == "systemDidWakeUp") {
    for (const auto& session : sessions) session->WakeCheck();
  } else if (event == "propertyInspectorDidAppear") {
    openPages.Appear(hostEvent.action, context);
    PageStep(hostEvent.action, context);
  } else if (event == "propertyInspectorDidDisappear") {
    openPages.Disappear(context);
  }
  auto home = homes.find(context);
  const std::string where = home != homes.end() ? home->second : HomeOf(context, hostEvent.action);
  if (event == "willDisappear") {
    homes.erase(context);
    visiblePayloads.erase(context);
  }
  KeysAt(where).HostEvent(event, hostEvent.action, context, hostEvent.payload);
  DialsAt(where).HostEvent(event, hostEvent.action, context, hostEvent.payload);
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
    SendToTarget(action, context, protocol::kQueryGetPrePlanUsingMark);
  } else if (action == actions::kGlobalPlay || action == actions::kGlobalPause || action == actions::kGlobalStop) {
    SendToTarget(action, context, protocol::kQueryGetGlobalState);
  } else if (action == actions::kGlobalMute) {
    SendToTarget(action, context, protocol::kQueryMute);
  } else if (action == actions::kOutputOpen || action == actions::kOutputClose) {
    SendToTarget(action, context, protocol::kQueryGetAllMonitor);
  } else if (action == actions::kGlobalVolume) {
    StoreVolumeDirection(context, settings);
    SendToTarget(action, context, protocol::kQueryVolume);
  } else if (action == actions::kGlobalTurnPage) {
    PluginLog(kManagerLog, "***turnpage_map*** {}", StoreTurnPageSelection(context, settings));
  } else if (action == actions::kBlackScreen) {
    SendToTarget(action, context, protocol::kQueryGetBlackScreen);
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
// Targets and homes

namespace {

// The keys that may drive every controller at once.
bool AcceptsAll(const std::string& action) {
  using namespace actions;
  return action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop || action == kGlobalTurnPage ||
         action == kBlackScreen || action == kOutputOpen || action == kOutputClose || action == kGlobalMute;
}

}  // namespace

std::string ControllerBridge::TargetOf(const std::string& context) const {
  auto target = targets.find(context);
  return target == targets.end() ? std::string(ControllerRoster::kDefaultId) : target->second;
}

std::string ControllerBridge::HomeOf(const std::string& context, const std::string& action) const {
  const std::string target = TargetOf(context);
  if (target == ControllerRoster::kAllId) return AcceptsAll(action) ? kAllHome : kNowhere;
  return FindSession(target) != nullptr ? target : kNowhere;
}

ControllerSession* ControllerBridge::FindSession(const std::string& id) const {
  for (const auto& session : sessions) {
    if (session->Id() == id) return session.get();
  }
  return nullptr;
}

bool ControllerBridge::IsOwnKey(const ControllerSession& session, const std::string& context,
                                const std::string&) const {
  // Without any key naming a controller, every key is the default's.
  if (targets.empty()) return session.IsDefault();
  return TargetOf(context) == session.Id();
}

bool ControllerBridge::DrivesKey(const ControllerSession& session, const std::string& context,
                                 const std::string& action) const {
  if (targets.empty()) return session.IsDefault();
  const std::string target = TargetOf(context);
  return target == session.Id() || (target == ControllerRoster::kAllId && AcceptsAll(action));
}

KeyPresenter& ControllerBridge::KeysAt(const std::string& home) {
  if (home == kAllHome) return *allKeys;
  ControllerSession* session = FindSession(home);
  return session != nullptr ? session->Keys() : *nowhereKeys;
}

DialPresenter& ControllerBridge::DialsAt(const std::string& home) {
  ControllerSession* session = FindSession(home);
  return session != nullptr ? session->Dials() : *nowhereDials;
}

void ControllerBridge::Rehome(const std::string& context) {
  auto home = homes.find(context);
  auto payload = visiblePayloads.find(context);
  if (home == homes.end() || payload == visiblePayloads.end()) return;
  const std::string action = contextActions[context];
  const std::string next = HomeOf(context, action);
  if (next == home->second) return;
  KeyPresenter& oldKeys = KeysAt(home->second);
  const bool wasOffline = oldKeys.ShowsOffline();
  oldKeys.HostEvent("willDisappear", action, context, payload->second);
  DialsAt(home->second).HostEvent("willDisappear", action, context, payload->second);
  home->second = next;
  KeyPresenter& newKeys = KeysAt(next);
  // A key that showed its offline look shows its own picture again when its
  // new controller is not known to be away.
  if (wasOffline && !newKeys.ShowsOffline() && !OfflineKeyImage(action).empty()) newKeys.ShowOwnImage(context);
  newKeys.HostEvent("willAppear", action, context, payload->second);
  DialsAt(next).HostEvent("willAppear", action, context, payload->second);
}

void ControllerBridge::SendToTarget(const std::string& action, const std::string& context, const char* text) {
  const std::string home = HomeOf(context, action);
  if (home == kAllHome) {
    for (const auto& session : sessions) session->Send(text);
    return;
  }
  ControllerSession* session = FindSession(home);
  if (session != nullptr) session->Send(text);
}

// ---------------------------------------------------------------------------
// Controllers

void ControllerBridge::GlobalSettings(const json& payload) {
  ControllerSession& defaultSession = *sessions.front();
  defaultSession.GlobalSettings(payload);
  json settings;
  if (!GetObjectMember(payload, "settings", settings)) return;
  LogSettingsMembers(settings);
  ApplyLogLevelSetting(settings);
  auto layer = settings.find("controller");
  if (layer != settings.end() && layer->is_object()) {
    bool named = false;
    std::string name = ControllerRoster::DefaultName(*layer, defaultSession.Endpoint().SettingsInUse(),
                                                     LocalizedText("ctlThisComputer", "This computer"), &named);
    defaultSession.SetName(name, named);
    NameDials();
  }
  std::vector<ControllerEntry> entries;
  auto log = [](const std::string& line) { PluginLog(kManagerLog, line); };
  if (!ControllerRoster::Parse(settings, linkOptions.settings, &entries, log)) return;
  listSeen = true;
  ApplyList(entries);
}

void ControllerBridge::ApplyList(const std::vector<ControllerEntry>& entries) {
  // Threads of sessions removed earlier that have finished.
  for (auto it = retiring.begin(); it != retiring.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = retiring.erase(it);
  }
  std::vector<std::unique_ptr<ControllerSession>> next;
  next.push_back(std::move(sessions.front()));
  std::vector<ControllerSession*> started;
  for (const ControllerEntry& entry : entries) {
    std::unique_ptr<ControllerSession> session;
    for (auto& existing : sessions) {
      if (existing && existing->Id() == entry.id) session = std::move(existing);
    }
    if (!session) {
      ControllerLinkOptions options = linkOptions;
      options.settings = entry.settings;
      options.url = ControllerUrl(entry.settings);
      options.fileIgnored.clear();
      session = std::make_unique<ControllerSession>(*this, *ConnectionManager, options, entry.id);
      started.push_back(session.get());
    }
    session->UseEntry(entry);
    next.push_back(std::move(session));
  }
  for (auto& removed : sessions) {
    if (removed) Retire(std::move(removed));
  }
  sessions = std::move(next);
  for (ControllerSession* session : started) {
    PluginLog(kManagerLog, "Controller \"" + session->Id() + "\" added: " + session->Address());
    session->Start(linkWorker.get(), /*firstAttemptHere=*/false);
  }
  for (const auto& home : homes) Rehome(home.first);
  NameDials();
  LinkChanged();
}

void ControllerBridge::NameDials() {
  for (const auto& session : sessions) session->Dials().SetControllerName(sessions.size() > 1 ? session->Name() : "");
}

void ControllerBridge::Retire(std::unique_ptr<ControllerSession> session) {
  PluginLog(kManagerLog, "Controller \"" + session->Id() + "\" removed");
  linkDiagnostics.Forget(session->Id());
  session->Retire();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([session = std::move(session), done]() mutable {
    session->Stop();
    session.reset();
    done->store(true);
  });
  retiring.push_back({std::move(thread), done});
}

bool ControllerBridge::AnyUp() const {
  for (const auto& session : sessions) {
    if (session->Up()) return true;
  }
  return false;
}

void ControllerBridge::LinkChanged() {
  if (AnyUp()) {
    allKeys->LinkUp(std::string(), true);
  } else {
    allKeys->LinkDown();
  }
  // A failed attempt that changes nothing (one every 2 s while a controller
  // is away) sends nothing more than it did with one controller.
  for (const char* kind : {protocol::kKindGetGlobalState, protocol::kKindGetAllMonitor, protocol::kKindMute,
                           protocol::kKindGetBlackScreen}) {
    ShowAllStates(kind, /*onlyChanges=*/true);
  }
  KeepPagesCurrent();
  if (lastAction.empty() || lastContext.empty()) return;
  const int32_t allStatus = AnyUp() ? 0 : -1;
  if (HomeOf(lastContext, lastAction) == kAllHome && allStatus != allStatusShown) {
    allStatusShown = allStatus;
    SendPageLinkStatus(lastAction, lastContext);
  }
  if (ShowsList(lastContext)) SendControllerList(lastAction, lastContext, /*onlyChanges=*/true);
}

void ControllerBridge::ReportedForAll(const std::string& kind) {
  if (std::string_view(kind) == protocol::kKindUpdateBlackScreen) {
    ShowAllStates(protocol::kKindGetBlackScreen);
  } else {
    ShowAllStates(kind);
  }
}

bool ControllerBridge::AllUp(const std::function<bool(const ControllerSession&)>& on) const {
  bool any = false;
  for (const auto& session : sessions) {
    if (!session->Up()) continue;
    if (!on(*session)) return false;
    any = true;
  }
  return any;
}

bool ControllerBridge::AllMuted() const {
  return AllUp([](const ControllerSession& s) { return s.Values().muteKnown && s.Values().muted; });
}

bool ControllerBridge::AllBlack() const {
  return AllUp([](const ControllerSession& s) { return s.Values().blackScreenKnown && s.Values().blackScreen; });
}

int32_t ControllerBridge::AllState(const std::string& kind, const std::string& action) const {
  using namespace actions;
  if (kind == protocol::kKindMute && action == kGlobalMute) return AllMuted() ? 1 : 0;
  if (kind == protocol::kKindGetBlackScreen && action == kBlackScreen) {
    bool switching = false;
    for (const auto& session : sessions) switching = switching || (session->Up() && session->Values().blackScreenSwitching);
    return switching ? 1 : (AllBlack() ? 0 : 2);
  }
  if (kind == protocol::kKindGetGlobalState && (action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop)) {
    const int32_t wanted = action == kGlobalPlay ? 0 : action == kGlobalPause ? 1 : 2;
    return AllUp([wanted](const ControllerSession& s) { return s.Values().playState == wanted; }) ? 0 : 1;
  }
  if (kind == protocol::kKindGetAllMonitor && (action == kOutputOpen || action == kOutputClose)) {
    // Open shows 0 while the outputs are open (1), close shows 0 while they
    // are closed (0 or 3).
    const bool open = action == kOutputOpen;
    return AllUp([open](const ControllerSession& s) {
             const int32_t state = s.Values().outputState;
             return open ? state == 1 : (state == 0 || state == 3);
           })
               ? 0
               : 1;
  }
  return -1;
}

void ControllerBridge::ShowAllStates(const std::string& kind, bool onlyChanges) {
  // Keys for all controllers show "on" only when every connected controller
  // reports it.
  if (targets.empty()) return;
  for (const auto& entry : contextActions) {
    if (TargetOf(entry.first) != ControllerRoster::kAllId || !AcceptsAll(entry.second)) continue;
    const int32_t state = AllState(kind, entry.second);
    if (state < 0) continue;
    auto shown = allStatesShown.find(entry.first);
    if (onlyChanges && shown != allStatesShown.end() && shown->second == state) continue;
    allStatesShown[entry.first] = state;
    SetState(state, entry.first);
  }
}

// ---------------------------------------------------------------------------
// Settings pages

bool ControllerBridge::ShowsList(const std::string& context) const {
  return listSeen || sessions.size() > 1 || targets.count(context) != 0;
}

void ControllerBridge::PageStep(const std::string& action, const std::string& context) {
  ControllerSession* session = FindSession(HomeOf(context, action));
  if (session != nullptr) {
    session->LinkStatusStep(action, context);
  } else {
    allStatusShown = AnyUp() ? 0 : -1;
    SendPageLinkStatus(action, context);
  }
  if (ShowsList(context)) SendControllerList(action, context);
}

void ControllerBridge::SendPageLinkStatus(const std::string& action, const std::string& context) {
  const int32_t status = PageLinkStatus(action, context);
  SendToPropertyInspector(action, context, json::parse(protocol::LinkStatusMessage(status), nullptr, false));
}

int32_t ControllerBridge::PageLinkStatus(const std::string& action, const std::string& context) {
  const std::string home = HomeOf(context, action);
  ControllerSession* session = FindSession(home);
  int32_t status = -1;
  if (session != nullptr) status = session->LinkStatus();
  if (home == kAllHome && AnyUp()) status = 0;
  return status;
}

void ControllerBridge::KeepPagesCurrent() {
  for (const OpenPages::Page& page : openPages.List()) {
    if (page.context == lastContext) continue;
    // Whether the link is up now: the last attempt's status would still say
    // "connected" right after a loss, until the next attempt fails.
    const std::string home = HomeOf(page.context, page.action);
    const ControllerSession* owner = FindSession(home);
    const bool up = home == kAllHome ? AnyUp() : owner != nullptr && owner->Up();
    const std::string status = protocol::LinkStatusMessage(up ? 0 : -1);
    if (openPages.Changed(page.context, "status", status)) {
      SendToPageQuietly(page.action, page.context, json::parse(status, nullptr, false));
    }
    ControllerSession* session = FindSession(HomeOf(page.context, page.action));
    const json reason = session != nullptr ? linkDiagnostics.ReasonMessage(session->Id()) : json();
    if (!reason.is_null() && openPages.Changed(page.context, "reason", reason.dump())) {
      SendToPageQuietly(page.action, page.context, reason);
    }
    if (!ShowsList(page.context)) continue;
    const json list = ControllerListMessage(page.action, page.context);
    if (openPages.Changed(page.context, "list", list.dump())) SendToPageQuietly(page.action, page.context, list);
  }
}

void ControllerBridge::SendControllerList(const std::string& action, const std::string& context, bool onlyChanges) {
  json message = ControllerListMessage(action, context);
  std::string text = message.dump();
  if (onlyChanges && context == listShownContext && text == listShown) return;
  listShownContext = context;
  listShown = std::move(text);
  SendToPropertyInspector(action, context, message);
}

json ControllerBridge::ControllerListMessage(const std::string& action, const std::string& context) {
  json list = json::array();
  for (const auto& session : sessions) {
    list.push_back({{"id", session->Id()},
                    {"name", session->Name()},
                    {"address", session->Address()},
                    {"status", session->Up() ? 0 : -1}});
  }
  json message;
  message["ZentriqMsg"] = "controllers";
  message["controllers"] = std::move(list);
  message["target"] = TargetOf(context);
  message["configured"] = HomeOf(context, action) != kNowhere;
  return message;
}

// ---------------------------------------------------------------------------
// Key releases

void ControllerBridge::KeyUpWithoutAction(const std::string& action, const std::string& context, const json&,
                                          const std::string&) {
  mutex.AssertHeld();
  if (sessions.empty()) {
    // Driven without sessions (the commands' tests).
    std::string command = BuildKeyUpCommand(action, context);
    bool sent = ControllerSend(command.c_str());
    if (!sent && !command.empty() && ConnectionManager != nullptr) ConnectionManager->ShowAlert(context);
    return;
  }
  const std::string home = HomeOf(context, action);
  if (home == kAllHome) {
    KeyUpForAll(action, context);
    return;
  }
  ControllerSession* session = FindSession(home);
  if (session == nullptr) {
    // A controller that is not configured: nothing to send it to.
    if (!OfflineKeyImage(action).empty()) ConnectionManager->ShowAlert(context);
    return;
  }
  std::string command = BuildKeyUpCommand(action, context);
  bool sent = SendCommand(*session, command);
  // A command dropped because the link is down gets the host's alert mark, so
  // the operator sees that the press did nothing.
  if (!sent && !command.empty()) ConnectionManager->ShowAlert(context);
}

bool ControllerBridge::SendCommand(ControllerSession& session, const std::string& command) {
  // The default controller's commands go through ControllerSend, which
  // tests may replace.
  if (session.IsDefault()) return ControllerSend(command.c_str());
  return !command.empty() && session.SendCommand(command.c_str());
}

void ControllerBridge::KeyUpForAll(const std::string& action, const std::string& context) {
  using namespace actions;
  std::string command;
  if (action == kGlobalMute) {
    // The opposite of what the key shows, to every controller.
    command = protocol::MuteCommand(!AllMuted());
  } else if (action == kBlackScreen) {
    command = protocol::BlackScreenCommand(!AllBlack());
  } else {
    command = BuildKeyUpCommand(action, context);
  }
  bool sent = false;
  for (const auto& session : sessions) {
    if (session->Up()) sent = SendCommand(*session, command) || sent;
  }
  if (!sent && !command.empty()) ConnectionManager->ShowAlert(context);
}

std::string ControllerBridge::BuildKeyUpCommand(const std::string& action, const std::string& context) {
  using namespace actions;
  // A key of another controller takes that controller's values.
  bool muted = Muted;
  int32_t volume = Volume;
  bool blackScreen = BlackScreen;
  mutex.AssertHeld();
  if (!targets.empty()) {
    ControllerSession* session = FindSession(HomeOf(context, action));
    if (session != nullptr && !session->IsDefault()) {
      muted = session->Values().muted;
      volume = session->Values().volume;
      blackScreen = session->Values().blackScreen;
    }
  }
  if (action == kPlayPrePlan) return protocol::PlayPrePlanCommand(PlanIdentifiers[context]);
  if (action == kGlobalPlay) return protocol::kCommandPlay;
  if (action == kGlobalPause) return protocol::kCommandPause;
  if (action == kGlobalStop) return protocol::kCommandStop;
  if (action == kGlobalMute) {
    std::string command = protocol::MuteCommand(!muted);
    PluginLog(kPluginLog, "ASDFASD----------{}", muted);
    return command;
  }
  if (action == kGlobalVolume) return protocol::VolumeCommand(NextVolume(volume, VolumeDirections[context]));
  if (action == kGlobalTurnPage) return protocol::TurnPageCommand(TurnPageSelections[context] != 0);
  if (action == kBlackScreen) return protocol::BlackScreenCommand(!blackScreen);
  if (action == kOutputOpen) return protocol::EnableAllMonitorCommand(true);
  if (action == kOutputClose) return protocol::EnableAllMonitorCommand(false);
  return std::string();
}

// ---------------------------------------------------------------------------
// Outputs

void ControllerBridge::SetState(int32_t state, const std::string& context) {
  ConnectionManager->SetState(state, context);
}

void ControllerBridge::SendToPropertyInspector(const std::string& action, const std::string& context,
                                               const json& payload) {
  ConnectionManager->SendToPropertyInspector(action, context, payload);
}

void ControllerBridge::SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                                   const std::string& payloadText) {
  ConnectionManager->SendTextToPropertyInspector(action, context, payloadText);
}

void ControllerBridge::SendToPageQuietly(const std::string& action, const std::string& context,
                                         const json& payload) {
  ConnectionManager->SendHostMessage(
      json{{"event", "sendToPropertyInspector"}, {"context", context}, {"action", action}, {"payload", payload}});
}

// ---------------------------------------------------------------------------
// Diagnostics

void ControllerBridge::SendDiagnostics(const std::string& action, const std::string& context) {
  std::vector<LinkDiagnostics::Row> rows;
  for (const auto& session : sessions) rows.push_back({session->Id(), session->Name(), session->Address()});
  LogFile* file = GetLogFile();
  const std::vector<std::string> lines = file != nullptr ? file->RecentLines() : std::vector<std::string>();
  SendToPageQuietly(action, context, linkDiagnostics.Report(rows, Info.pluginVersion, LogFilePath, lines));
}

std::string ControllerBridge::ReasonLabel(LinkReason reason) {
  struct Label {
    LinkReason reason;
    const char* key;
    const char* fallback;
  };
  static const Label kLabels[] = {
      {LinkReason::kRefused, "linkReasonRefused", "refused"},
      {LinkReason::kUnreachable, "linkReasonUnreachable", "no route"},
      {LinkReason::kTimeout, "linkReasonTimeout", "timeout"},
      {LinkReason::kRejected, "linkReasonRejected", "rejected"},
      {LinkReason::kClosed, "linkReasonClosed", "closed"},
      {LinkReason::kReset, "linkReasonReset", "reset"},
      {LinkReason::kSilent, "linkReasonSilent", "silent"},
      {LinkReason::kWake, "linkReasonWake", "no wake"},
      {LinkReason::kSwitched, "linkReasonSwitched", "switched"},
      {LinkReason::kEndsEveryConnection, "linkReasonEndsEvery", "ends every\nconnection"},
  };
  for (const Label& label : kLabels) {
    if (label.reason == reason) return LocalizedText(label.key, label.fallback);
  }
  return std::string();
}

void ControllerBridge::LogSettingsMembers(const json& settings) {
  std::string members;
  for (auto member = settings.begin(); member != settings.end(); ++member) {
    if (!members.empty()) members += ", ";
    members += member.key();
    if (member->is_object()) {
      std::string inner;
      for (auto field = member->begin(); field != member->end(); ++field) inner += (inner.empty() ? "" : " ") + field.key();
      members += " (" + inner + ")";
    } else if (member->is_array()) {
      members += " (" + std::to_string(member->size()) + " entries)";
    }
  }
  WriteLog(LogLevel::kInfo, "settings", "global settings received: " + (members.empty() ? "none" : members));
}

ControllerBridge::Snapshot ControllerBridge::SnapshotForTest() {
  MutexLock lock(&mutex);
  Snapshot snapshot;
  snapshot.contextActions = contextActions;
  snapshot.turnPageSelections = turnPageSelections;
  snapshot.lastAction = lastAction;
  snapshot.lastContext = lastContext;
  if (!sessions.empty()) snapshot.linkStatus = sessions.front()->LinkStatus();
  for (const auto& session : sessions) snapshot.controllerIds.push_back(session->Id());
  return snapshot;
}

}  // namespace zq
