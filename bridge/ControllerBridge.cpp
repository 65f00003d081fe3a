/*
 * Routes host events and key presses between the Stream Deck host and one or more controller
 * sessions. Attached builds the default session and the shared worker, and global settings later
 * add, keep or retire further sessions. A key has a target, the controller its settings name, and
 * a home, the presenters that show it now; HomeOf derives the home from the target, and Rehome
 * moves a visible key when the result changes. WillHandleHostEvent updates these maps, and
 * DidHandleHostEvent passes the event on to the presenters at the key's home. Releases go through
 * Release, which may first wait for a state it lacks.
 */
#include "bridge/ControllerBridge.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerSession.h"
#include "bridge/KeyImages.h"
#include "bridge/SettingsPages.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// Operators and peers' tools search the host's log for these lines by their
// whole text, the name of the file that first wrote them included: the names
// stay, wherever the code is.
constexpr char kManagerLog[] = "ESDConnectionManager.cpp";
constexpr char kPluginLog[] = "ESDPlugin.cpp";

}  // namespace

// The dial clock looks the event loop up through a function instead of a stored pointer and gets
// null while ConnectionManager is null. commandSend starts as a plain SendCommand on the session
// and can be replaced through SetCommandSend.
ControllerBridge::ControllerBridge(ControllerLinkOptions linkOptions)
    : linkOptions(std::move(linkOptions)),
      pages(std::make_unique<SettingsPages>(*this)),
      commandSend([](ControllerSession& session, const std::string& text) { return session.SendCommand(text.c_str()); }),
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
    // Neither the presenters for all controllers nor those for nowhere own a link, so a text they
    // address to a controller is dropped and reported as not sent.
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
    // DefaultName sets this when it found a real name, and SetName takes the flag along with the
    // text. GlobalSettings repeats the same step once the settings have arrived.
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
  // Must exist before the Start below, which is handed it. ApplyList gives the same worker to the
  // sessions it adds, so the links share one pass and its held writes.
  linkWorker = std::make_unique<LinkWorker>(
      LinkWorker::PassHooks{[] { HostOutbox::HoldWrites(); }, [outbox] { outbox->LetWritesGo(); }});
  defaultSession->Start(linkWorker.get());
}

void ControllerBridge::DidConnectToHost(const std::string& pluginUUID) {
  {
    MutexLock lock(&mutex);  // the host event loop's open handler runs without it
    gate.Connected(pluginUUID);
  }
  if (Session() != nullptr) ConnectionManager->SendHostMessage(Session()->GlobalSettingsRequest(pluginUUID));
}

// Session pointers are copied and the retired sessions taken out under the lock, then stopped and
// joined after it is released. The sessions stay in the list after Stop, and the destructor calls
// this too, so it can run twice over the same ones.
void ControllerBridge::StopThreads() {
  std::vector<ControllerSession*> running;
  std::vector<RetiredSessions::Retiring> retired;
  {
    MutexLock lock(&mutex);
    for (const auto& session : sessions) running.push_back(session.get());
    retired = retiring.TakeAll();
  }
  // Without the lock: a worker may be waiting for it.
  for (ControllerSession* session : running) session->Stop();
  RetiredSessions::JoinAll(retired);
}

std::unique_ptr<KeyPresenter> ControllerBridge::MakeKeyPresenter(const KeyPresenter::Outputs& outputs) {
  return std::make_unique<KeyPresenter>(outputs, LocalizedText("linkKeyOffline", "offline"));
}

std::unique_ptr<DialPresenter> ControllerBridge::MakeDialPresenter(const KeyPresenter::Outputs& outputs,
                                                                   DialClock& clock) {
  mutex.AssertHeld();  // made by Attached and the list of controllers
  return std::make_unique<DialPresenter>(outputs, DialTexts::Localized(), clock, gate.Strips());
}

void ControllerBridge::SetCommandSend(CommandSend send) {
  MutexLock lock(&mutex);
  commandSend = std::move(send);
}

