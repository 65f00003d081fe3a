#include "StreamDeckSDK/ESDConnectionManager.h"

#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/ESDPlugin.h"
#include "StreamDeckSDK/ESDUtilities.h"
#include "StreamDeckSDK/HostMessages.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "StreamDeckSDK/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

using json = nlohmann::json;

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

namespace {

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

}  // namespace

ESDConnectionManager::ESDConnectionManager(int32_t port, const std::string& pluginUUID,
                                           const std::string& registerEvent, const std::string& /*info*/,
                                           ESDBasePlugin* plugin, const ControllerLinkOptions& linkOptions)
    : port(port),
      pluginUUID(pluginUUID),
      registerEvent(registerEvent),
      plugin(plugin),
      esdPlugin(dynamic_cast<ESDPlugin*>(plugin)),
      controllerEndpoint(linkOptions.settings, linkOptions.url, linkOptions.fileIgnored,
                         [this](const std::string& url, const ControllerLinkSettings& settings) {
                           controllerLink.Reconfigure(url, settings);
                         }),
      keyPresenter(KeyPresenterOutputs(), LocalizedText("linkKeyOffline", "offline")),
      dialClock([this] { return eventLoop; }, [this](const std::function<void()>& task) { RunDialTask(task); }),
      dialPresenter(KeyPresenterOutputs(), LocalizedDialTexts(), dialClock) {
  if (plugin != nullptr) plugin->ConnectionManager = this;

  controllerLink.SetUrl(linkOptions.url);
  controllerLink.SetSettings(linkOptions.settings);
  controllerLink.SetRetryTiming(linkOptions.retryTiming);
  controllerLink.SetHandshakeTimeout(linkOptions.handshakeTimeoutMs);
  controllerLink.SetStatusCallback([this](int32_t status) { OnLinkStatus(status); });
  controllerLink.SetAliveCallback([this] { OnLinkAlive(); });
  controllerLink.SetLogCallback([](const std::string& line) { PluginLog("ControllerLink.cpp", line); });
  controllerLink.SetLostCallback([this] { OnLinkLost(); });
  // The first attempt runs here, on the main thread, before the worker exists.
  int32_t result = controllerLink.Connect();
  {
    MutexLock lock(&bridge.mutex);
    bridge.linkStatus = result;
  }
  if (result != 0) PluginLog(__FILE__, "连接失败aaa");
  controllerLink.Start([this](const uint8_t* payload, int32_t length, int32_t opcode) {
    OnControllerMessage(payload, length, opcode);
  });
  if (esdPlugin != nullptr) {
    esdPlugin->SetControllerSend([this](const char* text) { return text != nullptr && controllerLink.Send(text); });
  }
}

ESDConnectionManager::~ESDConnectionManager() { StopControllerLink(); }

void ESDConnectionManager::StopControllerLink() {
  // The worker may be waiting for room in the host outbox.
  outbox.ReleaseWaiters();
  controllerLink.Stop();
}

// ---------------------------------------------------------------------------
// Host connection

void ESDConnectionManager::Run() {
  hostClient.clear_access_channels(websocketpp::log::alevel::all);
  hostClient.clear_error_channels(websocketpp::log::elevel::all);
  try {
    eventLoop = std::make_shared<asio::io_context>();
    hostClient.init_asio(eventLoop.get());
    using websocketpp::lib::placeholders::_1;
    using websocketpp::lib::placeholders::_2;
    hostClient.set_open_handler(websocketpp::lib::bind(&ESDConnectionManager::OnOpen, this, &hostClient, _1));
    hostClient.set_fail_handler(websocketpp::lib::bind(&ESDConnectionManager::OnFail, this, &hostClient, _1));
    hostClient.set_close_handler(websocketpp::lib::bind(&ESDConnectionManager::OnClose, this, &hostClient, _1));
    hostClient.set_message_handler(websocketpp::lib::bind(&ESDConnectionManager::OnMessage, this, _1, _2));
    // The outbox is the one writer of the connection, so pongs go through it
    // too rather than through the library's own write path.
    hostClient.set_ping_handler([this](websocketpp::connection_hdl, std::string payload) {
      outbox.PostPong(payload);
      return false;
    });

    std::string url = "ws://127.0.0.1:" + std::to_string(port);
    websocketpp::lib::error_code ec;
    HostClient::connection_ptr connection = hostClient.get_connection(url, ec);
    if (ec) return;
    hostClient.connect(connection);
    eventLoop->run();
  } catch (const websocketpp::exception&) {
    // The host link library's own failures end Run quietly.
  }
}

