#include "bridge/HostLoopClock.h"

#include <chrono>

#include <asio/steady_timer.hpp>

namespace zq {

int64_t HostLoopClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool HostLoopClock::RunAfter(int64_t delayMs, std::function<void()> task) {
  std::shared_ptr<asio::io_context> context = loop ? loop() : nullptr;
  if (!context) return false;
  auto timer = std::make_shared<asio::steady_timer>(*context, std::chrono::milliseconds(delayMs));
  // The timer keeps itself alive through its own handler. A loop that stops
  // first destroys the handler unrun.
  timer->async_wait([this, timer, task = std::move(task)](const asio::error_code& error) {
    if (error) return;
    guard(task);
  });
  return true;
}

}  // namespace zq