// The pointer is used after the lock is released. The bridge still owns the session, so the
// pointer holds only until ApplyList drops that controller.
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
  eventStampMs = hostEvent.stampMs;
  // Unlike homes and visiblePayloads, this entry stays when the key disappears. Rehome and
  // ShowAllStates read the action from here, since they are given no event.
  contextActions[hostEvent.context] = hostEvent.action;
  if (sessions.empty()) return;
  const std::string& event = hostEvent.event;
  const std::string& context = hostEvent.context;
  // A step's settings may name another controller, so they are stored before anything below or in
  // the release path looks up the key's target.
  if (event == "keyDown" || event == "keyUp") StepSettings(hostEvent);
  if (event == "willAppear" || event == "didReceiveSettings") {
    // The target is set before HomeOf runs a few lines down, because HomeOf reads it. For
    // willAppear the result is not needed: the home is worked out from scratch there.
    const bool moved = SetTarget(context, SettingsOf(hostEvent.payload));
    if (event == "willAppear") {
      visiblePayloads[context] = hostEvent.payload;
      homes[context] = HomeOf(context, hostEvent.action);
      queries.Appeared(hostEvent.action, context, hostEvent.payload);
      // The presenters hear of the new key later, when DidHandleHostEvent forwards the event to
      // the home recorded here.
      return;
    }
    // Payloads are kept for visible keys only. Settings that arrive for a key that is not showing
    // still change its target, but must not create an entry here, since Rehome takes an entry in
    // both maps to mean the key is on show.
    if (visiblePayloads.count(context) != 0) visiblePayloads[context] = hostEvent.payload;
    if (moved && homes.count(context) != 0) {
      // Another controller: shown from its presenters, asked afresh, and
      // an open page learns the new controller's status.
      Rehome(context);
      queries.Appeared(hostEvent.action, context, hostEvent.payload);
      pages->Step(hostEvent.action, context);
    }
    queries.SettingsChanged(hostEvent.action, context, hostEvent.payload);
  }
}

void ControllerBridge::DidHandleHostEvent(const HostEvent& hostEvent) {
  mutex.AssertHeld();
  if (sessions.empty()) return;
  const std::string& event = hostEvent.event;
  const std::string& context = hostEvent.context;
  if (event == "keyUp") {
    queries.ShowSelectionAfterRelease(hostEvent.action, context);
  } else if (event == "didReceiveGlobalSettings") {
    GlobalSettings(hostEvent.payload);
  } else if (event == "sendToPlugin") {
    // For a key with no single controller, meaning one for all or one whose controller is not
    // configured, no session is found and the settings pages answer a link status request instead.
    ControllerSession* session = FindSession(HomeOf(context, hostEvent.action));
    if (GetStringMember(hostEvent.payload, "diagnostics", "") == "request") {
      pages->SendDiagnostics(hostEvent.action, context);
    } else if (session != nullptr) {
      session->LinkStatusRequest(hostEvent.action, context, hostEvent.payload);
    } else if (GetStringMember(hostEvent.payload, "controllerLink", "") == "report") {
      pages->SendLinkStatus(hostEvent.action, context);
    }
  } else if (event == "systemDidWakeUp") {
    for (const auto& session : sessions) session->WakeCheck();
  } else if (event == "propertyInspectorDidAppear") {
    pages->Appeared(hostEvent.action, context);
  } else if (event == "propertyInspectorDidDisappear") {
    pages->Disappeared(context);
  }
  auto home = homes.find(context);
  // Copied before the erase below, so that willDisappear still reaches the presenters that were
  // showing the key. The fallback covers events for a context that has no recorded home.
  const std::string where = home != homes.end() ? home->second : HomeOf(context, hostEvent.action);
  if (event == "willDisappear") {
    homes.erase(context);
    visiblePayloads.erase(context);
  }
  KeysAt(where).HostEvent(event, hostEvent.action, context, hostEvent.payload);
  // The gate can hold an event back from the dials; the key presenters above have been given it
  // either way.
  if (!gate.BlocksDial(event, context)) {
    DialsAt(where).HostEvent(event, hostEvent.action, context, hostEvent.payload, hostEvent.stampMs);
  }
  gate.HostEvent(hostEvent);
  if (event == "willAppear" || event == "didReceiveSettings") pairDriver.Appeared(context);
}

