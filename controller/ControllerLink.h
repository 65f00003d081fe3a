#pragma once
// ControllerLink keeps the plugin connected to a Zentriq controller: it
// connects and authenticates, is served by a worker thread that sleeps until
// the socket has data or someone asks it for something, dispatches received
// messages, reconnects at once after a lost connection and every 2 s while
// the controller cannot be reached, and offers one Send that any thread may
// call. While a connection is up and silent it checks it: a ping after 5 s
// without a frame, and a connection that stops answering is replaced.
// The authentication is the first frame of every connection. A loss found by
// anyone (a send that failed on any thread, a check of the worker's) is
// reported through the lost callback before the next attempt. Bytes the
// socket did not take at once are written by the worker as soon as it can;
// a controller that takes none of them for a while is a lost connection.
//
// Threads: the owner's thread calls Connect once before Start; afterwards the
// link runs on a LinkWorker, given to Start (one for all of the plugin's
// links) or made for this link alone: the worker's passes and callbacks are
// this link's "worker" below. Each later attempt is made by the worker
// itself, without blocking: it waits on the connecting socket beside the
// other links, so that a controller that hangs in its handshake holds back
// no other. Only a host name, whose lookup may block, is attempted on a
// short-lived thread, which the worker joins before it reports the result. Send,
// Reconfigure, RequestReconnect, RequestWakeCheck, GetUrl and Stop may be
// called from any thread, also from inside the callbacks (except Stop).
// Callbacks are never called with a link lock held.
//
// Locks: a caller may hold its own locks (the bridge mutex) while Send takes
// linkMutex or a request takes requestMutex. linkMutex and requestMutex are
// never held together, and neither is held while anything else is locked.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "controller/ControllerLinkSettings.h"
#include "controller/LinkWorker.h"
#include "controller/MiniWebSocket.h"
#include "controller/ReconnectPacer.h"
#include "platform/Mutex.h"

namespace zq {

class ControllerLink {
 public:
  using MessageCallback = MiniWebSocket::MessageCallback;
  // 0: connected and authentication sent; -1: the attempt failed.
  using StatusCallback = std::function<void(int32_t status)>;
  // Events without arguments: a connection that was open has ended; a wake
  // check found the connection alive.
  using EventCallback = std::function<void()>;

  // Timing of the wait after a failed attempt (steps × stepMs, one wait that
  // a request ends early); tests shorten it.
  struct RetryTiming {
    int steps = 20;
    int stepMs = 100;
  };

  // Timing of the checks of an open connection; tests shorten it.
  struct ProbeTiming {
    int idleMs = 5000;         // silence before a ping
    int answerMs = 5000;       // how long a ping may go unanswered
    int wakeAnswerMs = 2000;   // how long the ping of a wake check may go unanswered
    int wakeCoalesceMs = 5000; // wake events this close to the last check are that check
    int sendStallMs = 5000;    // how long queued bytes may wait for a controller that reads nothing
  };

  // Points where a test can stop the worker (or the connecting thread) to
  // open a race window deterministically.
  enum class Seam {
    kOpened,        // a connection is open, before its authentication is flushed
    kBeforeWait,    // the worker is about to sleep on an open connection
    kBeforeChecks,  // the worker is about to run the checks of an open connection
  };

  // TCP keep-alive on the controller socket: probes after 5 s of silence,
  // then every 1 s, and the connection fails after 5 unanswered ones.
  static constexpr int kKeepAliveIdleSeconds = 5;
  static constexpr int kKeepAliveIntervalSeconds = 1;
  static constexpr int kKeepAliveProbes = 5;

  // Every look-up and connect of the link goes through env, which outlives it.
  explicit ControllerLink(LinkEnv& env = SystemLinkEnv());
  ~ControllerLink();  // stops and joins a running worker, then closes the socket
  ControllerLink(const ControllerLink&) = delete;
  ControllerLink& operator=(const ControllerLink&) = delete;

