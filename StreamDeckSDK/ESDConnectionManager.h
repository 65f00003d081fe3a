#pragma once
// ESDConnectionManager: the plugin's connection to the Stream Deck
// application (the host). It owns the WebSocket client of the host link, its
// event loop and the host outbox, registers the plugin, and dispatches every
// host event to the plugin object. Created once by start-up and never
// destroyed while the process runs; it knows nothing of what the plugin does
// with the events.
//
// Threads: the main thread constructs it and then runs the host event loop
// in Run (OnOpen, OnFail, OnClose, OnMessage). Host sends (LogMessage,
// SetState, ShowOk, ShowAlert, SendToPropertyInspector, SendHostText) are
// safe from any thread; the plugin's own threads decide inside a
// HostOutbox::LockedBatch on GetHostOutbox() with the plugin's lock.
//
// Host sends go through the outbox, in batches (one per host event or
// decision): the thread that hands a batch over writes it at once on the
// outbox's own handle of the connection, and the event loop's writer takes
// only what the socket could not take at once (see HostOutbox). A batch whose
// texts were decided under the plugin's lock is handed over before that lock
// is released (HostOutbox::LockedBatch), so the host sees the decisions of
// every thread in the order in which they were made. The registration is the
// first message.
//
// Host events and the plugin's lock: the event loop never waits for the
// lock while another thread holds it (a controller report may hold it long).
// Each frame is stamped with the steady clock as it is read, before any lock
// (ESDBasePlugin::HostEvent::stampMs), and handled at once when the lock is
// free; otherwise it waits, in the order read, in a queue of the loop, while
// the loop goes on reading (and stamping) the frames behind it. The next
// LockedBatch to let go of the lock wakes the loop for the queue (a short
// timer covers any other holder). The plugin's timers on this loop run
// through the same queue (RunLocked), so a timer never overtakes a host
// event read before it fired: a key's release read before its hold's time
// is handled before the hold's timer.
//
// Locks: the lock order is written at ESDBasePlugin::mutex.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <asio/steady_timer.hpp>
#include <websocketpp/client.hpp>

#include "StreamDeckSDK/ESDBasePlugin.h"
#include "StreamDeckSDK/HostLinkConfig.h"
#include "StreamDeckSDK/HostOutbox.h"
#include "platform/Mutex.h"
#include "platform/Platform.h"

namespace zq {

class ESDConnectionManager {
 public:
  using json = nlohmann::json;
  using HostClient = websocketpp::client<HostLinkConfig>;

  // Tells the plugin it is attached (ESDBasePlugin::Attached), where it may
  // start threads of its own.
  ESDConnectionManager(int32_t port, const std::string& pluginUUID, const std::string& registerEvent,
                       const std::string& info, ESDBasePlugin* plugin);
  // Stops the plugin's threads first: they use everything else.
  ~ESDConnectionManager();
  ESDConnectionManager(const ESDConnectionManager&) = delete;
  ESDConnectionManager& operator=(const ESDConnectionManager&) = delete;

  // Connects to the host, registers, and runs the host event loop on this
  // thread until the connection ends or fails. Returns at once for an
  // unusable URL, and once the opening timeout has passed for a host that
  // has not finished opening the connection by then.
  void Run();

  // How long the opening (connect and handshake) may take; 5 s unless a
  // test shortens it. REQUIRES: called before Run.
  void SetOpeningTimeout(std::chrono::milliseconds timeout) { openingTimeout = timeout; }

  // Outgoing host messages; dropped silently while the connection is not open.
  void LogMessage(const std::string& message);
  void SetState(int32_t state, const std::string& context);
  void ShowOk(const std::string& context);
  void ShowAlert(const std::string& context);
  // Any finished host message text, sent as it is.
  void SendHostText(std::string text);
  // Followed by four diagnostic log lines (the context, the action twice).
  void SendToPropertyInspector(const std::string& action, const std::string& context, const json& payload);
  // The same with the payload already written as compact JSON (one text for
  // several pages, when it is large).
  void SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                   const std::string& payloadText);
  // The same, the message built in the payload's own string (the last page
  // of a payload of megabytes).
  void SendTextToPropertyInspector(const std::string& action, const std::string& context, std::string&& payloadText);
  void SendHostMessage(const json& message);
  // The dispatcher records the action of each host event's context, for the
  // inspector lines above; a test may record one too.
  void RecordContext(const std::string& context, const std::string& action) EXCLUDES(recordMutex);

