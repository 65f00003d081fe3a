#pragma once
// DialClock: the time source and one-shot timer the dials use to pace what
// they send. The product's clock reads the steady clock and runs its tasks on
// the host event loop (an asio timer); tests use a fake clock that moves only
// when told to, so rate limits are checked without sockets or sleeps.
//
// What happens in answer to a host event is timed by the event's stamp
// (when its frame was read), which is a time of this clock; what happens in
// a task, by NowMs. A delay is counted from NowMs: a caller that wants a
// task at a time counted from a stamp asks for that time minus NowMs (0 or
// less: at once).
//
// Threads: the dials call it with their owner's lock held (the plugin's
// lock, which the bridge shares). A task runs later on the host event loop thread,
// and the clock takes the same lock around it, so a task sees the dials as
// any other call does.

#include <cstdint>
#include <functional>

namespace zq {

class DialClock {
 public:
  virtual ~DialClock() = default;
  // Milliseconds on a clock that never goes back.
  virtual int64_t NowMs() = 0;
  // Runs task once, about delayMs from now. False when there is no loop to
  // run it on (the host connection is not running): the task never runs and
  // the caller does its work at once instead.
  virtual bool RunAfter(int64_t delayMs, std::function<void()> task) = 0;
};

}  // namespace zq
