#include "controller/ControllerLink.h"

#include <chrono>
#include <system_error>

#include "controller/ControllerProtocol.h"

namespace zq {

namespace {
constexpr int kPollMs = 10;
}  // namespace

ControllerLink::~ControllerLink() { Stop(); }

int ControllerLink::Connect() {
  if (controllerUrl.empty()) return -1;
  // The blocking connect and handshake run without linkMutex: senders find
  // the state Closed meanwhile and return without touching ws.
  int result = ws.OpenUrl(controllerUrl, linkSettings.origin);
  if (result == 0) {
    MutexLock lock(&linkMutex);
    ws.SendText(protocol::AuthenticationMessage(linkSettings).c_str());
  }
  if (statusCallback) {
    try {
      statusCallback(result);
    } catch (...) {
      // The status callback contains its own failures; this keeps the worker alive.
    }
  }
  return result;
}

void ControllerLink::Start(MessageCallback callback) {
  ws.ReserveReceiveBuffer(0);
  messageCallback = std::move(callback);
  workerThread = std::thread([this] { WorkerLoop(); });
}

bool ControllerLink::Send(const char* text) {
  if (text == nullptr) return false;
  MutexLock lock(&linkMutex);
  if (ws.GetReadyState() == MiniWebSocket::Closed) return false;
  ws.SendText(text);
  // A send that failed at the socket has closed the connection: dropped.
  return ws.GetReadyState() == MiniWebSocket::Open;
}

void ControllerLink::Stop() {
  stopFlag.store(1);
  if (workerThread.joinable()) workerThread.join();
}

void ControllerLink::PollOnce() NO_THREAD_SAFETY_ANALYSIS {
  // Wait for data without the lock, so that a sender never waits for a poll;
  // then read and dispatch under it.
  ws.WaitReadable(kPollMs);
  MutexLock lock(&linkMutex);
  ws.Poll(0);
  // The callback runs with linkMutex released so that it may call Send; only
  // this thread touches the receive buffer meanwhile, so the payload stays put.
  ws.Dispatch([this](const uint8_t* payload, int32_t length, int32_t opcode) NO_THREAD_SAFETY_ANALYSIS {
    linkMutex.Unlock();
    try {
      if (messageCallback) messageCallback(payload, length, opcode);
    } catch (...) {
      // A failure inside the callback must not end the worker.
    }
    linkMutex.Lock();
  });
}

void ControllerLink::WaitBeforeRetry() {
  for (int i = 0; i < retryTiming.steps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(retryTiming.stepMs));
    if (stopFlag.load() == 1) return;
  }
}

void ControllerLink::WorkerLoop() {
  while (stopFlag.load() == 0) {
    if (ws.GetReadyState() != MiniWebSocket::Closed) {
      PollOnce();
      continue;
    }
    if (Connect() != 0) WaitBeforeRetry();
  }
  {
    MutexLock lock(&linkMutex);
    ws.Close();
  }
  stopFlag.store(1);
}

}  // namespace zq
