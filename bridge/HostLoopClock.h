#pragma once
// HostLoopClock: the dials' clock in the product. Time is the steady clock,
// the clock of the host events' stamps (ESDBasePlugin::HostEvent::stampMs),
// so that a time taken from an event and one read here compare; a task
// waits on an asio timer of the host event loop and then runs on the event
// loop thread inside the guard the owner gives (which runs it with the lock
// the dials live under, an outbox batch open, after the host events read
// before the timer fired).
//
// Threads: RunAfter only on the host event loop thread (the dials call it
// while handling a host event or a timer of their own); NowMs from any.

#include <functional>
#include <memory>

#include <asio/io_context.hpp>

#include "bridge/DialClock.h"

namespace zq {

class HostLoopClock : public DialClock {
 public:
  // The host event loop, or null when it is not running.
  using LoopSource = std::function<std::shared_ptr<asio::io_context>()>;
  // Runs a task as the dials expect: with their lock held.
  using Guard = std::function<void(const std::function<void()>& task)>;

  HostLoopClock(LoopSource loop, Guard guard) : loop(std::move(loop)), guard(std::move(guard)) {}

  int64_t NowMs() override;
  bool RunAfter(int64_t delayMs, std::function<void()> task) override;

 private:
  LoopSource loop;
  Guard guard;
};

}  // namespace zq
