#include "controller/ControllerLink.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// Payloads of the link's own pings: a few bytes that tell them apart in a
// capture. Any frame that comes back counts as an answer.
constexpr char kIdlePing[] = "zq-idle";
constexpr char kWakePing[] = "zq-wake";

}  // namespace

ControllerLink::ControllerLink(LinkEnv& env) : ws(env) {
  // Without the waker the link still works: a stop or switch then waits for
  // the attempt in progress to end by its time.
  platform::CreateWaker(&abortWaker);
  ws.SetAbortWaker(&abortWaker);
  ws.SetKeepAlive(kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
}

ControllerLink::~ControllerLink() {
  Stop();
  platform::CloseWaker(&abortWaker);
}

void ControllerLink::SetUrl(const std::string& url) {
  MutexLock lock(&requestMutex);
  controllerUrl = url;
}

void ControllerLink::SetSettings(const ControllerLinkSettings& settings) {
  MutexLock lock(&requestMutex);
  linkSettings = settings;
}

std::string ControllerLink::GetUrl() const {
  MutexLock lock(&requestMutex);
  return controllerUrl;
}

int ControllerLink::Connect() {
  const int result = Attempt();
  if (result == kNoAttempt) return -1;
  ReportStatus(result);
  return result;
}

bool ControllerLink::TakeAttemptValues(std::string* url, ControllerLinkSettings* settings) {
  {
    // Reconfigure signals the abort waker under this lock, so a signal left
    // now belongs to values this attempt reads anyway: drained with them. A
    // stop whose signal is drained here is seen by the check below.
    MutexLock lock(&requestMutex);
    if (abortSignalled.exchange(false)) platform::DrainWaker(abortWaker);
    *url = controllerUrl;
    *settings = linkSettings;
    switchPending = false;  // this attempt carries the newest values
  }
  // A stopped link, or an empty URL, makes no attempt and has nothing to report.
  return stopFlag.load() == 0 && !url->empty();
}

int ControllerLink::Attempt() {
  std::string url;
  ControllerLinkSettings settings;
  if (!TakeAttemptValues(&url, &settings)) return kNoAttempt;
  attemptStartedAt = Clock::now();
  // The blocking connect and handshake run without linkMutex: senders find
  // the state Closed meanwhile and return without touching ws. The
  // authentication is queued before the state turns Open, so a sender that
  // sees Open comes after it.
  const int result = ws.OpenUrl(url, settings.origin, protocol::AuthenticationMessage(settings));
  NoteAttemptEnd(result);
  if (result == 0) ConnectionOpened();
  return result;
}

void ControllerLink::ConnectionOpened() {
  connectionUp = true;
  pacer.Opened(Clock::now());
  ForgetAnsweredRequests();
  ReachSeam(Seam::kOpened);
  MutexLock lock(&linkMutex);
  ws.Flush(0);
  probe = ProbeState();
  // Frames that came with the answer to the handshake are dispatched by
  // the next pass, without waiting for the socket.
  framesLeft = true;
  probe.lastFrameAt = Clock::now();
  probe.framesSeen = ws.FramesReceived();
  probe.pongsAtOpen = ws.PongsReceived();
}

void ControllerLink::BeginAttempt(Clock::time_point now) {
  std::string url;
  ControllerLinkSettings settings;
  if (!TakeAttemptValues(&url, &settings)) {
    EndAttempt(kNoAttempt, now);
    return;
  }
  attemptStartedAt = now;
  // Without linkMutex, as in Attempt: the state stays Closed until the end.
  switch (ws.BeginOpen(url, settings.origin, protocol::AuthenticationMessage(settings))) {
    case MiniWebSocket::Opening::kNeedsLookup:
      // A host name: its lookup may block, so it runs on a thread of its own.
      StartAttempt();
      return;
    case MiniWebSocket::Opening::kInProgress:
      opening = true;
      openingDeadline = DeadlineAfter(now, ws.HandshakeTimeoutMs());
      return;
    case MiniWebSocket::Opening::kOpen:
      NoteAttemptEnd(0);
      ConnectionOpened();
      EndAttempt(0, now);
      return;
    case MiniWebSocket::Opening::kFailed:
      NoteAttemptEnd(-1);
      EndAttempt(-1, now);
      return;
  }
}

void ControllerLink::ContinueOpening(bool socketReady, Clock::time_point now) {
  MiniWebSocket::Opening step = MiniWebSocket::Opening::kInProgress;
  if (socketReady) {
    const bool wasConnected = ws.OpeningConnected();
    step = ws.ContinueOpen();
    // The answer gets a time of its own once the connect is made.
    if (step == MiniWebSocket::Opening::kInProgress && !wasConnected && ws.OpeningConnected()) {
      openingDeadline = DeadlineAfter(now, ws.HandshakeTimeoutMs());
    }
  }
  LinkReason forced = LinkReason::kNone;
  if (step == MiniWebSocket::Opening::kInProgress) {
    if (now < openingDeadline) return;
    step = MiniWebSocket::Opening::kFailed;
    forced = LinkReason::kTimeout;
  }
  EndOpening();
  if (step == MiniWebSocket::Opening::kOpen) {
    NoteAttemptEnd(0);
    ConnectionOpened();
    EndAttempt(0, now);
    return;
  }
  NoteAttemptEnd(-1, forced);
  EndAttempt(-1, now);
}

void ControllerLink::EndOpening() {
  opening = false;
  // Closes the socket of an opening that did not end in Open; still Closed,
  // so no sender is touching ws.
  if (ws.GetReadyState() == MiniWebSocket::Closed) ws.Close();
}

ControllerLink::Clock::time_point ControllerLink::DeadlineAfter(Clock::time_point now, int timeoutMs) {
  if (timeoutMs < 0) return Clock::time_point::max();
  return now + std::chrono::milliseconds(timeoutMs);
}

void ControllerLink::ReportStatus(int result) {
  if (!statusCallback) return;
  try {
    statusCallback(result);
  } catch (...) {
    // The status callback contains its own failures; this keeps the worker alive.
  }
}

void ControllerLink::Start(MessageCallback callback, LinkWorker* sharedWorker) {
  ws.ReserveReceiveBuffer(0);
  messageCallback = std::move(callback);
  if (sharedWorker == nullptr) {
    ownWorker = std::make_unique<LinkWorker>();
    sharedWorker = ownWorker.get();
  }
  worker.store(sharedWorker);
  sharedWorker->Add(this);
}

bool ControllerLink::Send(const char* text) {
  if (text == nullptr) return false;
  bool sent = false;
  bool backlog = false;
  {
    MutexLock lock(&linkMutex);
    if (ws.GetReadyState() == MiniWebSocket::Closed) return false;
    ws.SendText(text);
    // A send that failed at the socket has closed the connection: dropped.
    sent = ws.GetReadyState() == MiniWebSocket::Open;
    backlog = ws.PendingSendBytes() != 0;
  }
  // The worker may be asleep on the socket: a loss is its to report at once,
  // and a backlog its to write as soon as the socket takes more.
  if (!sent || backlog) Wake();
  return sent;
}

std::size_t ControllerLink::PendingSendBytesForTest() {
  MutexLock lock(&linkMutex);
  return ws.PendingSendBytes();
}

// A stop's signal that a drain misses (raised between its flag and its
// datagram) is harmless: the stop flag is set first, so no attempt follows.
void ControllerLink::SignalAbort() {
  abortSignalled.store(true);
  platform::SignalWaker(abortWaker);
}

void ControllerLink::Stop() {
  stopFlag.store(1);
  SignalAbort();
  LinkWorker* serving = worker.exchange(nullptr);
  if (serving != nullptr) serving->Remove(this);
  ownWorker.reset();
}

void ControllerLink::Wake() {
  LinkWorker* serving = worker.load();
  if (serving != nullptr) serving->Wake();
}

bool ControllerLink::Reconfigure(const std::string& url, const ControllerLinkSettings& settings) {
  {
    MutexLock lock(&requestMutex);
    if (url == controllerUrl && settings == linkSettings) return false;
    controllerUrl = url;
    linkSettings = settings;
    switchPending = true;
    // An attempt in progress is for the old values: end it too. Signalled
    // under the lock, so that Connect can tell whose signal it finds.
    SignalAbort();
  }
  Wake();
  return true;
}

void ControllerLink::RequestReconnect() {
  {
    MutexLock lock(&requestMutex);
    reconnectSerial = ++requestSerial;
  }
  Wake();
}

void ControllerLink::RequestWakeCheck() {
  {
    MutexLock lock(&requestMutex);
    const Clock::time_point now = Clock::now();
    // The application may report one wake several times.
    if (wakeCheckedOnce && now - lastWakeCheckAt < std::chrono::milliseconds(probeTiming.wakeCoalesceMs)) return;
    wakeCheckedOnce = true;
    lastWakeCheckAt = now;
    wakeCheckSerial = ++requestSerial;
  }
  Wake();
}

ControllerLink::Requests ControllerLink::TakeRequests() {
  MutexLock lock(&requestMutex);
  Requests requests;
  requests.reconnect = reconnectSerial > answeredSerial;
  requests.wakeCheck = wakeCheckSerial > answeredSerial;
  requests.switched = switchPending;
  answeredSerial = requestSerial;
  switchPending = false;
  return requests;
}

void ControllerLink::ForgetAnsweredRequests() {
  // A reconnect or wake check asked for while the link was down, or while
  // this attempt ran, is answered by the new connection. One asked for from
  // now on (the status callback may ask) is not; nor is a switch, unless it
  // came before the attempt read its values.
  MutexLock lock(&requestMutex);
  answeredSerial = requestSerial;
}

void ControllerLink::ReachSeam(Seam seam) const {
  if (seamForTest) seamForTest(seam);
}

void ControllerLink::Log(const std::string& line) {
  if (!logCallback) {
    platform::WriteStandardError("Controller link: " + line + "\n");
    return;
  }
  try {
    logCallback(line);
  } catch (...) {
    // Logging never ends the worker.
  }
}

void ControllerLink::RunEvent(const EventCallback& callback) {
  if (!callback) return;
  try {
    callback();
  } catch (...) {
    // The callback contains its own failures; this keeps the worker alive.
  }
}

ControllerLink::PassWait ControllerLink::Prepare(Clock::time_point now) {
  PassWait wait;
  if (stopFlag.load() != 0) return wait;
  if (opening) {
    if (!SwitchAsked()) return OpeningWait();
    // The opening is for the old values: it ends as a failed attempt, and
    // the switch below starts the next one at once.
    EndOpening();
    NoteAttemptEnd(-1, LinkReason::kSwitched);
    EndAttempt(-1, now);
  }
  if (attempting) {
    // The attempt thread wakes the worker when it ends.
    if (!attemptEnded.load()) return wait;
    FinishAttempt(now);
  }
  const Requests requests = TakeRequests();
  if (ws.GetReadyState() != MiniWebSocket::Closed) {
    if (requests.switched) {
      DropConnection("switching to new connection values", LinkReason::kSwitched);
    } else if (requests.reconnect) {
      DropConnection("reconnect requested", LinkReason::kSwitched);
    } else if (requests.wakeCheck) {
      StartWakeCheck(now);
    }
  }
  // A send that failed (the wake check's ping, or any thread's since the
  // last pass) has closed the connection: reported now, not after a wait.
  if (ws.GetReadyState() != MiniWebSocket::Closed) {
    // While bytes wait, the wait also ends when the socket can take them. A
    // sender that leaves a backlog after this read wakes the worker.
    const Backlog backlog = ReadBacklog();
    ReachSeam(Seam::kBeforeWait);
    wait.serve = true;
    wait.socket = ws.PollHandle();
    wait.event = ws.PollEvent();
    wait.forWrite = backlog.pending;
    // Frames left from the last turn: no sleep before the next.
    wait.deadline = framesLeft ? now : NextCheckAt(backlog);
    wait.framesLeft = framesLeft;
    return wait;
  }
  // Whoever found the loss (a check of the worker, a failed send on any
  // thread), it is reported here, once, before the next attempt, which
  // follows at once.
  if (connectionUp) {
    connectionUp = false;
    const LinkFailure loss = PaceAfterLoss(LossReason(), now);
    {
      MutexLock lock(&failureMutex);
      lastFailure = loss;
    }
    RunEvent(lostCallback);
  }
  if (stopFlag.load() != 0) return wait;
  // Down: every request means "try now".
  const bool asked = requests.reconnect || requests.wakeCheck || requests.switched;
  // Links that failed together retry together: an attempt due within a
  // fortieth of the retry wait (50 ms of 2 s) is made in this pass, so that
  // many unreachable controllers cost one wake-up per round, not one each.
  const auto slack = std::chrono::milliseconds(retryTiming.steps * retryTiming.stepMs / 40);
  if (!asked && now + slack < retryAt) {
    wait.deadline = retryAt;
    return wait;
  }
  BeginAttempt(now);
  if (opening) return OpeningWait();
  // Ended at once (or went to a thread, which wakes the worker): the next
  // pass sees to what follows.
  wait.deadline = now;
  return wait;
}

ControllerLink::PassWait ControllerLink::OpeningWait() const {
  PassWait wait;
  wait.serve = true;
  wait.socket = ws.OpeningSocket();
  wait.forWrite = ws.OpeningWantsWrite();
  wait.deadline = openingDeadline;
  return wait;
}

bool ControllerLink::SwitchAsked() const {
  MutexLock lock(&requestMutex);
  return switchPending;
}

void ControllerLink::StartAttempt() {
  attempting = true;
  attemptEnded.store(false);
  attemptThread = std::thread([this] {
    attemptResult = Attempt();
    attemptEnded.store(true);
    Wake();
  });
}

void ControllerLink::FinishAttempt(Clock::time_point now) {
  attemptThread.join();
  attempting = false;
  EndAttempt(attemptResult, now);
}

void ControllerLink::EndAttempt(int result, Clock::time_point now) {
  // One wait after a failure, which any request (a stop, a switch, a press
  // of the link key, a wake) ends at once.
  retryAt = result == 0 ? now : now + std::chrono::milliseconds(retryTiming.steps * retryTiming.stepMs);
  if (stopFlag.load() != 0 || result == kNoAttempt) return;
  ReportStatus(result);
}

void ControllerLink::AfterWait(bool socketReady, bool takeTurns, Clock::time_point now) {
  if (stopFlag.load() != 0) return;
  if (opening) {
    ContinueOpening(socketReady, now);
    return;
  }
  if (socketReady || framesLeft) PollAndDispatch(takeTurns);
  if (ws.GetReadyState() == MiniWebSocket::Closed) return;
  ReachSeam(Seam::kBeforeChecks);
  CheckProbes(now, ReadBacklog());
}

void ControllerLink::Detach() {
  stopFlag.store(1);
  SignalAbort();
  if (attempting) {
    attemptThread.join();
    attempting = false;
  }
  opening = false;
  MutexLock lock(&linkMutex);
  ws.Close();
  ws.DropRefusedSocket();
}

void ControllerLink::PollAndDispatch(bool takeTurns) NO_THREAD_SAFETY_ANALYSIS {
  MutexLock lock(&linkMutex);
  // One read a turn: a slice holds thousands of reports, far more than a turn.
  ws.Poll(0);
  // The callback runs with linkMutex released so that it may call Send; only
  // this thread touches the receive buffer meanwhile, so the payload stays put.
  const auto dispatch = [this](const uint8_t* payload, int32_t length, int32_t opcode) NO_THREAD_SAFETY_ANALYSIS {
    linkMutex.Unlock();
    try {
      if (messageCallback) messageCallback(payload, length, opcode);
    } catch (...) {
      // A failure inside the callback must not end the worker.
    }
    linkMutex.Lock();
  };
  if (!takeTurns) {
    framesLeft = ws.Dispatch(dispatch, SIZE_MAX);
  } else {
    const Clock::time_point turnEnd = Clock::now() + kTurn;
    do {
      framesLeft = ws.Dispatch(dispatch, kFramesPerStep);
    } while (framesLeft && ws.GetReadyState() != MiniWebSocket::Closed && Clock::now() < turnEnd);
  }
  // The socket may have room again for bytes that waited.
  ws.Flush(0);
}

ControllerLink::Backlog ControllerLink::ReadBacklog() {
  MutexLock lock(&linkMutex);
  Backlog backlog;
  backlog.pending = ws.PendingSendBytes() != 0;
  backlog.since = ws.SendProgressAt();
  return backlog;
}

void ControllerLink::NoteFrames(Clock::time_point now) {
  const uint64_t frames = ws.FramesReceived();
  if (frames == probe.framesSeen) return;
  probe.framesSeen = frames;
  probe.lastFrameAt = now;
  probe.pingOutstanding = false;
}

void ControllerLink::CheckProbes(Clock::time_point now, const Backlog& backlog) {
  if (backlog.pending && now - backlog.since >= std::chrono::milliseconds(probeTiming.sendStallMs)) {
    DropConnection("the controller stopped reading", LinkReason::kSilent);
    return;
  }
  const bool answeredPings = ws.PongsReceived() != probe.pongsAtOpen;
  NoteFrames(now);
  if (probe.wakeCheckOutstanding) {
    // Alive only when it answers pings at all and said something since.
    if (answeredPings && probe.lastFrameAt >= probe.wakeDeadline - std::chrono::milliseconds(probeTiming.wakeAnswerMs)) {
      probe.wakeCheckOutstanding = false;
      Log("wake check: the controller answered");
      RunEvent(aliveCallback);
    } else if (now >= probe.wakeDeadline) {
      probe.wakeCheckOutstanding = false;
      DropConnection(answeredPings ? "wake check: no answer" : "wake check: the controller does not answer pings",
                     LinkReason::kWake);
      return;
    }
  }
  if (probe.pingOutstanding && now >= probe.pingDeadline) {
    probe.pingOutstanding = false;
    // A controller that never answered a ping may simply not implement them;
    // keep-alive still covers a peer that vanished.
    if (answeredPings) {
      DropConnection("idle probe: no answer", LinkReason::kSilent);
      return;
    }
    probe.lastFrameAt = now;
  }
  if (!probe.pingOutstanding && now - probe.lastFrameAt >= std::chrono::milliseconds(probeTiming.idleMs)) {
    SendPing(kIdlePing);
    probe.pingOutstanding = true;
    probe.pingDeadline = now + std::chrono::milliseconds(probeTiming.answerMs);
  }
}

void ControllerLink::StartWakeCheck(Clock::time_point now) {
  SendPing(kWakePing);
  probe.wakeCheckOutstanding = true;
  probe.wakeDeadline = now + std::chrono::milliseconds(probeTiming.wakeAnswerMs);
}

void ControllerLink::SendPing(const char* payload) {
  MutexLock lock(&linkMutex);
  ws.SendFrame(websocket::kPing, reinterpret_cast<const uint8_t*>(payload), std::char_traits<char>::length(payload));
}

ControllerLink::Clock::time_point ControllerLink::NextCheckAt(const Backlog& backlog) const {
  Clock::time_point next = probe.lastFrameAt + std::chrono::milliseconds(probeTiming.idleMs);
  // Idle pings of links that fell silent within the same second go out in
  // one wake-up: the deadline is rounded up to a whole second.
  if (probeTiming.idleMs >= 1000) next = std::chrono::ceil<std::chrono::seconds>(next);
  if (probe.pingOutstanding) next = probe.pingDeadline;
  if (probe.wakeCheckOutstanding) next = std::min(next, probe.wakeDeadline);
  if (backlog.pending) next = std::min(next, backlog.since + std::chrono::milliseconds(probeTiming.sendStallMs));
  return next;
}

void ControllerLink::NoteAttemptEnd(int result, LinkReason forced) {
  const int64_t tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attemptStartedAt).count();
  LinkFailure failure;
  if (result == -1) {
    if (forced != LinkReason::kNone) {
      failure = LinkFailure{forced, 0};
    } else if (SwitchAsked() || stopFlag.load() != 0) {
      failure = LinkFailure{LinkReason::kSwitched, 0};
    } else {
      // The opening is over and the state is Closed: no other thread touches ws.
      failure = ws.Failure();
      if (failure.reason == LinkReason::kNone) failure.reason = LinkReason::kUnreachable;
    }
  }
  MutexLock lock(&failureMutex);
  lastAttemptMs = tookMs;
  if (result == -1) lastFailure = failure;
}

