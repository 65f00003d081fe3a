#include "bridge/ControllerSession.h"

#include <algorithm>
#include <set>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/ESDUtilities.h"
#include "StreamDeckSDK/HostOutbox.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerBridge.h"
#include "bridge/SettingsPages.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// The controller side's log lines have always carried this name, and
// operators search the host's log for them: it stays, wherever the code is.
constexpr char kLogSource[] = "ESDConnectionManager.cpp";

}  // namespace

ControllerLinkOptions DefaultControllerLinkOptions() {
  ControllerLinkOptions options;
  std::string folder = GetPluginFolder();
  if (!folder.empty()) {
    options.settings = LoadControllerLinkSettings(NativePath(JoinPath(folder, ControllerLinkSettings::kFileName)),
                                                  &options.fileIgnored);
  }
  // Built from the settings whether or not a file was read, so the address and the settings agree.
  options.url = ControllerUrl(options.settings);
  return options;
}

ControllerSession::ControllerSession(ControllerBridge& bridge, ESDConnectionManager& manager,
                                     const ControllerLinkOptions& options, std::string id)
    : bridge(bridge),
      manager(manager),
      id(std::move(id)),
      link(*options.env),
      endpoint(options.settings, options.url, options.fileIgnored,
               [this](const std::string& url, const ControllerLinkSettings& settings) {
                 link.Reconfigure(url, settings);
               }),
      aliveToken(std::make_shared<int>(0)),
      dialClock(bridge.dialClock, aliveToken) {
  KeyPresenter::Outputs outputs;
  outputs.sendHost = [&manager](const std::string& text) { manager.SendHostText(text); };
  outputs.sendController = [this](const char* text) { return link.Send(text); };
  outputs.requestReconnect = [this] { link.RequestReconnect(); };
  keyPresenter = bridge.MakeKeyPresenter(outputs);
  // A dial of a pair's main drives both, wherever it is shown from.
  outputs.sendDialCommand = [this](const std::string& context, const std::string& text, const std::string& planId) {
    this->bridge.mutex.AssertHeld();
    return SendDialCommand(context, text, planId);
  };
  dialPresenter = bridge.MakeDialPresenter(outputs, dialClock);

  link.SetUrl(options.url);
  link.SetSettings(options.settings);
  link.SetRetryTiming(options.retryTiming);
  link.SetHandshakeTimeout(options.handshakeTimeoutMs);
  link.SetStatusCallback([this](int32_t status) { OnLinkStatus(status); });
  link.SetAliveCallback([this] { OnLinkAlive(); });
  link.SetLogCallback([this](const std::string& line) { Log(line); });
  link.SetLostCallback([this] { OnLinkLost(); });
}

// The link's callbacks hold this, so the link is stopped before the members they use are
// destroyed.
ControllerSession::~ControllerSession() { Stop(); }

bool ControllerSession::SendDialCommand(const std::string& context, const std::string& text,
                                        const std::string& planId) {
  bool sent = false;
  // True means the driver has dealt with the command, and sent then holds the outcome. On false
  // the command belongs to this controller alone and goes out on its own link.
  if (bridge.pairDriver.DialCommand(context, text, planId, &sent)) return sent;
  return link.Send(text.c_str());
}

void ControllerSession::Log(const std::string& line) const {
  // The default controller's lines keep the text they always had.
  PluginLog("ControllerLink.cpp", IsDefault() ? line : "[" + id + "] " + line);
}

