#pragma once
// HostOutbox: the one writer of the host connection (the Stream Deck
// application). Any thread posts finished message texts; the outbox frames
// each at once into one contiguous buffer of WebSocket frames, and the event
// loop thread writes that buffer with a single write while the next one
// fills. A text posted outside a batch is handed over at once; texts posted
// while a Batch is open on the posting thread are framed without the lock and
// handed over together when the outermost Batch on that thread closes. Either way the event loop is
// woken at most once per hand-over, so the messages one event produces leave
// together instead of one write and one cross-thread wake-up each. Texts of
// one thread keep their order; a batch enters the queue as one piece.
//
// Batches of different threads enter the queue in the order in which they
// close. Where those threads decide what to post under a lock of their own,
// the batch must close before that lock is released, or the host may see the
// decisions in another order than they were made: LockedBatch takes the lock
// and opens the batch inside it.
//
// One hop: when Open is given a socket of its own (a duplicate of the
// connection's), the thread that hands frames over writes them itself, with
// one non-blocking send under the outbox's lock, as long as nothing is queued
// or in flight; a relayed report then reaches the host without waking the
// event loop. Whatever the socket does not take at once is queued, and the
// event loop's writer drains the queue in order; direct sends resume once it
// is empty. The duplicate belongs to the outbox and is closed, under the
// lock, by Close or the next Open: no send can reach a socket that was
// closed, nor another connection that later gets the same number.
//
// Memory stays bounded: a producer that may block (a plugin's worker that
// relays a peer's reports) calls WaitForRoom before each event, and buffers that a burst grew
// are released once written.
//
// Threads: Post, Batch, Open, Close and WaitForRoom from any thread (see
// WaitForRoom for its rule); the scheduler's tasks and the writer's
// completion run on the event loop thread. `mutex` is a leaf lock: nothing
// else is locked while it is held, and no callback runs under it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Platform.h"

namespace zq {

class HostOutbox {
 public:
  // Runs a task on the event loop thread (asio::post in the product).
  using Scheduler = std::function<void(std::function<void()> task)>;
  // Starts writing bytes on the event loop thread; calls done on that thread
  // once they are written (ok) or the write failed. bytes stays untouched
  // until then.
  using Writer = std::function<void(const std::string& bytes, std::function<void(bool ok)> done)>;

  // Frames waiting beyond this make WaitForRoom wait.
  static constexpr std::size_t kRoomBytes = 256 * 1024;

  class Batch {
   public:
    explicit Batch(HostOutbox& outbox);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    HostOutbox& outbox;
  };

  // While one lives, the texts this thread posts to its open batch go in at
  // a place marked before (BatchEnd), in order, instead of at the end: for
  // texts decided after work that must not wait for them, which the host
  // must still see where they were decided.
  class InsertAt {
   public:
    InsertAt(HostOutbox& outbox, std::size_t place);
    ~InsertAt();
    InsertAt(const InsertAt&) = delete;
    InsertAt& operator=(const InsertAt&) = delete;
  };

  // A lock held for one decision, and the batch of what it posts, handed over
  // before the lock is released. Once released, a thread that asked to be
  // woken for the lock (WakeOnLockRelease) is.
  class SCOPED_CAPABILITY LockedBatch {
   public:
    LockedBatch(HostOutbox& outbox, Mutex* mu) ACQUIRE(mu) NO_THREAD_SAFETY_ANALYSIS
        : released(outbox), lock(mu), batch(outbox) {}
    ~LockedBatch() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
    LockedBatch(const LockedBatch&) = delete;
    LockedBatch& operator=(const LockedBatch&) = delete;

   private:
    struct Released {
      explicit Released(HostOutbox& outbox) : outbox(outbox) {}
      ~Released() { outbox.LockReleased(); }
      HostOutbox& outbox;
    };
    Released released;  // declared first, so told after the lock is released
    MutexLock lock;     // released after the batch closes
    Batch batch;
  };

  // The host event loop does not wait for the lock of the LockedBatches (it
  // must go on reading the host; see ESDConnectionManager): when it finds
  // the lock taken, it asks to be woken, and the next LockedBatch to release
  // the lock calls the hook once, on its own thread. The hook is set before
  // any thread takes such a lock, and never changed.
  void SetLockReleaseHook(std::function<void()> hook) { lockReleaseHook = std::move(hook); }
  void WakeOnLockRelease() { lockWanted.store(true); }

  HostOutbox();
  ~HostOutbox();
  HostOutbox(const HostOutbox&) = delete;
  HostOutbox& operator=(const HostOutbox&) = delete;

