#include "StreamDeckSDK/ESDConnectionManager.h"

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/HostMessages.h"
#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

using json = nlohmann::json;

ESDConnectionManager::ESDConnectionManager(int32_t port, const std::string& pluginUUID,
                                           const std::string& registerEvent, const std::string& /*info*/,
                                           ESDBasePlugin* plugin)
    : port(port), pluginUUID(pluginUUID), registerEvent(registerEvent), plugin(plugin) {
  if (plugin == nullptr) return;
  // Set before any thread of the plugin runs; called only after the loop
  // asked, so the loop exists by then.
  outbox.SetLockReleaseHook([this] { asio::post(*eventLoop, [this] { HandleWaiting(); }); });
  plugin->ConnectionManager = this;
  plugin->Attached();
}

ESDConnectionManager::~ESDConnectionManager() { StopPluginThreads(); }

void ESDConnectionManager::StopPluginThreads() {
  // A thread of the plugin may be waiting for room in the host outbox.
  outbox.ReleaseWaiters();
  if (plugin != nullptr) plugin->StopThreads();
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
    if (!RunUntilOpen()) return;
    eventLoop->run();
  } catch (const websocketpp::exception&) {
    // The host link library's own failures end Run quietly.
  }
}

bool ESDConnectionManager::RunUntilOpen() {
  // The opening's deadline is how long the loop runs rather than a timer of
  // the loop: a cancelled timer would still wake the idle plugin once under
  // Windows (see HostLinkConfig). A host that accepts the connection but
  // never finishes the handshake must not hold the plugin.
  const auto deadline = std::chrono::steady_clock::now() + openingTimeout;
  while (!opened && !eventLoop->stopped()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    eventLoop->run_one_until(deadline);
  }
  return opened;
}

void ESDConnectionManager::OnOpen(HostClient*, websocketpp::connection_hdl handle) {
  opened = true;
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
              {DumpCompact(registration)}, DirectHostSocket());
  // What start-up could not tell before the host listened (a log file that
  // cannot be written) is told now.
  LogHostConnected();
  if (plugin != nullptr) plugin->DidConnectToHost(pluginUUID);
}

platform::SocketHandle ESDConnectionManager::DirectHostSocket() {
  // The outbox's own handle of the connection: the threads that hand host
  // messages over write them at once (a controller report reaches the host
  // without a hop through this loop), and a handle of its own can never
  // outlive the connection into another socket with the same number.
  if (!hostConnection) return platform::kInvalidSocket;
  const platform::SocketHandle copy =
      platform::DuplicateSocket(static_cast<platform::SocketHandle>(hostConnection->get_raw_socket().native_handle()));
  if (copy != platform::kInvalidSocket && !platform::SetNonBlocking(copy, true)) {
    platform::CloseSocket(copy);
    return platform::kInvalidSocket;
  }
  return copy;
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
  // One report can set every key: the text is built in the outbox's buffer
  // for this thread, not in a new string per key.
  struct Key {
    const std::string& context;
    int32_t state;
  } key{context, state};
  outbox.PostComposed(
      [](std::string& out, const void* arg) {
        const Key& key = *static_cast<const Key*>(arg);
        hostmessages::AppendSetState(out, key.context, key.state);
      },
      &key);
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
  SendTextToPropertyInspector(action, context, DumpCompact(payload));
}

void ESDConnectionManager::SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                                       const std::string& payloadText) {
  SendHostText(hostmessages::ToPropertyInspector(action, context, payloadText));
  LogInspectorMessage(action, context);
}

void ESDConnectionManager::SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                                       std::string&& payloadText) {
  SendHostText(hostmessages::ToPropertyInspector(action, context, std::move(payloadText)));
  LogInspectorMessage(action, context);
}

void ESDConnectionManager::LogInspectorMessage(const std::string& action, const std::string& context) {
  PluginLog(__FILE__, "inContext");
  PluginLog(__FILE__, context);
  PluginLog(__FILE__, action);
  // The fourth line names the action recorded for this context.
  std::string recorded;
  {
    MutexLock lock(&recordMutex);
    auto it = contextActions.find(context);
    if (it != contextActions.end()) recorded = it->second;
  }
  PluginLog(__FILE__, recorded);
}

// ---------------------------------------------------------------------------
// Host event dispatch

int64_t ESDConnectionManager::SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ESDConnectionManager::OnMessage(websocketpp::connection_hdl, HostClient::message_ptr message) {
  // First of all: the time this frame was read.
  const int64_t stampMs = SteadyNowMs();
  if (!message || message->get_opcode() != websocketpp::frame::opcode::text) return;
  if (plugin == nullptr) return;
  Waiting event;
  if (!ParseHostText(message->get_payload(), &event.message)) return;
  event.stampMs = stampMs;
  waiting.push_back(std::move(event));
  framesRead.fetch_add(1, std::memory_order_relaxed);
  HandleWaiting();
}

