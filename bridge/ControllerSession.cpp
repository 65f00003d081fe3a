#include "bridge/ControllerSession.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/ESDUtilities.h"
#include "StreamDeckSDK/HostOutbox.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerBridge.h"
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
  options.url = ControllerUrl(options.settings);
  return options;
}

ControllerSession::ControllerSession(ControllerBridge& bridge, ESDConnectionManager& manager,
                                     const ControllerLinkOptions& options)
    : bridge(bridge),
      manager(manager),
      endpoint(options.settings, options.url, options.fileIgnored,
               [this](const std::string& url, const ControllerLinkSettings& settings) {
                 link.Reconfigure(url, settings);
               }) {
  link.SetUrl(options.url);
  link.SetSettings(options.settings);
  link.SetRetryTiming(options.retryTiming);
  link.SetHandshakeTimeout(options.handshakeTimeoutMs);
  link.SetStatusCallback([this](int32_t status) { OnLinkStatus(status); });
  link.SetAliveCallback([this] { OnLinkAlive(); });
  link.SetLogCallback([](const std::string& line) { PluginLog("ControllerLink.cpp", line); });
  link.SetLostCallback([this] { OnLinkLost(); });
}

ControllerSession::~ControllerSession() { Stop(); }

void ControllerSession::Start() {
  // The first attempt runs here, on the main thread, before the worker exists.
  if (link.Connect() != 0) PluginLog(kLogSource, "连接失败aaa");
  link.Start([this](const uint8_t* payload, int32_t length, int32_t opcode) {
    OnControllerMessage(payload, length, opcode);
  });
}

void ControllerSession::Stop() { link.Stop(); }

ControllerSession::json ControllerSession::GlobalSettingsRequest(const std::string& pluginUUID) {
  return endpoint.GlobalSettingsRequest(pluginUUID);
}

// ---------------------------------------------------------------------------
// Called by the bridge with the plugin's lock held

void ControllerSession::Send(const char* text) { link.Send(text); }

ControllerSession::json ControllerSession::LinkStatusMessage() const {
  return json::parse(protocol::LinkStatusMessage(linkStatus), nullptr, false);
}

void ControllerSession::LinkStatusStep(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  bridge.SendToPropertyInspector(action, context, LinkStatusMessage());
  if (action == actions::kPlayPrePlan) Send(protocol::kQueryGetMediaLibs);
}

void ControllerSession::LinkStatusRequest(const std::string& action, const std::string& context,
                                          const json& payload) {
  bridge.mutex.AssertHeld();
  if (endpoint.WantsLinkStatus(payload, linkReports)) bridge.SendToPropertyInspector(action, context, LinkStatusMessage());
}

void ControllerSession::GlobalSettings(const json& payload) {
  bridge.mutex.AssertHeld();
  endpoint.OnGlobalSettings(payload, linkReports);
}

void ControllerSession::WakeCheck() { link.RequestWakeCheck(); }

int32_t ControllerSession::LinkStatus() const {
  bridge.mutex.AssertHeld();
  return linkStatus;
}

// ---------------------------------------------------------------------------
// Link callbacks (the link's worker; the first OnLinkStatus runs on the main
// thread inside Start)