  // Configuration; call before Connect/Start.
  void SetUrl(const std::string& url) EXCLUDES(requestMutex);
  void SetSettings(const ControllerLinkSettings& settings) EXCLUDES(requestMutex);
  void SetStatusCallback(StatusCallback callback) { statusCallback = std::move(callback); }
  void SetLostCallback(EventCallback callback) { lostCallback = std::move(callback); }
  void SetAliveCallback(EventCallback callback) { aliveCallback = std::move(callback); }
  // One line per failed check and per wake check with its result (on the
  // worker); without a callback the lines go to standard error.
  void SetLogCallback(std::function<void(const std::string& line)> callback) { logCallback = std::move(callback); }
  void SetRetryTiming(RetryTiming timing) { retryTiming = timing; }
  void SetProbeTiming(ProbeTiming timing) { probeTiming = timing; }
  void SetHandshakeTimeout(int timeoutMs) { ws.SetHandshakeTimeout(timeoutMs); }
  // Called at each Seam on the thread that reaches it; set before Connect.
  void SetSeamForTest(std::function<void(Seam)> seam) { seamForTest = std::move(seam); }
  std::size_t PendingSendBytesForTest() EXCLUDES(linkMutex);

  int Connect() EXCLUDES(linkMutex, requestMutex);
  // Starts serving the link on worker, or on a worker of its own when null
  // (which throws std::system_error when no thread can be made).
  void Start(MessageCallback callback, LinkWorker* worker = nullptr);
  // True when the text was handed to the open socket; false when the link is
  // down (the text is dropped, never kept for later) or text is null.
  bool Send(const char* text) EXCLUDES(linkMutex);
  // Asks the worker to stop serving the link and waits until it has (it
  // closes the socket). Returns at once, also during a connection attempt.
  void Stop();

  // Switches the link to new connection values. False, and nothing happens,
  // when they equal the ones in use (or already asked for); otherwise the
  // worker ends the connection, the attempt in progress or the wait, and
  // connects to the new values at once.
  bool Reconfigure(const std::string& url, const ControllerLinkSettings& settings) EXCLUDES(requestMutex);
  // While the link is down, the next attempt starts at once; while it is up,
  // the connection is closed and a new one made at once.
  void RequestReconnect() EXCLUDES(requestMutex);
  // After the computer woke: while up, ping and wait briefly for an answer;
  // a connection that gives none (or never answered a ping) is replaced, one
  // that does is reported alive. While down, the next attempt starts at once.
  // Wake events close to the last check are that check.
  void RequestWakeCheck() EXCLUDES(requestMutex);
  std::string GetUrl() const EXCLUDES(requestMutex);

  MiniWebSocket::ReadyState GetReadyState() const { return ws.GetReadyState(); }

  // Why the latest attempt failed or the latest connection ended, and how
  // long the latest attempt took (ms). Read by the status and lost callbacks
  // during their call (the thread that calls them wrote these just before).
  LinkFailure LastFailure() const EXCLUDES(failureMutex) {
    MutexLock lock(&failureMutex);
    return lastFailure;
  }
  int64_t LastAttemptMs() const EXCLUDES(failureMutex) {
    MutexLock lock(&failureMutex);
    return lastAttemptMs;
  }

  // stopFlag is public so that start-up can request the stop as it always has.
  // Atomic: the worker reads it while another thread sets it.
  std::atomic<int32_t> stopFlag{0};

 private:
  using Clock = std::chrono::steady_clock;

  // What other threads asked the worker for, taken by it in one go.
  struct Requests {
    bool reconnect = false;
    bool wakeCheck = false;
    bool switched = false;
  };

  // What the socket has not taken yet; read under linkMutex once per pass.
  struct Backlog {
    bool pending = false;
    Clock::time_point since;  // when the socket last took bytes
  };

  // State of the checks of the open connection (worker only).
  struct ProbeState {
    Clock::time_point lastFrameAt;
    uint64_t framesSeen = 0;
    uint64_t pongsAtOpen = 0;
    bool pingOutstanding = false;
    Clock::time_point pingDeadline;
    bool wakeCheckOutstanding = false;
    Clock::time_point wakeDeadline;
  };

