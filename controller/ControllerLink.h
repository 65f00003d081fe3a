#pragma once
// ControllerLink keeps the plugin connected to the Zentriq controller: it
// connects and authenticates, runs one worker thread that polls the socket
// every 10 ms and dispatches received messages, reconnects at once after a
// lost connection and every 2 s while the controller cannot be reached, and
// offers one Send that any thread may call.
//
// Threads: the owner's thread calls Connect once before Start; afterwards only
// the worker connects. Send may be called from any thread, also from inside
// the callbacks. Callbacks are never called with linkMutex held.
//
// Lock order: a caller may hold its own locks (the bridge mutex) while Send
// takes linkMutex; linkMutex is never held while anything else is locked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "controller/ControllerLinkSettings.h"
#include "controller/MiniWebSocket.h"
#include "platform/Mutex.h"

namespace zq {

class ControllerLink {
 public:
  using MessageCallback = MiniWebSocket::MessageCallback;
  // 0: connected and authentication sent; -1: the attempt failed.
  using StatusCallback = std::function<void(int32_t status)>;

  // Timing of the wait after a failed attempt; tests shorten it.
  struct RetryTiming {
    int steps = 20;
    int stepMs = 100;
  };

  ControllerLink() = default;
  ~ControllerLink();  // stops and joins a running worker, then closes the socket
  ControllerLink(const ControllerLink&) = delete;
  ControllerLink& operator=(const ControllerLink&) = delete;

  // Configuration; call before Connect/Start.
  void SetUrl(const std::string& url) { controllerUrl = url; }
  void SetSettings(const ControllerLinkSettings& settings) { linkSettings = settings; }
  void SetStatusCallback(StatusCallback callback) { statusCallback = std::move(callback); }
  void SetRetryTiming(RetryTiming timing) { retryTiming = timing; }
  void SetHandshakeTimeout(int timeoutMs) { ws.SetHandshakeTimeout(timeoutMs); }

  int Connect() EXCLUDES(linkMutex);
  // Starts the worker; throws std::system_error when no thread can be made.
  void Start(MessageCallback callback);
  // True when the text was handed to the open socket; false when the link is
  // down (the text is dropped, never kept for later) or text is null.
  bool Send(const char* text) EXCLUDES(linkMutex);
  // Asks the worker to stop and waits for it (it closes the socket on its way
  // out). Returns within one pass, or once a connection attempt in progress
  // (bounded by the handshake timeout) has returned.
  void Stop();

  MiniWebSocket::ReadyState GetReadyState() const { return ws.GetReadyState(); }

  // stopFlag is public so that start-up can request the stop as it always has.
  // Atomic: the worker reads it while another thread sets it.
  std::atomic<int32_t> stopFlag{0};

 private:
  void WorkerLoop() EXCLUDES(linkMutex);
  void PollOnce() EXCLUDES(linkMutex);
  void WaitBeforeRetry();

  std::thread workerThread;
  Mutex linkMutex;
  // Guarded by linkMutex, except as MiniWebSocket's own contract allows: the
  // worker alone runs OpenUrl (while Closed, when no one else touches it) and
  // WaitReadable, and GetReadyState is atomic.
  MiniWebSocket ws;
  std::string controllerUrl;
  ControllerLinkSettings linkSettings;
  MessageCallback messageCallback;
  StatusCallback statusCallback;
  RetryTiming retryTiming;
};

}  // namespace zq