// The timer is not cancelled when the session goes; the wrapped task looks at the token when it
// fires and does nothing once that has expired. The task holds a weak reference, so a waiting
// timer does not keep the token alive.
bool ControllerSession::SessionClock::RunAfter(int64_t delayMs, std::function<void()> task) {
  return base.RunAfter(delayMs, [alive = alive, task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

void ControllerSession::Start(LinkWorker* worker, bool firstAttemptHere) {
  // The first attempt of the plugin's start runs here, on the main thread,
  // before the worker exists.
  if (firstAttemptHere && link.Connect() != 0) PluginLog(kLogSource, "连接失败aaa");
  // Reached after a failed first attempt too: that failure is logged and the link still starts.
  link.Start([this](const uint8_t* payload, int32_t length, int32_t opcode) { OnControllerMessage(payload, length, opcode); },
             worker);
}

void ControllerSession::Stop() { link.Stop(); }

ControllerSession::json ControllerSession::GlobalSettingsRequest(const std::string& pluginUUID) {
  return endpoint.GlobalSettingsRequest(pluginUUID);
}

// ---------------------------------------------------------------------------
// Called by the bridge with the plugin's lock held

void ControllerSession::Send(const char* text) { link.Send(text); }

// Unlike Send, refuses null and tells the caller whether the link took the text.
bool ControllerSession::SendCommand(const char* text) { return text != nullptr && link.Send(text); }

ControllerSession::json ControllerSession::LinkStatusMessage() const {
  // With exceptions turned off, text that cannot be parsed gives a discarded value instead of a
  // throw.
  return json::parse(protocol::LinkStatusMessage(linkStatus), nullptr, false);
}

void ControllerSession::LinkStatusStep(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  bridge.SendToPropertyInspector(action, context, LinkStatusMessage());
  SendLinkReason(action, context);
  // The answer arrives later as a media library report, which HandleMediaLibs forwards to the
  // page.
  if (action == actions::kPlayPrePlan) Send(protocol::kQueryGetMediaLibs);
}

void ControllerSession::LinkStatusRequest(const std::string& action, const std::string& context,
                                          const json& payload) {
  bridge.mutex.AssertHeld();
  // The endpoint decides whether this payload asks for the status. Unlike LinkStatusStep, this
  // path sends no library query.
  if (!endpoint.WantsLinkStatus(payload, linkReports)) return;
  bridge.SendToPropertyInspector(action, context, LinkStatusMessage());
  SendLinkReason(action, context);
}

void ControllerSession::GlobalSettings(const json& payload) {
  bridge.mutex.AssertHeld();
  endpoint.OnGlobalSettings(payload, linkReports);
}

void ControllerSession::UseEntry(const ControllerEntry& entry) {
  bridge.mutex.AssertHeld();
  SetName(entry.name, entry.named);
  endpoint.Use(entry.settings, linkReports, "Controller \"" + id + "\" link");
}

void ControllerSession::SetName(const std::string& newName, bool named) {
  bridge.mutex.AssertHeld();
  name = newName;
  // The presenter gets a name only when the settings gave one. For an entry without a name, name
  // holds the id while the presenter gets an empty text.
  keyPresenter->SetControllerName(named ? newName : std::string());
}

void ControllerSession::WakeCheck() { link.RequestWakeCheck(); }

void ControllerSession::Resync() {
  bridge.mutex.AssertHeld();
  ResyncKeys();
}

// Ends the session's effects in two ways: the link callbacks return once they see retired, and
// dial timers still waiting find their token expired. Both happen under the mutex, so a callback
// that waits for the lock already sees the change. The link is left running here.
void ControllerSession::Retire() {
  bridge.mutex.AssertHeld();
  retired = true;
  aliveToken.reset();
}

int32_t ControllerSession::LinkStatus() const {
  bridge.mutex.AssertHeld();
  return linkStatus;
}

// Not the same as LinkStatus() == 0: up falls as soon as a connection is lost, while linkStatus
// keeps its value until the next status report.
bool ControllerSession::Up() const {
  bridge.mutex.AssertHeld();
  return up;
}

// Hands out a reference to guarded state, so the caller keeps the mutex for as long as it reads.
// The same holds for OutputtingPlanId, Name, Keys and Dials.
const ControllerSession::Reported& ControllerSession::Values() const {
  bridge.mutex.AssertHeld();
  return reported;
}

const std::string& ControllerSession::OutputtingPlanId() const {
  bridge.mutex.AssertHeld();
  return outputtingPlanId;
}

// While this is set, link changes and reports are also passed to the pair driver.
void ControllerSession::SetPaired(bool isPaired) {
  bridge.mutex.AssertHeld();
  paired = isPaired;
}

KeyRelease::Values ControllerSession::ReleaseValues() const {
  bridge.mutex.AssertHeld();
  KeyRelease::Values values;
  if (saidHere.mute) values.muted = reported.muted;
  if (saidHere.volume) values.volume = reported.volume;
  if (saidHere.blackScreen) values.blackScreen = reported.blackScreen;
  return values;
}

bool ControllerSession::Lacks(KeyRelease::Needs needs) const {
  bridge.mutex.AssertHeld();
  return up && !KeyRelease::Has(ReleaseValues(), needs);
}

void ControllerSession::NewConnection() {
  saidHere = SaidHere();
  bridge.waits.LinkChanged(id);
}

const std::string& ControllerSession::Name() const {
  bridge.mutex.AssertHeld();
  return name;
}

// Reads the endpoint, which belongs to the host event thread; the link callbacks use LinkAddress
// instead.
std::string ControllerSession::Address() const {
  const ControllerLinkSettings& settings = endpoint.SettingsInUse();
  return settings.host + ":" + std::to_string(settings.port);
}

KeyPresenter& ControllerSession::Keys() {
  bridge.mutex.AssertHeld();
  return *keyPresenter;
}

DialPresenter& ControllerSession::Dials() {
  bridge.mutex.AssertHeld();
  return *dialPresenter;
}

bool ControllerSession::OwnsLastPage() const { return bridge.HomeOf(bridge.lastContext, bridge.lastAction) == id; }

// ---------------------------------------------------------------------------
// Link callbacks (the link's worker; the first OnLinkStatus runs on the main
// thread inside Start)

void ControllerSession::OnLinkStatus(int32_t status) {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  if (retired) return;
  try {
    linkStatus = status;
    up = status == 0;
    ++linkReports;
    NewConnection();
    NoteLinkReport(status);
    const bool ownsPage = OwnsLastPage();
    const bool prePlanPage = ownsPage && bridge.lastAction == actions::kPlayPrePlan;
    // A pair's keys move to the backup before this one draws them offline,
    // and back to it once it can draw them again.
    if (paired && status != 0) bridge.pairDriver.LinkChanged(*this);
    // The keys first: restored images go out before the re-sync queries.
    if (status == 0) {
      keyPresenter->LinkUp(link.GetUrl(), prePlanPage);
      dialPresenter->LinkUp();
    } else {
      keyPresenter->LinkDown();
      dialPresenter->LinkDown();
    }
    if (paired && status == 0) bridge.pairDriver.LinkChanged(*this);
    if (ownsPage && !bridge.lastAction.empty() && !bridge.lastContext.empty()) {
      bridge.SendToPropertyInspector(bridge.lastAction, bridge.lastContext, LinkStatusMessage());
      SendLinkReason(bridge.lastAction, bridge.lastContext);
    }
    if (prePlanPage) Send(protocol::kQueryGetMediaLibs);
    bridge.LinkChanged();
    if (status == 0) ResyncKeys();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

// The connection has survived the check, so the link state and the presenters are left alone and
// only the state queries are repeated.
void ControllerSession::OnLinkAlive() {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  if (retired) return;
  // The link has logged the check's answer already.
  bridge.linkDiagnostics.Alive(id, LinkDiagnostics::Clock::now());
  ResyncKeys();
}

std::string ControllerSession::LogComponent() const { return "link[" + id + "]"; }

LogLevel ControllerSession::LevelOf(LinkDiagnostics::News news) {
  return news == LinkDiagnostics::News::kChatter ? LogLevel::kDebug : LogLevel::kInfo;
}

std::string ControllerSession::LinkAddress() const {
  // From the link's own URL: the endpoint belongs to the host event thread.
  const std::string url = link.GetUrl();
  websocket::Url parsed;
  if (!websocket::ParseUrl(url, &parsed)) return url;
  return parsed.host + ":" + std::to_string(parsed.port);
}

void ControllerSession::NoteLinkReport(int32_t status) {
  const auto at = LinkDiagnostics::Clock::now();
  // A success needs no reason for the keys, so this branch returns before the failure is read.
  if (status == 0) {
    const LinkDiagnostics::News news = bridge.linkDiagnostics.Connected(id, at);
    WriteLog(LevelOf(news), LogComponent(),
             "connected to " + LinkAddress() + " in " + std::to_string(link.LastAttemptMs()) + " ms");
    return;
  }
  const LinkFailure failure = link.LastFailure();
  // A controller that stays away fails the same way every 2 s: the first
  // such attempt is news, the others are chatter.
  const LinkDiagnostics::News news = bridge.linkDiagnostics.AttemptFailed(id, failure, at);
  WriteLog(LevelOf(news), LogComponent(),
           "attempt to connect to " + LinkAddress() + " failed: " + LinkDiagnostics::ReasonText(failure));
  // The keys get the short label; the log line above has the longer text.
  keyPresenter->SetDownReason(LinkDiagnostics::ReasonLabel(failure.reason));
}

void ControllerSession::SendLinkReason(const std::string& action, const std::string& context) {
  json reason = bridge.linkDiagnostics.ReasonMessage(id);
  // Null means that there is no reason to report; the page then has the status message alone.
  if (!reason.is_null()) bridge.pages->SendQuietly(action, context, reason);
}

void ControllerSession::ResyncKeys() {
  // After the controller comes back, the keys may show states it no longer
  // has: ask once for every kind of state that a recorded key of this
  // controller (or of all controllers) shows.
  struct Resync {
    // One query serves all the actions that show the same state: a play, a pause and a stop key
    // together cost one query.
    const char* query;
    std::vector<const char*> actions;
  };
  static const Resync kResyncs[] = {
      {protocol::kQueryGetPrePlanUsingMark, {actions::kPlayPrePlan}},
      {protocol::kQueryGetGlobalState, {actions::kGlobalPlay, actions::kGlobalPause, actions::kGlobalStop}},
      {protocol::kQueryMute, {actions::kGlobalMute}},
      {protocol::kQueryGetAllMonitor, {actions::kOutputOpen, actions::kOutputClose}},
      {protocol::kQueryVolume, {actions::kGlobalVolume}},
      {protocol::kQueryGetBlackScreen, {actions::kBlackScreen}},
  };
  for (const Resync& resync : kResyncs) {
    bool recorded = false;
    for (const auto& entry : bridge.contextActions) {
      // DrivesKey is asked for each key, so keys that this controller does not drive cause no
      // query.
      if (!bridge.DrivesKey(*this, entry.first, entry.second)) continue;
      for (const char* action : resync.actions) recorded = recorded || entry.second == action;
    }
    // Sent once per row at most: three mute keys give one mute query, and no mute key gives none.
    if (recorded) Send(resync.query);
  }
}

void ControllerSession::OnLinkLost() {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  if (retired) return;
  try {
    up = false;
    NewConnection();
    const LinkFailure failure = link.LastFailure();
    const LinkDiagnostics::News news = bridge.linkDiagnostics.Lost(id, failure, LinkDiagnostics::Clock::now());
    WriteLog(LevelOf(news), LogComponent(),
             "the connection to " + LinkAddress() + " ended: " + LinkDiagnostics::ReasonText(failure));
    if (news == LinkDiagnostics::News::kFlapping) {
      WriteLog(LogLevel::kInfo, LogComponent(),
               "every connection ends at once: the next ones are logged at DEBUG until one lasts");
    }
    keyPresenter->SetDownReason(LinkDiagnostics::ReasonLabel(failure.reason));
    if (paired) bridge.pairDriver.LinkChanged(*this);
    keyPresenter->LinkLost();
    dialPresenter->LinkDown();
    bridge.LinkChanged();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ControllerSession::OnControllerMessage(const uint8_t* payload, int32_t length, int32_t /*opcode*/) {
  // A flood of reports must not outrun the host connection: wait (holding
  // nothing) until what is queued for it has mostly been written.
  manager.WaitForHostRoom();
  try {
    const char* text = reinterpret_cast<const char*>(payload);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    ControllerReport report;
    // A media library is read below, in one pass without a document.
    report.KeepLibraryDocument(false);
    // A report nested too deep to copy or forward is one that does not
    // parse: refused before it is read.
    if (!JsonDepthWithin(std::string_view(text, size)) || !report.Read(text, size)) {
      HostOutbox::Batch batch(manager.GetHostOutbox());
      PluginLog(kLogSource, std::string(text, size));
      PluginLog(kLogSource, "数据错误---");
      return;
    }
    // Per-report chatter: only when an integrator asked for "debug".
    if (LogEnabled(LogLevel::kDebug)) WriteLog(LogLevel::kDebug, LogComponent(), "report: " + std::string(text, size));
    // A venue's media library takes a long time to read, log and send: all
    // of it happens here, without the plugin's lock, which is then taken
    // only to hand the keys their plans. Declared before the lock, so that
    // it (and the library it replaces) is freed after the lock is let go.
    std::unique_ptr<MediaLibraryAnswer> library;
    if (report.Kind() == protocol::kKindGetMediaLibs) {
      library = std::make_unique<MediaLibraryAnswer>();
      if (!ReadMediaLibrary(text, size, library.get())) return;  // not reached: the text was read above
      if (const std::function<void()>* seam = libraryReadySeamForTest.load()) (*seam)();
      if (!ForwardMediaLibrary(*library)) return;
    }
    HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
    if (retired) return;
    HandleControllerReport(report, library.get());
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ControllerSession::SetStateForAction(const char* action, int32_t state) {
  const std::string_view wanted = action;
  for (const auto& entry : bridge.contextActions) {
    if (entry.second != wanted || !bridge.IsOwnKey(*this, entry.first, entry.second)) continue;
    bridge.SetState(state, entry.first);
  }
}

namespace {

// Key states for the global play state s, in the order play, pause, stop.
bool PlayStates(int32_t s, int32_t states[3]) {
  // Out of range leaves states untouched, so callers must test the result first. State 1 gives 1,
  // 0, 1: only the pause key gets 0.
  if (s < 0 || s > 2) return false;
  for (int i = 0; i < 3; ++i) states[i] = (i == s) ? 0 : 1;
  return true;
}

// Key states for the all-outputs state s, in the order open, close.
bool OutputStates(int32_t s, int32_t states[2]) {
  // The key that matches gets 0 and the other 1: state 1 gives open 0 and close 1. States 0 and 3
  // look alike on the keys, and state 2 marks neither.
  switch (s) {
    case 0:
    case 3: states[0] = 1; states[1] = 0; return true;
    case 1: states[0] = 0; states[1] = 1; return true;
    case 2: states[0] = 1; states[1] = 1; return true;
    default: return false;
  }
}

}  // namespace

void ControllerSession::HandleControllerReport(const ControllerReport& report, MediaLibraryAnswer* library) {
  using Field = ControllerReport::Field;
  // Compared as a view: the length first, no counting of the constants.
  const std::string_view kind = report.Kind();

  if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    outputtingPlanId = report.String(Field::kOutputtingPlanId, "");
    reported.planKnown = true;
    for (const auto& entry : bridge.contextActions) {
      if (std::string_view(entry.second) != actions::kPlayPrePlan) continue;
      if (!bridge.IsOwnKey(*this, entry.first, entry.second)) continue;
      const std::string& planId = bridge.keySettings.Of(entry.first).planIdentifier;
      bridge.SetState(planId == outputtingPlanId ? 1 : 0, entry.first);
    }
  } else if (kind == protocol::kKindGetGlobalState) {
    int32_t states[3];
    const int32_t state = report.Int(Field::kState, 0);
    if (!PlayStates(state, states)) return;
    reported.playState = state;
    for (const auto& entry : bridge.contextActions) {
      if (!bridge.IsOwnKey(*this, entry.first, entry.second)) continue;
      const std::string_view action = entry.second;
      if (action == actions::kGlobalPlay) bridge.SetState(states[0], entry.first);
      if (action == actions::kGlobalPause) bridge.SetState(states[1], entry.first);
      if (action == actions::kGlobalStop) bridge.SetState(states[2], entry.first);
    }
  } else if (kind == protocol::kKindGetAllMonitor) {
    int32_t states[2];
    const int32_t state = report.Int(Field::kState, 0);
    if (!OutputStates(state, states)) return;
    reported.outputState = state;
    for (const auto& entry : bridge.contextActions) {
      if (!bridge.IsOwnKey(*this, entry.first, entry.second)) continue;
      const std::string_view action = entry.second;
      if (action == actions::kOutputOpen) bridge.SetState(states[0], entry.first);
      if (action == actions::kOutputClose) bridge.SetState(states[1], entry.first);
    }
  } else if (kind == protocol::kKindMute) {
    reported.muted = report.Bool(Field::kMute, false);
    reported.muteKnown = true;
    saidHere.mute = true;
    SetStateForAction(actions::kGlobalMute, reported.muted ? 1 : 0);
  } else if (kind == protocol::kKindVolume) {
    reported.volume = report.Int(Field::kVolume, 0);
    reported.volumeKnown = true;
    saidHere.volume = true;
  } else if (kind == protocol::kKindGetBlackScreen || kind == protocol::kKindUpdateBlackScreen) {
    reported.blackScreen = report.Bool(Field::kBlackScreen, false);
    reported.blackScreenSwitching = report.Bool(Field::kBlackScreenSwitching, false);
    reported.blackScreenKnown = true;
    saidHere.blackScreen = true;
    int32_t state = reported.blackScreenSwitching ? 1 : (reported.blackScreen ? 0 : 2);
    SetStateForAction(actions::kBlackScreen, state);
  }
  // Values shown on keys and on the dials' strips, from what was just stored.
  if (kind == protocol::kKindVolume) {
    keyPresenter->VolumeReported(reported.volume);
    dialPresenter->VolumeReported(reported.volume);
  } else if (kind == protocol::kKindMute) {
    dialPresenter->MuteReported(reported.muted);
  } else if (library != nullptr) {
    keyPresenter->MediaLibsReported(library->plans);
    dialPresenter->MediaLibsReported(library->plans);
  } else if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    dialPresenter->OutputtingReported(outputtingPlanId);
  }
  bridge.ShowAllStates(report.Kind());
  if (paired && library != nullptr) bridge.pairDriver.LibraryReported(*this, library->plans);
  if (paired) bridge.pairDriver.Reported(*this, kind, report);
  if (library != nullptr) std::swap(libraryShown, library->plans);
  // Last: a press that waited for this answer is decided from what the keys
  // now show.
  bridge.waits.Reported(id, kind);
}

bool ControllerSession::ForwardMediaLibrary(MediaLibraryAnswer& library) {
  std::vector<std::string> pages;
  {
    MutexLock lock(&bridge.mutex);
    if (retired) return false;
    pages = MediaLibraryPages();
  }
  // The lines go out in slices, each waiting for room at the host: a venue's
  // library logs some 170,000 of them.
  constexpr std::size_t kLinesPerSlice = 4096;
  for (std::size_t logged = 0; logged < library.itemLines;) {
    manager.WaitForHostRoom();
    HostOutbox::Batch slice(manager.GetHostOutbox());
    const std::size_t end = std::min(library.itemLines, logged + kLinesPerSlice);
    for (; logged < end; ++logged) PluginLog(kLogSource, "有名称预案数据---");
  }
  HostOutbox::Batch batch(manager.GetHostOutbox());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i + 1 < pages.size()) {
      manager.SendTextToPropertyInspector(actions::kPlayPrePlan, pages[i], library.pageText);
    } else {
      // The last page's message is built in the text itself: no copy of it.
      manager.SendTextToPropertyInspector(actions::kPlayPrePlan, pages[i], std::move(library.pageText));
    }
  }
  return true;
}

std::vector<std::string> ControllerSession::MediaLibraryPages() const {
  // Only pages that can show it: a venue's library is megabytes, which the
  // Stream Deck application would read and drop for every closed page, and
  // a page that opens asks for the library anyway (LinkStatusStep). So: the
  // open pages of this controller's pre-plan keys, and the page of the
  // latest host event when it is one of them.
  std::set<std::string> pages;
  for (const OpenPages::Page& page : bridge.pages->OpenNow()) {
    if (page.action == actions::kPlayPrePlan && bridge.IsOwnKey(*this, page.context, page.action)) {
      pages.insert(page.context);
    }
  }
  if (bridge.lastAction == actions::kPlayPrePlan && bridge.IsOwnKey(*this, bridge.lastContext, bridge.lastAction)) {
    pages.insert(bridge.lastContext);
  }
  return std::vector<std::string>(pages.begin(), pages.end());
}

}  // namespace zq