  friend class LinkWorker;
  // What the worker waits for on this link's behalf until the next pass:
  // its socket (when serve) and a time.
  struct PassWait {
    bool serve = false;
    platform::SocketHandle socket = platform::kInvalidSocket;
    platform::SocketEvent* event = nullptr;
    bool forWrite = false;
    Clock::time_point deadline = Clock::time_point::max();
    // Frames are left from the link's last turn: served after the others.
    bool framesLeft = false;
  };
  // The worker's pass before its wait: requests, the loss report, attempts.
  PassWait Prepare(Clock::time_point now) EXCLUDES(linkMutex, requestMutex);
  // The pass after the wait of a link that Prepare served: reading,
  // dispatching (a turn of about kTurn when takeTurns: the worker serves
  // other links too) and the checks.
  void AfterWait(bool socketReady, bool takeTurns, Clock::time_point now) EXCLUDES(linkMutex);
  // The worker stops serving the link: the attempt is joined, the socket closed.
  void Detach() EXCLUDES(linkMutex);
  // An attempt without its status report: Connect, and the attempt threads.
  // 0, -1, or kNoAttempt (stopped, or no URL: nothing to report).
  static constexpr int kNoAttempt = -2;
  int Attempt() EXCLUDES(linkMutex, requestMutex);
  // The values of the next attempt; false when none is to be made.
  bool TakeAttemptValues(std::string* url, ControllerLinkSettings* settings) EXCLUDES(requestMutex);
  // A connection has just opened: its checks start and its first frame goes.
  void ConnectionOpened() EXCLUDES(linkMutex, requestMutex);
  // The worker's own attempt: a non-blocking opening that it waits on beside
  // the other links (an attempt thread only for a host name to look up).
  void BeginAttempt(Clock::time_point now) EXCLUDES(linkMutex, requestMutex);
  void ContinueOpening(bool socketReady, Clock::time_point now) EXCLUDES(linkMutex, requestMutex);
  // The opening is over: its socket is closed unless it ended in Open.
  void EndOpening();
  PassWait OpeningWait() const;
  void EndAttempt(int result, Clock::time_point now);
  bool SwitchAsked() const EXCLUDES(requestMutex);
  static Clock::time_point DeadlineAfter(Clock::time_point now, int timeoutMs);
  void ReportStatus(int result);
  void StartAttempt();
  void FinishAttempt(Clock::time_point now);
  Requests TakeRequests() EXCLUDES(requestMutex);
  // The connection just opened answers every reconnect and wake check asked
  // for until now; later ones stay for the worker.
  void ForgetAnsweredRequests() EXCLUDES(requestMutex);
  // Reads what the socket holds and dispatches its frames: all of them, or
  // when takeTurns until the turn's time is up.
  void PollAndDispatch(bool takeTurns) EXCLUDES(linkMutex);
  Backlog ReadBacklog() EXCLUDES(linkMutex);
  void NoteFrames(Clock::time_point now);
  void CheckProbes(Clock::time_point now, const Backlog& backlog) EXCLUDES(linkMutex);
  void StartWakeCheck(Clock::time_point now) EXCLUDES(linkMutex);
  void SendPing(const char* payload) EXCLUDES(linkMutex);
  Clock::time_point NextCheckAt(const Backlog& backlog) const;
  void ReachSeam(Seam seam) const;
  void DropConnection(const char* text, LinkReason reason) EXCLUDES(linkMutex);
  // Records the end of an attempt: its time, and for a failed one (-1) its
  // reason (forced, when the link itself gave up on it; else what the socket
  // saw, or a switch that ended it).
  void NoteAttemptEnd(int result, LinkReason forced = LinkReason::kNone) EXCLUDES(requestMutex);
  // Why the connection that was up has ended.
  LinkFailure LossReason() EXCLUDES(linkMutex);
  // Sets when the next attempt comes after that loss (ReconnectPacer), and
  // returns the loss as it is reported: a controller that ends every
  // connection is told as such.
  LinkFailure PaceAfterLoss(LinkFailure loss, Clock::time_point now);
  void Wake();
  void RunEvent(const EventCallback& callback);
  void Log(const std::string& line);

  // The worker that serves the link (set by Start, read by requests on any
  // thread: atomic), and the one made for this link alone when none was given.
  std::atomic<LinkWorker*> worker{nullptr};
  std::unique_ptr<LinkWorker> ownWorker;
  Mutex linkMutex;
  // Guarded by linkMutex, except as MiniWebSocket's own contract allows: the
  // worker alone runs OpenUrl (while Closed, when no one else touches it) and
  // its waits, and GetReadyState is atomic.
  MiniWebSocket ws;