void ControllerSession::OnLinkStatus(int32_t status) {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  try {
    linkStatus = status;
    ++linkReports;
    // The keys first: restored images go out before the re-sync queries.
    if (status == 0) {
      bridge.keyPresenter->LinkUp(link.GetUrl(), bridge.lastAction == actions::kPlayPrePlan);
      bridge.dialPresenter->LinkUp();
    } else {
      bridge.keyPresenter->LinkDown();
      bridge.dialPresenter->LinkDown();
    }
    if (!bridge.lastAction.empty() && !bridge.lastContext.empty()) {
      bridge.SendToPropertyInspector(bridge.lastAction, bridge.lastContext, LinkStatusMessage());
    }
    if (bridge.lastAction == actions::kPlayPrePlan) Send(protocol::kQueryGetMediaLibs);
    if (status == 0) ResyncKeys();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ControllerSession::OnLinkAlive() {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  ResyncKeys();
}

void ControllerSession::ResyncKeys() {
  // After the controller comes back, the keys may show states it no longer
  // has: ask once for every kind of state that a recorded key shows.
  struct Resync {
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
      for (const char* action : resync.actions) recorded = recorded || entry.second == action;
    }
    if (recorded) Send(resync.query);
  }
}

void ControllerSession::OnLinkLost() {
  HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
  try {
    bridge.keyPresenter->LinkLost();
    bridge.dialPresenter->LinkDown();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ControllerSession::OnControllerMessage(const uint8_t* payload, int32_t length, int32_t /*opcode*/) {
  // A flood of reports must not outrun the host connection: wait (holding
  // nothing) until what is queued for it has mostly been written.
  manager.WaitForHostRoom();
  try {
    std::string text(reinterpret_cast<const char*>(payload), length > 0 ? static_cast<std::size_t>(length) : 0);
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (message.is_discarded()) {
      HostOutbox::Batch batch(manager.GetHostOutbox());
      PluginLog(kLogSource, text);
      PluginLog(kLogSource, "数据错误---");
      return;
    }
    HostOutbox::LockedBatch decision(manager.GetHostOutbox(), &bridge.mutex);
    HandleControllerReport(message);
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ControllerSession::SetStateForAction(const char* action, int32_t state) {
  for (const auto& entry : bridge.contextActions) {
    if (entry.second == action) bridge.SetState(state, entry.first);
  }
}

namespace {

// Key states for the global play state s, in the order play, pause, stop.
bool PlayStates(int32_t s, int32_t states[3]) {
  if (s < 0 || s > 2) return false;
  for (int i = 0; i < 3; ++i) states[i] = (i == s) ? 0 : 1;
  return true;
}

// Key states for the all-outputs state s, in the order open, close.
bool OutputStates(int32_t s, int32_t states[2]) {
  switch (s) {
    case 0:
    case 3: states[0] = 1; states[1] = 0; return true;
    case 1: states[0] = 0; states[1] = 1; return true;
    case 2: states[0] = 1; states[1] = 1; return true;
    default: return false;
  }
}

}  // namespace

void ControllerSession::HandleControllerReport(const json& message) {
  const std::string kind = GetStringMember(message, "ZentriqMsg", "");
  json data;
  GetObjectMember(message, "data", data);

  if (kind == protocol::kKindGetMediaLibs) {
    HandleMediaLibs(message);
  } else if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    outputtingPlanId = GetStringMember(data, "outPutingPrePlanId", "");
    for (const auto& entry : bridge.contextActions) {
      if (entry.second != actions::kPlayPrePlan) continue;
      auto plan = bridge.planIdentifiers.find(entry.first);
      const std::string planId = plan == bridge.planIdentifiers.end() ? std::string() : plan->second;
      bridge.SetState(planId == outputtingPlanId ? 1 : 0, entry.first);
    }
  } else if (kind == protocol::kKindGetGlobalState) {
    int32_t states[3];
    if (!PlayStates(GetIntMember(data, "state", 0), states)) return;
    for (const auto& entry : bridge.contextActions) {
      if (entry.second == actions::kGlobalPlay) bridge.SetState(states[0], entry.first);
      if (entry.second == actions::kGlobalPause) bridge.SetState(states[1], entry.first);
      if (entry.second == actions::kGlobalStop) bridge.SetState(states[2], entry.first);
    }
  } else if (kind == protocol::kKindGetAllMonitor) {
    int32_t states[2];
    if (!OutputStates(GetIntMember(data, "state", 0), states)) return;
    for (const auto& entry : bridge.contextActions) {
      if (entry.second == actions::kOutputOpen) bridge.SetState(states[0], entry.first);
      if (entry.second == actions::kOutputClose) bridge.SetState(states[1], entry.first);
    }
  } else if (kind == protocol::kKindMute) {
    muted = GetBoolMember(data, "mute", false);
    SetStateForAction(actions::kGlobalMute, muted ? 1 : 0);
    bridge.Muted = muted;
  } else if (kind == protocol::kKindVolume) {
    volume = GetIntMember(data, "volume", 0);
    bridge.Volume = volume;
  } else if (kind == protocol::kKindGetBlackScreen || kind == protocol::kKindUpdateBlackScreen) {
    blackScreen = GetBoolMember(data, "blackscreen", false);
    blackScreenSwitching = GetBoolMember(data, "blackscreenSwitching", false);
    int32_t state = blackScreenSwitching ? 1 : (blackScreen ? 0 : 2);
    SetStateForAction(actions::kBlackScreen, state);
    bridge.BlackScreen = blackScreen;
  }
  // Values shown on keys and on the dials' strips, from what was just stored.
  if (kind == protocol::kKindVolume) {
    bridge.keyPresenter->VolumeReported(volume);
    bridge.dialPresenter->VolumeReported(volume);
  } else if (kind == protocol::kKindMute) {
    bridge.dialPresenter->MuteReported(muted);
  } else if (kind == protocol::kKindGetMediaLibs) {
    bridge.keyPresenter->MediaLibsReported(message);
    bridge.dialPresenter->MediaLibsReported(message);
  } else if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    bridge.dialPresenter->OutputtingReported(outputtingPlanId);
  }
}

void ControllerSession::HandleMediaLibs(const json& message) {
  json libs;
  if (GetArrayMember(message, "MediaLibs", libs)) {
    for (const json& group : libs) {
      if (GetStringMember(group, "MediaGroup", "") != "播放预案" || GetIntMember(group, "MediaGrouptype", 0) != 8) {
        continue;
      }
      json entries;
      if (!GetArrayMember(group, "data", entries)) continue;
      for (const json& entry : entries) {
        json items;
        if (!GetArrayMember(entry, "data", items)) continue;
        for (std::size_t i = 0; i < items.size(); ++i) PluginLog(kLogSource, "有名称预案数据---");
      }
    }
  }
  for (const auto& entry : bridge.contextActions) {
    if (entry.second == actions::kPlayPrePlan) bridge.SendToPropertyInspector(actions::kPlayPrePlan, entry.first, message);
  }
}

}  // namespace zq