void ControllerBridge::StepSettings(const HostEvent& hostEvent) {
  // Outside a multi-action a press changes no stored settings. Inside one, the settings sent with
  // the press replace the stored ones, and a payload without a settings object leaves them alone.
  if (!KeyRelease::Press::Of(hostEvent.payload).inMultiAction) return;
  json settings;
  if (!GetObjectMember(hostEvent.payload, "settings", settings)) return;
  keySettings.Store(hostEvent.action, hostEvent.context, settings);
  // A context without a home is not on show, so there is nothing to move; the new target alone
  // decides where its release goes.
  if (SetTarget(hostEvent.context, settings) && homes.count(hostEvent.context) != 0) Rehome(hostEvent.context);
}

bool ControllerBridge::SetTarget(const std::string& context, const json& settings) {
  const std::string target = GetStringMember(settings, "controller", "");
  // Must be a copy: TargetOf returns a reference into targets, and the erase or assignment below
  // would destroy or overwrite the text it refers to.
  const std::string before = TargetOf(context);
  if (target.empty()) {
    targets.erase(context);
  } else {
    targets[context] = target;
  }
  // Compares effective targets, not entries. A key with no entry that now names the default id
  // outright gains an entry but returns false, because both read as kDefaultId.
  return before != TargetOf(context);
}


void ControllerBridge::RunDialTask(const std::function<void()>& task) {
  // Behind the host events already read: a key's release read before its
  // hold's time is decided before the hold's timer. A failing task is
  // contained there and does not end the host event loop.
  ConnectionManager->RunLocked(task);
}

// ---------------------------------------------------------------------------
// Targets and homes

const std::string& ControllerBridge::TargetOf(const std::string& context) const {
  // Static because the function returns a reference, which must stay valid after the call for a
  // key without an entry.
  static const std::string kDefault(ControllerRoster::kDefaultId);
  auto target = targets.find(context);
  return target == targets.end() ? kDefault : target->second;
}

std::string ControllerBridge::HomeOf(const std::string& context, const std::string& action) const {
  const std::string target = TargetOf(context);
  // A key for all whose action Accepts refuses goes nowhere instead of falling back to the default
  // controller. An unknown id ends there too, and otherwise the pair driver picks the id, which
  // may differ from the target.
  if (target == ControllerRoster::kAllId) return AllControllers::Accepts(action) ? kAllHome : kNowhere;
  return FindSession(target) != nullptr ? pairDriver.Home(target, action) : kNowhere;
}

ControllerSession* ControllerBridge::FindSession(const std::string& id) const {
  for (const auto& session : sessions) {
    if (session->Id() == id) return session.get();
  }
  return nullptr;
}

bool ControllerBridge::IsOwnKey(const ControllerSession& session, const std::string& context,
                                const std::string& action) const {
  // Without any key naming a controller, every key is the default's; a pair's
  // keys take the reports of the one in charge.
  if (targets.empty() && pairDriver.Empty()) return session.IsDefault();
  return pairDriver.Home(TargetOf(context), action) == session.Id();
}

bool ControllerBridge::DrivesKey(const ControllerSession& session, const std::string& context,
                                 const std::string& action) const {
  // Wider than IsOwnKey, which settles on the one session in charge: here a session also drives
  // the accepted keys for all controllers and the keys whose target it backs up.
  if (targets.empty() && pairDriver.Empty()) return session.IsDefault();
  const std::string target = TargetOf(context);
  return target == session.Id() || (target == ControllerRoster::kAllId && AllControllers::Accepts(action)) ||
         pairDriver.BackupOf(target) == &session;
}

KeyPresenter& ControllerBridge::KeysAt(const std::string& home) {
  // Every home resolves to some presenter. One that matches no session, kNowhere included, gets
  // nowhereKeys, whose link was put down in Attached, so callers need no null check.
  if (home == kAllHome) return *allKeys;
  ControllerSession* session = FindSession(home);
  return session != nullptr ? session->Keys() : *nowhereKeys;
}