void ESDConnectionManager::RunLocked(std::function<void()> task) {
  if (plugin == nullptr) return;
  Waiting item;
  item.task = std::move(task);
  waiting.push_back(std::move(item));
  HandleWaiting();
}

void ESDConnectionManager::HandleWaiting() {
  while (!waiting.empty()) {
    // Declared first, so that the log writer is woken last: after the
    // handler's controller commands and its host messages are out, and the
    // lock is let go.
    DeferredLogWake logAfterwards;
    if (waiting.size() >= kMaxWaiting) {
      plugin->mutex.Lock();
    } else if (!TryLockPlugin()) {
      RetryLockSoon();
      return;
    }
    HandleFirstWaiting();
    plugin->mutex.Unlock();
  }
}

bool ESDConnectionManager::TryLockPlugin() {
  if (plugin->mutex.TryLock()) return true;
  // Asked before the second try, so that a holder that lets go in between
  // still wakes the loop; a wake that finds nothing to do costs one pass.
  outbox.WakeOnLockRelease();
  return plugin->mutex.TryLock();
}

void ESDConnectionManager::HandleFirstWaiting() {
  Waiting item = std::move(waiting.front());
  waiting.pop_front();
  HostOutbox::Batch decision(outbox);
  try {
    if (item.task) {
      item.task();
    } else {
      DispatchHostEvent(item.message, item.stampMs);
    }
  } catch (...) {
    // A host message or task that raises while handled is dropped; what was
    // done before the failure stays done (a failing task must not end the
    // host event loop).
  }
}

void ESDConnectionManager::RetryLockSoon() {
  // The wake from the lock's release is the fast path; this covers a holder
  // that took the lock without a LockedBatch, and a try that failed spuriously.
  if (lockRetryArmed || !eventLoop) return;
  if (!lockRetry) lockRetry = std::make_unique<asio::steady_timer>(*eventLoop);
  lockRetryArmed = true;
  lockRetry->expires_after(std::chrono::milliseconds(kLockRetryMs));
  lockRetry->async_wait([this](const asio::error_code&) {
    lockRetryArmed = false;
    HandleWaiting();
  });
}

bool ESDConnectionManager::ParseHostText(const std::string& text, json* message) {
  // A text nested too deep to copy is dropped as one that does not parse:
  // the parse would succeed, and copying its payload overflow the stack.
  if (!JsonDepthWithin(text)) return false;
  try {
    *message = json::parse(text);
    return true;
  } catch (...) {
    return false;  // a host message that fails to parse is dropped
  }
}

void ESDConnectionManager::HandleHostText(const std::string& text) {
  const int64_t stampMs = SteadyNowMs();
  if (plugin == nullptr) return;
  json message;
  if (!ParseHostText(text, &message)) return;
  try {
    // Declared first, so that the log writer is woken last: after the
    // handler's controller commands and its host messages are out.
    DeferredLogWake logAfterwards;
    HostOutbox::LockedBatch decision(outbox, &plugin->mutex);
    DispatchHostEvent(message, stampMs);
  } catch (...) {
    // A host message that raises while handled is dropped; what was done
    // before the failure stays done.
  }
}

void ESDConnectionManager::RecordContext(const std::string& context, const std::string& action) {
  MutexLock lock(&recordMutex);
  contextActions[context] = action;
}

void ESDConnectionManager::DispatchHostEvent(const json& message, int64_t stampMs) {
  const std::string event = GetStringMember(message, "event", "");
  const std::string context = GetStringMember(message, "context", "");
  const std::string action = GetStringMember(message, "action", "");
  const std::string device = GetStringMember(message, "device", "");
  RecordContext(context, action);

  json payload;
  GetObjectMember(message, "payload", payload);

  const ESDBasePlugin::HostEvent hostEvent{event, action, context, device, payload, message, stampMs};
  plugin->WillHandleHostEvent(hostEvent);
  if (event == "keyDown") {
    plugin->KeyDown(action, context, payload, device);
  } else if (event == "keyUp") {
    plugin->KeyUp(action, context, payload, device);
  } else if (event == "willAppear") {
    plugin->WillAppear(action, context, payload, device);
  } else if (event == "willDisappear") {
    plugin->WillDisappear(action, context, payload, device);
  } else if (event == "didReceiveSettings") {
    plugin->DidReceiveSettings(action, context, payload, device);
  } else if (event == "didReceiveGlobalSettings") {
    plugin->DidReceiveGlobalSettings(payload);
  } else if (event == "deviceDidConnect") {
    json deviceInfo;
    GetObjectMember(message, "deviceInfo", deviceInfo);
    plugin->DeviceDidConnect(device, deviceInfo);
  } else if (event == "deviceDidDisconnect") {
    plugin->DeviceDidDisconnect(device);
  } else if (event == "sendToPlugin") {
    plugin->SendToPlugin(action, context, payload, device);
  } else if (event == "systemDidWakeUp") {
    plugin->SystemDidWakeUp();
  }
  plugin->DidHandleHostEvent(hostEvent);
}

}  // namespace zq
