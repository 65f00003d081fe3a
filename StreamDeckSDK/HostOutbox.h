#pragma once
// HostOutbox: the queue between the threads that send to the Stream Deck
// application and the host event loop, which alone writes to the connection.
// A text posted outside a batch is handed over at once; texts posted while a
// Batch is open on the posting thread are handed over together when the
// outermost Batch on that thread closes. Either way the event loop is woken
// once per hand-over and writes everything pending in one go, so the
// messages one event produces leave together instead of one write and one
// cross-thread wake-up each. Texts keep the order in which they were posted.
//
// Threads: Post, Batch, Open and Close from any thread; the writer runs on the
// event loop thread (the scheduler's thread). `mutex` is a leaf lock: nothing
// else is locked while it is held, and neither callback runs under it.

#include <functional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace zq {

class HostOutbox {
 public:
  // Runs a task on the event loop thread (asio::post in the product).
  using Scheduler = std::function<void(std::function<void()> task)>;
  // Writes the texts, in order, on the event loop thread.
  using Writer = std::function<void(const std::vector<std::string>& texts)>;

  class Batch {
   public:
    explicit Batch(HostOutbox& outbox);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    HostOutbox& outbox;
  };

  // From Open until Close, posted texts are written; before and after, they
  // are dropped (the connection is not open).
  void Open(Scheduler schedule, Writer write) EXCLUDES(mutex);
  void Close() EXCLUDES(mutex);
  void Post(std::string text) EXCLUDES(mutex);

 private:
  void HandOver() EXCLUDES(mutex);
  void Flush() EXCLUDES(mutex);

  Mutex mutex;
  bool open GUARDED_BY(mutex) = false;
  // A flush is queued on the event loop and has not yet taken `pending`.
  bool flushQueued GUARDED_BY(mutex) = false;
  std::vector<std::string> pending GUARDED_BY(mutex);
  Scheduler schedule GUARDED_BY(mutex);
  Writer write GUARDED_BY(mutex);
};

}  // namespace zq