DialPresenter& ControllerBridge::DialsAt(const std::string& home) {
  // There are no dial presenters for all controllers, so a dial whose home is kAllHome is served
  // by nowhereDials.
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
  // After ApplyList has removed a controller its id no longer resolves, so this falls back to
  // nowhereKeys: a key of the removed controller leaves and enters the same presenters, and its
  // recorded home becomes kNowhere.
  KeyPresenter& oldKeys = KeysAt(home->second);
  // Read before willDisappear is sent, while the old presenters still count the key as theirs.
  const bool wasOffline = oldKeys.ShowsOffline();
  oldKeys.HostEvent("willDisappear", action, context, payload->second);
  DialsAt(home->second).HostEvent("willDisappear", action, context, payload->second, dialClock.NowMs());
  home->second = next;
  KeyPresenter& newKeys = KeysAt(next);
  // A key that showed its offline look shows its own picture again when its
  // new controller is not known to be away.
  if (wasOffline && !newKeys.ShowsOffline() && !OfflineKeyImage(action).empty()) newKeys.ShowOwnImage(context);
  newKeys.HostEvent("willAppear", action, context, payload->second);
  DialsAt(next).HostEvent("willAppear", action, context, payload->second, dialClock.NowMs());
}

void ControllerBridge::SendToTarget(const std::string& action, const std::string& context, const char* text) {
  // A pair takes the text first, and the home is not consulted when it does.
  if (pairDriver.SendToPair(TargetOf(context), text)) return;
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
  // Relies on the default session being first in the list and on the list not being empty;
  // DidHandleHostEvent returns early when it is.
  ControllerSession& defaultSession = *sessions.front();
  // The default session gets the whole payload before the check below, so it hears of payloads
  // that carry no settings object too.
  defaultSession.GlobalSettings(payload);
  json settings;
  if (!GetObjectMember(payload, "settings", settings)) return;
  // Never a value: the settings hold passwords.
  WriteLog(LogLevel::kInfo, "settings", "global settings received: " + ControllerRoster::MemberNames(settings));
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
  // When Parse returns false, the sessions and pairs stay exactly as they were; an empty list that
  // parses does go on and retires all but the default.
  if (!ControllerRoster::Parse(settings, linkOptions.settings, &entries, log)) return;
  pages->ListSeen();
  ApplyList(entries);
  // Follows ApplyList so that the sessions a pair may name are already in the list.
  pairDriver.Configure(settings);
}