  // From Open until Close, posted texts are written; before and after, they
  // are dropped (the connection is not open). firstTexts open the connection:
  // they are queued before anything any thread posts from then on, including
  // a batch that was filled before Open and closes after it.
  // directSocket (kInvalidSocket: none) is the outbox's own handle of the
  // connection, non-blocking; the outbox closes it.
  void Open(Scheduler schedule, Writer write, const std::vector<std::string>& firstTexts = {},
            platform::SocketHandle directSocket = platform::kInvalidSocket) EXCLUDES(mutex);
  void Close() EXCLUDES(mutex);
  void Post(const std::string& text) EXCLUDES(mutex);
  // The same; a text of megabytes that opens this thread's batch is framed
  // in its own string instead of copied.
  void Post(std::string&& text) EXCLUDES(mutex);
  // Posts the text that compose(out, arg) appends to an empty string, built
  // in a buffer the thread keeps: no string of its own per text, for texts
  // that go out by the hundred (one report can set every key).
  using Composer = void (*)(std::string& out, const void* arg);
  void PostComposed(Composer compose, const void* arg) EXCLUDES(mutex);
  // A pong for a ping of the host.
  void PostPong(const std::string& payload) EXCLUDES(mutex);
  // Waits while more than kRoomBytes are queued and the outbox is open.
  // REQUIRES: not the event loop thread, and no lock held that the event
  // loop thread may take.
  void WaitForRoom() EXCLUDES(mutex);

  // From now on WaitForRoom returns at once (the waiting thread is being
  // stopped).
  void ReleaseWaiters() EXCLUDES(mutex);

  // Between HoldWrites and LetWritesGo on a thread, that thread's batches
  // still enter the queue when they close (their order is kept), but it
  // writes them only when it lets go, or once kHeldBytes are waiting: a
  // worker that relays a read of many reports writes them with one send.
  // Another thread's hand-over writes what is queued meanwhile, in order.
  static constexpr std::size_t kHeldBytes = 64 * 1024;
  static void HoldWrites();
  void LetWritesGo() EXCLUDES(mutex);

  // Runs hook(arg) on this thread before the next text that this thread
  // posts goes in (not one that InsertAt places), then forgets it; null
  // forgets it at once. For texts held back that must come before any text
  // decided after them.
  static void BeforeNextPostOnThisThread(void (*hook)(void* arg), void* arg);

  // Where this thread's open batch of this outbox ends now; kNoBatch when
  // none is open.
  static constexpr std::size_t kNoBatch = static_cast<std::size_t>(-1);
  std::size_t BatchEnd() const;

  // Bytes framed and not yet written (for tests).
  std::size_t QueuedBytesForTest() EXCLUDES(mutex);
  // Called on the posting thread when an outermost batch is about to hand
  // its frames over; null: none. The function must outlive every batch.
  void SetHandOverSeamForTest(const std::function<void()>* seam) { handOverSeamForTest.store(seam); }

 private:
  void LockReleased() {
    // A plain load first: a release nobody waits for costs no write.
    if (lockWanted.load() && lockWanted.exchange(false) && lockReleaseHook) lockReleaseHook();
  }
  void PostFrame(int opcode, const std::string& payload) EXCLUDES(mutex);
  // Queues a frame outside any batch and hands it over.
  void PostUnbatched(int opcode, const std::string& payload) EXCLUDES(mutex);
  // May take frames over (then leaves it empty).
  void Append(std::string& frames) EXCLUDES(mutex);
  void HandOver() EXCLUDES(mutex);
  void WriteNext() EXCLUDES(mutex);
  void Written(bool ok) EXCLUDES(mutex);
  // Sends what is pending on the direct socket. True when nothing is left to
  // hand to the event loop (all sent, or the connection failed and closed).
  bool SendPendingDirectly() REQUIRES(mutex);
  void ReleaseDirectSocket() REQUIRES(mutex);

  Mutex mutex;
  CondVar roomMade;  // signalled when queued bytes were written, or on Close
  bool open GUARDED_BY(mutex) = false;
  // A write task is queued on the event loop or a write is in flight.
  bool flushQueued GUARDED_BY(mutex) = false;
  bool writing GUARDED_BY(mutex) = false;
  bool waitersReleased GUARDED_BY(mutex) = false;
  std::string pending GUARDED_BY(mutex);   // frames not yet handed to the writer
  std::string inFlight GUARDED_BY(mutex);  // frames the writer is writing
  platform::SocketHandle directSocket GUARDED_BY(mutex) = platform::kInvalidSocket;
  uint64_t rngState GUARDED_BY(mutex);
  // What Open was given. Shared and never changed once made, so that a
  // hand-over takes a reference under the lock and calls it outside, without
  // copying the functions each time.
  struct Connection {
    Scheduler schedule;
    Writer write;
  };
  std::shared_ptr<const Connection> connection GUARDED_BY(mutex);
  std::atomic<const std::function<void()>*> handOverSeamForTest{nullptr};
  std::function<void()> lockReleaseHook;  // set before the threads start; read-only after
  std::atomic<bool> lockWanted{false};
};

}  // namespace zq