void ESDConnectionManager::OnOpen(HostClient*, websocketpp::connection_hdl handle) {
  websocketpp::lib::error_code ec;
  hostConnection = hostClient.get_con_from_hdl(handle, ec);
  if (hostConnection) {
    // Small messages must leave at once: with Nagle's algorithm on, a burst
    // meets the reader's delayed acknowledgement and stalls for 40-200 ms.
    // Set here, once the socket is open; set earlier it would be lost.
    asio::error_code ignored;
    hostConnection->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  }
  // The registration opens the outbox, so that it is the host's first
  // message whatever other threads post meanwhile.
  json registration;
  registration["event"] = registerEvent;
  registration["uuid"] = pluginUUID;
  outbox.Open([this](std::function<void()> task) { asio::post(*eventLoop, std::move(task)); },
              [this](const std::string& bytes, std::function<void(bool)> done) {
                WriteHostBytes(bytes, std::move(done));
              },
              {DumpCompact(registration)});
  SendHostMessage(controllerEndpoint.GlobalSettingsRequest(pluginUUID));
}

void ESDConnectionManager::OnFail(HostClient*, websocketpp::connection_hdl) {
  outbox.Close();
  hostConnection.reset();
  StopEventLoop();
}

void ESDConnectionManager::OnClose(HostClient*, websocketpp::connection_hdl) {
  outbox.Close();
  hostConnection.reset();
  StopEventLoop();
}

void ESDConnectionManager::StopEventLoop() {
  if (eventLoop) eventLoop->stop();
}

void ESDConnectionManager::SendHostMessage(const json& message) { outbox.Post(DumpCompact(message)); }

void ESDConnectionManager::SendHostText(std::string text) { outbox.Post(std::move(text)); }

void ESDConnectionManager::WriteHostBytes(const std::string& bytes, std::function<void(bool ok)> done) {
  // The frames are complete; they go straight to the socket, one write per
  // batch. The connection pointer keeps the socket alive until the write ends.
  if (!hostConnection || hostConnection->get_state() != websocketpp::session::state::open) {
    done(false);
    return;
  }
  HostClient::connection_ptr connection = hostConnection;
  asio::async_write(connection->get_raw_socket(), asio::buffer(bytes),
                    [connection, done = std::move(done)](const asio::error_code& ec, std::size_t) { done(!ec); });
}

void ESDConnectionManager::LogMessage(const std::string& message) {
  if (message.empty()) return;
  json payload;
  payload["message"] = message;
  json line;
  line["event"] = "logMessage";
  line["payload"] = payload;
  SendHostMessage(line);
}

void ESDConnectionManager::SetState(int32_t state, const std::string& context) {
  outbox.Post(hostmessages::SetState(context, state));
}

void ESDConnectionManager::ShowOk(const std::string& context) {
  json message;
  message["event"] = "showOk";
  message["context"] = context;
  SendHostMessage(message);
}

void ESDConnectionManager::ShowAlert(const std::string& context) {
  json message;
  message["event"] = "showAlert";
  message["context"] = context;
  SendHostMessage(message);
}

void ESDConnectionManager::SendToPropertyInspector(const std::string& action, const std::string& context,
                                                   const json& payload) {
  json message;
  message["event"] = "sendToPropertyInspector";
  message["context"] = context;
  message["action"] = action;
  message["payload"] = payload;
  SendHostMessage(message);
  PluginLog(__FILE__, "inContext");
  PluginLog(__FILE__, context);
  PluginLog(__FILE__, action);
  // The fourth line names the action recorded for this context.
  auto recorded = bridge.contextActions.find(context);
  PluginLog(__FILE__, recorded == bridge.contextActions.end() ? std::string() : recorded->second);
}

void ESDConnectionManager::SendToController(const char* text) { controllerLink.Send(text); }