void ControllerBridge::ApplyList(const std::vector<ControllerEntry>& entries) {
  retiring.JoinFinished();
  std::vector<std::unique_ptr<ControllerSession>> next;
  // The default session stays first whatever the entries say. Moving it out leaves a null at the
  // front of the old list, which is why the loops below test each pointer.
  next.push_back(std::move(sessions.front()));
  std::vector<ControllerSession*> started;
  for (const ControllerEntry& entry : entries) {
    std::unique_ptr<ControllerSession> session;
    for (auto& existing : sessions) {
      // A controller whose id is still listed keeps its session object. With default, A and B
      // running and entries B and C, the new list is default, B, C: B is moved over, C is made and
      // started, and A is retired.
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
    // Done for kept and new sessions alike, so a changed entry reaches a session that is already
    // running.
    session->UseEntry(entry);
    next.push_back(std::move(session));
  }
  // Whatever is still non-null here matched no entry.
  for (auto& removed : sessions) {
    if (removed) Retire(std::move(removed));
  }
  // Until this assignment the old list holds nulls, which FindSession would dereference, so code
  // that searches the sessions belongs after it.
  sessions = std::move(next);
  for (ControllerSession* session : started) {
    PluginLog(kManagerLog, "Controller \"" + session->Id() + "\" added: " + session->Address());
    // Started only now, with the session in the list, so that a lookup by its id finds it once its
    // link is at work.
    session->Start(linkWorker.get(), /*firstAttemptHere=*/false);
  }
  // Keys naming an added controller move from nowhere to its presenters, and those of a removed
  // one go the other way. Rehome changes only the mapped value, adding and erasing nothing in
  // homes, so this walk stays valid.
  for (const auto& home : homes) Rehome(home.first);
  NameDials();
  // A changed list can change the answers for keys for all even when no link went up or down:
  // removing the one unmuted controller leaves every connected one muted.
  LinkChanged();
}

void ControllerBridge::NameDials() {
  // With a single session the name is empty, so dials name their controller only when there is
  // more than one to tell apart.
  for (const auto& session : sessions) session->Dials().SetControllerName(sessions.size() > 1 ? session->Name() : "");
}

void ControllerBridge::Retire(std::unique_ptr<ControllerSession> session) {
  PluginLog(kManagerLog, "Controller \"" + session->Id() + "\" removed");
  linkDiagnostics.Forget(session->Id());
  session->Retire();
  // Handed over instead of joined here, because the lock is held and the session's worker may be
  // waiting for it. The next ApplyList joins those that have finished, and StopThreads takes the
  // rest.
  retiring.Add(std::move(session));
}

void ControllerBridge::LinkChanged() {
  // One connected controller is enough to bring the keys for all up; they go offline when the last
  // one is lost.
  if (all.AnyUp()) {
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
  pages->LinkChanged();
  gate.LinkChanged();
}

void ControllerBridge::ShowAllStates(const std::string& kind, bool onlyChanges) {
  // Keys for all controllers show "on" only when every connected controller
  // reports it.
  if (targets.empty()) return;
  for (const auto& entry : contextActions) {
    if (TargetOf(entry.first) != ControllerRoster::kAllId || !AllControllers::Accepts(entry.second)) continue;
    const int32_t state = all.State(kind, entry.second);
    // State gives -1 when the report does not concern the key, so a mute report leaves a play key
    // alone. That test comes before Record, so -1 is not stored as a shown state. With onlyChanges
    // false, Record accepts a repeat and the host is sent the state again.
    if (state >= 0 && all.Record(entry.first, state, onlyChanges)) SetState(state, entry.first);
  }
}

// ---------------------------------------------------------------------------
// Key releases

void ControllerBridge::KeyUpWithoutAction(const std::string& action, const std::string& context, const json& payload,
                                          const std::string&) {
  mutex.AssertHeld();
  if (sessions.empty()) return;  // not attached to a host connection yet: no controllers
  // The stamp was saved by WillHandleHostEvent, as the payload passed here does not bring it
  // along. When the gate takes the release, no command is sent from here.
  if (gate.TakesRelease(action, context, payload, eventStampMs)) return;
  Release(action, context, KeyRelease::Press::Of(payload));
}

// Returns the ids of the controllers that took the command, or, when the press is put on hold,
// those it waits for. An empty result means nothing was sent and nothing is pending.
std::vector<std::string> ControllerBridge::Release(const std::string& action, const std::string& context,
                                                  const KeyRelease::Press& press, bool mayWait) {
  std::vector<std::string> reached;
  if (pairDriver.Release(action, context, press, mayWait, &reached)) return reached;
  const std::string home = HomeOf(context, action);
  ControllerSession* session = FindSession(home);
  // A missing session has two meanings: with kAllHome it stands for all controllers, and below
  // this block that is the only meaning left.
  if (home != kAllHome && session == nullptr) {
    // A controller that is not configured: nothing to send it to.
    if (!OfflineKeyImage(action).empty()) ConnectionManager->ShowAlert(context);
    return {};
  }
  const KeySettings& settings = keySettings.Of(context);
  const KeyRelease::Needs needs = KeyRelease::StateNeeded(action, settings, press);
  // A toggle has to know the current state to choose its command. For a key for all, a single
  // connected controller that has not said it yet holds the whole press back, so that all of them
  // get the same command.
  if (needs != KeyRelease::Needs::kNothing) {
    std::vector<std::string> lacking;
    if (session == nullptr) {
      lacking = all.Lacking(needs);
    } else if (session->Lacks(needs)) {
      lacking.push_back(session->Id());
    }
    if (!lacking.empty()) return WaitForState(action, context, press, needs, lacking, mayWait);
  }
  // For all controllers this is the combined state: with one muted and one not, the press starts
  // from unmuted and both receive the same command. With none connected, both values stay unset.
  const KeyRelease::Values values = session != nullptr ? session->ReleaseValues() : all.Values();
  const std::string command = KeyRelease::Command(action, settings, press, values);
  if (action == actions::kGlobalMute && session != nullptr) {
    // A mute state that is not known is logged as false.
    PluginLog(kPluginLog, "ASDFASD----------{}", values.muted.value_or(false));
  }
  if (command.empty() && needs != KeyRelease::Needs::kNothing) {
    // Its state is not known: the link is down.
    ConnectionManager->ShowAlert(context);
    return {};
  }
  if (session != nullptr) {
    // The default controller has always been handed the empty text of a key
    // that is no controller key's (the link key); the others never were.
    if ((!command.empty() || session->IsDefault()) && commandSend(*session, command)) reached.push_back(home);
  } else {
    // One controller that takes the command is enough to avoid the alert: with two up and one
    // down, reached can hold two ids and the press counts as done.
    for (const auto& each : sessions) {
      if (each->Up() && !command.empty() && commandSend(*each, command)) reached.push_back(each->Id());
    }
  }
  // A command dropped because the link is down gets the host's alert mark, so
  // the operator sees that the press did nothing.
  if (reached.empty() && !command.empty()) ConnectionManager->ShowAlert(context);
  return reached;
}

std::vector<std::string> ControllerBridge::WaitForState(const std::string& action, const std::string& context,
                                                       const KeyRelease::Press& press, KeyRelease::Needs needs,
                                                       const std::vector<std::string>& lacking, bool mayWait) {
  // The lacking ids are returned as if reached, so the caller sees a press that is pending, not
  // failed. If waiting is not allowed or is refused, the press ends with the alert.
  if (mayWait && waits.Wait(action, context, press, needs, lacking)) return lacking;
  ConnectionManager->ShowAlert(context);
  return {};
}

PressWaits::Hooks ControllerBridge::PressWaitHooks() {
  PressWaits::Hooks hooks;
  hooks.ask = [this](const std::string& controller, const char* query) {
    mutex.AssertHeld();
    // Looked up by id at the time of asking, because the controller may have been removed since
    // the press began to wait.
    ControllerSession* session = FindSession(controller);
    if (session != nullptr) session->Send(query);
  };
  hooks.decide = [this](const std::string& action, const std::string& context, const KeyRelease::Press& press) {
    mutex.AssertHeld();
    // Runs the whole decision again with the state as it is now. mayWait is false so that a press
    // still lacking a state ends in an alert instead of waiting a second time.
    Release(action, context, press, /*mayWait=*/false);
  };
  hooks.alert = [this](const std::string& context) { ConnectionManager->ShowAlert(context); };
  hooks.log = [](const std::string& line) { WriteLog(LogLevel::kInfo, "keys", line); };
  return hooks;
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

ControllerBridge::Snapshot ControllerBridge::SnapshotForTest() {
  // Everything is copied under the lock, so the result can be read afterwards while events go on.
  MutexLock lock(&mutex);
  Snapshot snapshot;
  snapshot.contextActions = contextActions;
  for (const auto& key : keySettings.All()) {
    snapshot.volumeDirections[key.first] = key.second.volumeDirection;
    snapshot.turnPageSelections[key.first] = key.second.turnPageSelection;
  }
  snapshot.lastAction = lastAction;
  snapshot.lastContext = lastContext;
  // The default controller's link status; before Attached there is no session and the field keeps
  // its initial value.
  if (!sessions.empty()) snapshot.linkStatus = sessions.front()->LinkStatus();
  for (const auto& session : sessions) snapshot.controllerIds.push_back(session->Id());
  return snapshot;
}

}  // namespace zq
