#pragma once
// ESDConnectionManager: the one hub object of the plugin process. It owns the
// WebSocket client of the host link (the Stream Deck application) and its
// event loop, the bridge state, and the controller link with its worker.
// Created once by start-up and never destroyed.
//
// Threads: the main thread constructs it and then runs the host event loop
// in Run (OnOpen, OnFail, OnClose, OnMessage). The controller link worker
// calls OnControllerMessage and OnLinkStatus. Host sends (LogMessage,
// SetState, ShowOk, ShowAlert, SendToPropertyInspector) are safe from both.
//
// Host sends go through the outbox: the event loop thread alone writes to the
// host connection, in batches (one per controller report or host event). A
// batch whose texts were decided under the bridge mutex is handed over before
// that mutex is released (HostOutbox::LockedBatch), so the host sees the
// decisions of the host thread, the link worker and the dial timer in the
// order in which they were made. The registration is the first message.
//
// Locks, outermost first: bridge.mutex, then the controller link's linkMutex
// (inside ControllerLink::Send) or the outbox's mutex (inside a host send).

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "StreamDeckSDK/BridgeState.h"
#include "StreamDeckSDK/ControllerEndpoint.h"
#include "StreamDeckSDK/DialPresenter.h"
#include "StreamDeckSDK/HostLoopClock.h"
#include "StreamDeckSDK/HostOutbox.h"
#include "StreamDeckSDK/KeyPresenter.h"
#include "controller/ControllerLink.h"
#include "platform/Mutex.h"

namespace zq {

class ESDBasePlugin;
class ESDPlugin;

// Where and how the controller link connects. Start-up uses the defaults:
// the controller's fixed address and the settings file beside the executable.
struct ControllerLinkOptions {
  std::string url = "ws://127.0.0.1:1702";
  ControllerLinkSettings settings;
  ControllerLink::RetryTiming retryTiming;
  int handshakeTimeoutMs = MiniWebSocket::kDefaultHandshakeTimeoutMs;
  // What the settings file held that was left out; logged once the plugin
  // has registered.
  std::vector<IgnoredSetting> fileIgnored;
};
ControllerLinkOptions DefaultControllerLinkOptions();

class ESDConnectionManager {
 public:
  using json = nlohmann::json;
  using HostClient = websocketpp::client<websocketpp::config::asio_client>;

  ESDConnectionManager(int32_t port, const std::string& pluginUUID, const std::string& registerEvent,
                       const std::string& info, ESDBasePlugin* plugin,
                       const ControllerLinkOptions& linkOptions = DefaultControllerLinkOptions());
  // Stops the controller link first: its callbacks use everything else.
  ~ESDConnectionManager();
  ESDConnectionManager(const ESDConnectionManager&) = delete;
  ESDConnectionManager& operator=(const ESDConnectionManager&) = delete;

  // Connects to the host, registers, and runs the host event loop on this
  // thread until the connection ends or fails. Returns at once for an
  // unusable URL.
  void Run();

  // Outgoing host messages; dropped silently while the connection is not open.
  void LogMessage(const std::string& message);
  void SetState(int32_t state, const std::string& context);
  void ShowOk(const std::string& context);
  void ShowAlert(const std::string& context);
  // Any finished host message text, sent as it is.
  void SendHostText(std::string text);
  void SendToPropertyInspector(const std::string& action, const std::string& context, const json& payload)
      REQUIRES(bridge.mutex);

  // Handling of one host text (what the message handler does for a text
  // message); contains every failure.
  void HandleHostText(const std::string& text) EXCLUDES(bridge.mutex);

  // Controller link callbacks.
  void OnLinkStatus(int32_t status) EXCLUDES(bridge.mutex);
  void OnControllerMessage(const uint8_t* payload, int32_t length, int32_t opcode) EXCLUDES(bridge.mutex);
  // A wake check found the controller connection alive: the keys ask again.
  void OnLinkAlive() EXCLUDES(bridge.mutex);

  // Stops the controller link worker and waits for it (start-up does this
  // after Run has returned).
  void StopControllerLink();

  ControllerLink& GetControllerLink() { return controllerLink; }
  BridgeState& GetBridgeState() { return bridge; }
  HostOutbox& GetHostOutbox() { return outbox; }

 private:
  void OnOpen(HostClient* client, websocketpp::connection_hdl handle);
  void OnFail(HostClient* client, websocketpp::connection_hdl handle);
  void OnClose(HostClient* client, websocketpp::connection_hdl handle);
  void OnMessage(websocketpp::connection_hdl handle, HostClient::message_ptr message);
  void StopEventLoop();
  void SendHostMessage(const json& message);
  void WriteHostBytes(const std::string& bytes, std::function<void(bool ok)> done);

  void DispatchHostEvent(const json& message) REQUIRES(bridge.mutex);
  void AppearBranch(const std::string& action, const std::string& context, const json& payload)
      REQUIRES(bridge.mutex);
  void SettingsBranch(const std::string& action, const std::string& context, const json& payload)
      REQUIRES(bridge.mutex);
  // Store one key's setting in the bridge and push the whole map into the
  // plugin; the numeric ones return the stored number.
  void StorePlanIdentifier(const std::string& context, const json& settings) REQUIRES(bridge.mutex);
  int32_t StoreVolumeDirection(const std::string& context, const json& settings) REQUIRES(bridge.mutex);
  int32_t StoreTurnPageSelection(const std::string& context, const json& settings) REQUIRES(bridge.mutex);
  void LinkStatusStep(const std::string& action, const std::string& context) REQUIRES(bridge.mutex);
  void ResyncKeys() REQUIRES(bridge.mutex);
  void HandleControllerReport(const json& message) REQUIRES(bridge.mutex);
  void HandleMediaLibs(const json& message) REQUIRES(bridge.mutex);
  void SetStateForAction(const char* action, int32_t state) REQUIRES(bridge.mutex);
  void SendToController(const char* text);
  KeyPresenter::Outputs KeyPresenterOutputs();
  void RunDialTask(const std::function<void()>& task) EXCLUDES(bridge.mutex);
  void OnLinkLost() EXCLUDES(bridge.mutex);

  int32_t port;
  std::string pluginUUID;
  std::string registerEvent;
  HostClient hostClient;
  HostOutbox outbox;
  HostClient::connection_ptr hostConnection;  // event loop thread only; set while open
  ESDBasePlugin* plugin;     // non-owning
  ESDPlugin* esdPlugin;      // the same object, as ESDPlugin; null when plugin is null
  std::shared_ptr<asio::io_context> eventLoop;  // main thread only
  ControllerLink controllerLink;
  ControllerEndpoint controllerEndpoint;  // main thread only
  BridgeState bridge;
  // What the keys show beyond their states; told of host events, controller
  // reports and the link under the bridge mutex.
  KeyPresenter keyPresenter GUARDED_BY(bridge.mutex);
  // The dials' clock: the trailing volume command waits on a timer of the
  // host event loop and runs under the bridge mutex.
  HostLoopClock dialClock;
  // What the dials do and show; told like the keyPresenter.
  DialPresenter dialPresenter GUARDED_BY(bridge.mutex);
};

}  // namespace zq