KeyPresenter::Outputs ESDConnectionManager::KeyPresenterOutputs() {
  KeyPresenter::Outputs outputs;
  outputs.sendHost = [this](const std::string& text) { SendHostText(text); };
  outputs.sendController = [this](const char* text) { return controllerLink.Send(text); };
  outputs.requestReconnect = [this] { controllerLink.RequestReconnect(); };
  return outputs;
}

void ESDConnectionManager::RunDialTask(const std::function<void()>& task) {
  HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
  try {
    task();
  } catch (...) {
    // A failing dial task must not end the host event loop.
  }
}

// ---------------------------------------------------------------------------
// Host event dispatch

void ESDConnectionManager::OnMessage(websocketpp::connection_hdl, HostClient::message_ptr message) {
  if (!message || message->get_opcode() != websocketpp::frame::opcode::text) return;
  HandleHostText(message->get_payload());
}

void ESDConnectionManager::HandleHostText(const std::string& text) {
  try {
    json message = json::parse(text);
    HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
    DispatchHostEvent(message);
  } catch (...) {
    // A host message that fails to parse or raises while handled is dropped;
    // what was done before the failure stays done.
  }
}

void ESDConnectionManager::DispatchHostEvent(const json& message) {
  const std::string event = GetStringMember(message, "event", "");
  const std::string context = GetStringMember(message, "context", "");
  const std::string action = GetStringMember(message, "action", "");
  const std::string device = GetStringMember(message, "device", "");

  bridge.lastAction = action;
  bridge.lastContext = context;
  bridge.contextActions[context] = action;

  json payload;
  GetObjectMember(message, "payload", payload);

  if (plugin == nullptr) return;
  if (event == "keyDown") {
    plugin->KeyDown(action, context, payload, device);
  } else if (event == "keyUp") {
    plugin->KeyUp(action, context, payload, device);
    const std::map<std::string, int32_t>* selections = nullptr;
    if (action == actions::kGlobalVolume) selections = &bridge.volumeDirections;
    if (action == actions::kGlobalTurnPage) selections = &bridge.turnPageSelections;
    if (selections != nullptr) {
      auto it = selections->find(context);
      SetState(it == selections->end() ? 0 : it->second, context);
    }
  } else if (event == "willAppear") {
    AppearBranch(action, context, payload);
    plugin->WillAppear(action, context, payload, device);
  } else if (event == "willDisappear") {
    plugin->WillDisappear(action, context, payload, device);
  } else if (event == "didReceiveSettings") {
    SettingsBranch(action, context, payload);
    plugin->DidReceiveSettings(action, context, payload, device);
  } else if (event == "didReceiveGlobalSettings") {
    plugin->DidReceiveGlobalSettings(payload);
    controllerEndpoint.OnGlobalSettings(payload, bridge.linkReports);
  } else if (event == "deviceDidConnect") {
    json deviceInfo;
    GetObjectMember(message, "deviceInfo", deviceInfo);
    plugin->DeviceDidConnect(device, deviceInfo);
  } else if (event == "deviceDidDisconnect") {
    plugin->DeviceDidDisconnect(device);
  } else if (event == "sendToPlugin") {
    plugin->SendToPlugin(action, context, payload, device);
    if (controllerEndpoint.WantsLinkStatus(payload, bridge.linkReports)) {
      SendToPropertyInspector(action, context,
                              json::parse(protocol::LinkStatusMessage(bridge.linkStatus), nullptr, false));
    }
  } else if (event == "systemDidWakeUp") {
    plugin->SystemDidWakeUp();
    controllerLink.RequestWakeCheck();
  } else if (event == "propertyInspectorDidAppear") {
    LinkStatusStep(action, context);
  }
  keyPresenter.HostEvent(event, action, context, payload);
  dialPresenter.HostEvent(event, action, context, payload);
}

namespace {

int32_t NumericSetting(const json& settings, const char* key) {
  return ParseLeadingInt(GetStringMember(settings, key, ""));
}

}  // namespace

void ESDConnectionManager::StorePlanIdentifier(const std::string& context, const json& settings) {
  bridge.planIdentifiers[context] = GetStringMember(settings, "planIdentifier", "");
  if (esdPlugin != nullptr) esdPlugin->SetPlanIdentifiers(bridge.planIdentifiers);
}