LinkFailure ControllerLink::PaceAfterLoss(LinkFailure loss, Clock::time_point now) {
  // A connection the plugin ended itself (new values, a reconnect asked for,
  // a controller that stopped answering its checks) is followed at once,
  // whatever its length: only the controller's ends are paced.
  const bool endedByUs = loss.reason == LinkReason::kSwitched || loss.reason == LinkReason::kSilent ||
                         loss.reason == LinkReason::kWake;
  if (endedByUs) {
    pacer.EndedByUs();
    retryAt = now;
    return loss;
  }
  const auto retryWait = std::chrono::milliseconds(retryTiming.steps * retryTiming.stepMs);
  retryAt = now + pacer.Ended(now, retryWait);
  if (!pacer.EndsEveryConnection()) return loss;
  // The close code stays: it often says why (1008, a refused log-in).
  return LinkFailure{LinkReason::kEndsEveryConnection, loss.reason == LinkReason::kClosed ? loss.detail : 0};
}

LinkFailure ControllerLink::LossReason() {
  if (dropReason != LinkReason::kNone) {
    const LinkFailure failure{dropReason, 0};
    dropReason = LinkReason::kNone;
    return failure;
  }
  MutexLock lock(&linkMutex);
  LinkFailure failure = ws.Failure();
  if (failure.reason == LinkReason::kNone) failure.reason = LinkReason::kReset;
  return failure;
}

void ControllerLink::DropConnection(const char* text, LinkReason reason) {
  dropReason = reason;
  Log(std::string("closing the connection: ") + text);
  MutexLock lock(&linkMutex);
  ws.Close();
  // The worker's next pass reports the loss.
}

}  // namespace zq