  // The connection values and the requests of other threads.
  mutable Mutex requestMutex;
  std::string controllerUrl GUARDED_BY(requestMutex);
  ControllerLinkSettings linkSettings GUARDED_BY(requestMutex);
  bool switchPending GUARDED_BY(requestMutex) = false;
  // Reconnects and wake checks are numbered as they are asked for; one is
  // pending while its number is above answeredSerial. A new connection
  // answers those asked for before it opened, and only those.
  uint64_t requestSerial GUARDED_BY(requestMutex) = 0;
  uint64_t reconnectSerial GUARDED_BY(requestMutex) = 0;
  uint64_t wakeCheckSerial GUARDED_BY(requestMutex) = 0;
  uint64_t answeredSerial GUARDED_BY(requestMutex) = 0;
  bool wakeCheckedOnce GUARDED_BY(requestMutex) = false;
  Clock::time_point lastWakeCheckAt GUARDED_BY(requestMutex);

  // Any request wakes the worker; only a stop or a switch also ends a
  // connection attempt in progress, through this waker (a reconnect or wake
  // check that meets an attempt is answered by that attempt).
  platform::Waker abortWaker;
  // Set before every signal of abortWaker, cleared by the drain that takes
  // it: an attempt drains the waker only when a signal may wait there. An
  // empty waker's drain is three calls into the system, and under Windows
  // each is a trip through the system's server, every 2 s for each
  // controller that is away.
  std::atomic<bool> abortSignalled{false};
  void SignalAbort();

  ProbeState probe;  // worker only
  // The attempt in progress (worker only, but for the attempt thread's own
  // result): the thread, its result, and whether it has ended (atomic: set
  // by the attempt thread, read by the worker).
  bool attempting = false;
  std::thread attemptThread;
  int attemptResult = -1;
  std::atomic<bool> attemptEnded{false};
  // The worker's own opening in progress, and when it is given up (worker only).
  bool opening = false;
  Clock::time_point openingDeadline;
  // When the next attempt is due while the link is down (worker only).
  Clock::time_point retryAt;
  // While a worker serves several links, the frames a pass reads are
  // dispatched a turn at a time, so that a controller that floods the plugin
  // holds back no other link's reports for long (alone, a link takes all it
  // read: every pass costs a wait, dear under wine). A turn is a time, not a
  // number of frames: a pass costs a wait over every link and a write to the
  // host, which under wine is several round trips through its server, and a
  // turn of 4 reports left a flood of one controller among 16 at a twentieth
  // of its speed alone, its backlog growing while another link's report
  // waited passes for its turn. kTurn (some 10-25 reports) makes a pass's own
  // cost small beside its turn and keeps another link's report within one
  // turn of its arrival, since a pass serves links with frames left last
  // (LinkWorker). The clock is read every kFramesPerStep frames. Frames left
  // for the next turn (worker only).
  static constexpr std::chrono::microseconds kTurn{100};
  static constexpr std::size_t kFramesPerStep = 4;
  bool framesLeft = false;
  // A connection was open and its loss is not reported yet (the thread that
  // connects: the owner's for the first Connect, then the worker or an
  // attempt thread, which the worker joins before it reads this).
  bool connectionUp = false;
  // What the status and lost callbacks read (see LastFailure): written by
  // the thread that makes the attempt or reports the loss, before it calls
  // them. A leaf lock, so that a reader on another thread (a test driving
  // the callbacks by hand) sees whole values.
  mutable Mutex failureMutex;
  LinkFailure lastFailure GUARDED_BY(failureMutex);
  int64_t lastAttemptMs GUARDED_BY(failureMutex) = 0;
  Clock::time_point attemptStartedAt;
  // Why the worker itself closed the connection (worker only).
  LinkReason dropReason = LinkReason::kNone;
  // When to try again after a connection ends (the thread that connects,
  // as connectionUp).
  ReconnectPacer pacer;
  std::function<void(Seam)> seamForTest;
  MessageCallback messageCallback;
  StatusCallback statusCallback;
  EventCallback lostCallback;
  EventCallback aliveCallback;
  std::function<void(const std::string& line)> logCallback;
  RetryTiming retryTiming;
  ProbeTiming probeTiming;
};

}  // namespace zq