int32_t ESDConnectionManager::StoreVolumeDirection(const std::string& context, const json& settings) {
  int32_t direction = NumericSetting(settings, "volumevalue");
  bridge.volumeDirections[context] = direction;
  if (esdPlugin != nullptr) esdPlugin->SetVolumeDirections(bridge.volumeDirections);
  return direction;
}

int32_t ESDConnectionManager::StoreTurnPageSelection(const std::string& context, const json& settings) {
  int32_t selection = NumericSetting(settings, "GlobalTurnPageselect");
  bridge.turnPageSelections[context] = selection;
  if (esdPlugin != nullptr) esdPlugin->SetTurnPageSelections(bridge.turnPageSelections);
  return selection;
}

void ESDConnectionManager::AppearBranch(const std::string& action, const std::string& context,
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
    PluginLog(__FILE__, "***turnpage_map*** {}", StoreTurnPageSelection(context, settings));
  } else if (action == actions::kBlackScreen) {
    SendToController(protocol::kQueryGetBlackScreen);
  }
}

void ESDConnectionManager::SettingsBranch(const std::string& action, const std::string& context,
                                          const json& payload) {
  const json settings = SettingsOf(payload);
  if (action == actions::kPlayPrePlan) {
    StorePlanIdentifier(context, settings);
  } else if (action == actions::kGlobalVolume) {
    int32_t direction = StoreVolumeDirection(context, settings);
    PluginLog(__FILE__, "***volumevalue*** {}", direction);
    SetState(direction, context);
  } else if (action == actions::kGlobalTurnPage) {
    int32_t selection = StoreTurnPageSelection(context, settings);
    SetState(selection, context);
    PluginLog(__FILE__, "***turnpage_map*** {}", selection);
  }
}

void ESDConnectionManager::LinkStatusStep(const std::string& action, const std::string& context) {
  SendToPropertyInspector(action, context, json::parse(protocol::LinkStatusMessage(bridge.linkStatus), nullptr, false));
  if (action == actions::kPlayPrePlan) SendToController(protocol::kQueryGetMediaLibs);
}

// ---------------------------------------------------------------------------
// Controller callbacks (controller link worker; the first OnLinkStatus runs
// on the main thread inside the constructor)