  // Waits (holding nothing) while the host connection is far behind; a
  // producer that may flood calls it before each decision.
  void WaitForHostRoom() { outbox.WaitForRoom(); }

  // Handling of one host text as read now, waiting for the plugin's lock
  // (what the message handler does for a text message when nothing waits);
  // contains every failure. From any thread: tests and fuzzers hand texts
  // in this way.
  void HandleHostText(const std::string& text) EXCLUDES(plugin->mutex);
  // A host text as JSON; false (and dropped) when it does not parse or is
  // nested too deep.
  static bool ParseHostText(const std::string& text, json* message);

  // Runs task on the event loop thread with the plugin's lock held and a
  // host batch open, after every host event read before this call: for the
  // plugin's timers on this loop (see the file comment). Event loop thread
  // only; a task that raises is contained.
  void RunLocked(std::function<void()> task) EXCLUDES(plugin->mutex);

  // Milliseconds of the steady clock: the stamps' clock.
  static int64_t SteadyNowMs();
  // Text frames the event loop has read and stamped (for tests).
  uint64_t HostFramesReadForTest() const { return framesRead.load(); }

  // Stops the plugin's threads and waits for them (start-up does this after
  // Run has returned).
  void StopPluginThreads();

  // The host event loop while Run runs (null before): for timers of the
  // plugin, which then run on the host event thread.
  std::shared_ptr<asio::io_context> GetEventLoop() const { return eventLoop; }
  HostOutbox& GetHostOutbox() { return outbox; }

 private:
  // The four diagnostic lines after a message to a settings page.
  void LogInspectorMessage(const std::string& action, const std::string& context) EXCLUDES(recordMutex);
  void OnOpen(HostClient* client, websocketpp::connection_hdl handle);
  void OnFail(HostClient* client, websocketpp::connection_hdl handle);
  void OnClose(HostClient* client, websocketpp::connection_hdl handle);
  void OnMessage(websocketpp::connection_hdl handle, HostClient::message_ptr message);
  bool RunUntilOpen();
  void StopEventLoop();
  platform::SocketHandle DirectHostSocket();
  void WriteHostBytes(const std::string& bytes, std::function<void(bool ok)> done);
  void DispatchHostEvent(const json& message, int64_t stampMs) REQUIRES(plugin->mutex);

  // A host event read while others wait for the plugin's lock, or a task
  // of RunLocked.
  struct Waiting {
    json message;
    int64_t stampMs = 0;
    std::function<void()> task;  // set for a task
  };
  // More waiting than this (a host that floods while the lock is held long)
  // and the loop waits for the lock, leaving the host's frames in the socket.
  static constexpr std::size_t kMaxWaiting = 1024;
  static constexpr int kLockRetryMs = 2;
  void HandleWaiting() EXCLUDES(plugin->mutex);
  bool TryLockPlugin() TRY_ACQUIRE(true, plugin->mutex);
  void HandleFirstWaiting() REQUIRES(plugin->mutex);
  void RetryLockSoon();

  int32_t port;
  std::string pluginUUID;
  std::string registerEvent;
  // Declared before the endpoint, the outbox and the connection, which use
  // it, so that it is destroyed after them: a socket that outlives its event
  // loop locks a freed mutex when it closes (under Windows a spin that never
  // ends).
  std::shared_ptr<asio::io_context> eventLoop;  // set by the main thread before the loop runs
  HostClient hostClient;
  HostOutbox outbox;
  HostClient::connection_ptr hostConnection;  // event loop thread only; set while open
  bool opened = false;                         // event loop thread only; set by OnOpen
  std::chrono::milliseconds openingTimeout{5000};
  ESDBasePlugin* const plugin;                // non-owning; may be null
  std::deque<Waiting> waiting;                 // event loop thread only
  std::unique_ptr<asio::steady_timer> lockRetry;  // event loop thread only; made on first use
  bool lockRetryArmed = false;                 // event loop thread only
  std::atomic<uint64_t> framesRead{0};
  // The action each context came with in its latest host event, for the
  // diagnostic lines of SendToPropertyInspector. A leaf lock: the plugin's
  // threads send to the inspector too.
  Mutex recordMutex;
  std::map<std::string, std::string> contextActions GUARDED_BY(recordMutex);
};

}  // namespace zq