void ESDConnectionManager::OnLinkStatus(int32_t status) {
  HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
  try {
    bridge.linkStatus = status;
    ++bridge.linkReports;
    // The keys first: restored images go out before the re-sync queries.
    if (status == 0) {
      keyPresenter.LinkUp(controllerLink.GetUrl(), bridge.lastAction == actions::kPlayPrePlan);
      dialPresenter.LinkUp();
    } else {
      keyPresenter.LinkDown();
      dialPresenter.LinkDown();
    }
    json message = json::parse(protocol::LinkStatusMessage(status), nullptr, false);
    if (!bridge.lastAction.empty() && !bridge.lastContext.empty()) {
      SendToPropertyInspector(bridge.lastAction, bridge.lastContext, message);
    }
    if (bridge.lastAction == actions::kPlayPrePlan) SendToController(protocol::kQueryGetMediaLibs);
    if (status == 0) ResyncKeys();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ESDConnectionManager::OnLinkAlive() {
  HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
  ResyncKeys();
}

void ESDConnectionManager::ResyncKeys() {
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
    if (recorded) SendToController(resync.query);
  }
}

void ESDConnectionManager::OnLinkLost() {
  HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
  try {
    keyPresenter.LinkLost();
    dialPresenter.LinkDown();
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ESDConnectionManager::OnControllerMessage(const uint8_t* payload, int32_t length, int32_t /*opcode*/) {
  // A flood of reports must not outrun the host connection: wait (holding
  // nothing) until what is queued for it has mostly been written.
  outbox.WaitForRoom();
  try {
    std::string text(reinterpret_cast<const char*>(payload), length > 0 ? static_cast<std::size_t>(length) : 0);
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (message.is_discarded()) {
      HostOutbox::Batch batch(outbox);
      PluginLog(__FILE__, text);
      PluginLog(__FILE__, "数据错误---");
      return;
    }
    HostOutbox::LockedBatch decision(outbox, &bridge.mutex);
    HandleControllerReport(message);
  } catch (...) {
    // Nothing here may end the controller link worker.
  }
}

void ESDConnectionManager::SetStateForAction(const char* action, int32_t state) {
  for (const auto& entry : bridge.contextActions) {
    if (entry.second == action) SetState(state, entry.first);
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

void ESDConnectionManager::HandleControllerReport(const json& message) {
  const std::string kind = GetStringMember(message, "ZentriqMsg", "");
  json data;
  GetObjectMember(message, "data", data);

  if (kind == protocol::kKindGetMediaLibs) {
    HandleMediaLibs(message);
  } else if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    bridge.outputtingPlanId = GetStringMember(data, "outPutingPrePlanId", "");
    for (const auto& entry : bridge.contextActions) {
      if (entry.second != actions::kPlayPrePlan) continue;
      auto plan = bridge.planIdentifiers.find(entry.first);
      const std::string planId = plan == bridge.planIdentifiers.end() ? std::string() : plan->second;
      SetState(planId == bridge.outputtingPlanId ? 1 : 0, entry.first);
    }
  } else if (kind == protocol::kKindGetGlobalState) {
    int32_t states[3];
    if (!PlayStates(GetIntMember(data, "state", 0), states)) return;
    for (const auto& entry : bridge.contextActions) {
      if (entry.second == actions::kGlobalPlay) SetState(states[0], entry.first);
      if (entry.second == actions::kGlobalPause) SetState(states[1], entry.first);
      if (entry.second == actions::kGlobalStop) SetState(states[2], entry.first);
    }
  } else if (kind == protocol::kKindGetAllMonitor) {
    int32_t states[2];
    if (!OutputStates(GetIntMember(data, "state", 0), states)) return;
    for (const auto& entry : bridge.contextActions) {
      if (entry.second == actions::kOutputOpen) SetState(states[0], entry.first);
      if (entry.second == actions::kOutputClose) SetState(states[1], entry.first);
    }
  } else if (kind == protocol::kKindMute) {
    bridge.muted = GetBoolMember(data, "mute", false);
    SetStateForAction(actions::kGlobalMute, bridge.muted ? 1 : 0);
    if (esdPlugin != nullptr) esdPlugin->Muted = bridge.muted;
  } else if (kind == protocol::kKindVolume) {
    bridge.volume = GetIntMember(data, "volume", 0);
    if (esdPlugin != nullptr) esdPlugin->Volume = bridge.volume;
  } else if (kind == protocol::kKindGetBlackScreen || kind == protocol::kKindUpdateBlackScreen) {
    bridge.blackScreen = GetBoolMember(data, "blackscreen", false);
    bridge.blackScreenSwitching = GetBoolMember(data, "blackscreenSwitching", false);
    int32_t state = bridge.blackScreenSwitching ? 1 : (bridge.blackScreen ? 0 : 2);
    SetStateForAction(actions::kBlackScreen, state);
    if (esdPlugin != nullptr) esdPlugin->BlackScreen = bridge.blackScreen;
  }
  // Values shown on keys and on the dials' strips, from what was just stored.
  if (kind == protocol::kKindVolume) {
    keyPresenter.VolumeReported(bridge.volume);
    dialPresenter.VolumeReported(bridge.volume);
  } else if (kind == protocol::kKindMute) {
    dialPresenter.MuteReported(bridge.muted);
  } else if (kind == protocol::kKindGetMediaLibs) {
    keyPresenter.MediaLibsReported(message);
    dialPresenter.MediaLibsReported(message);
  } else if (kind == protocol::kKindUpdatePrePlanUsingMark) {
    dialPresenter.OutputtingReported(bridge.outputtingPlanId);
  }
}

void ESDConnectionManager::HandleMediaLibs(const json& message) {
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
        for (std::size_t i = 0; i < items.size(); ++i) PluginLog(__FILE__, "有名称预案数据---");
      }
    }
  }
  for (const auto& entry : bridge.contextActions) {
    if (entry.second == actions::kPlayPrePlan) SendToPropertyInspector(actions::kPlayPrePlan, entry.first, message);
  }
}

}  // namespace zq
