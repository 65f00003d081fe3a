#pragma once
// A clock for the unit tests of what runs on the dials' clock (the dials'
// pacing, the keys' guards): time moves only when the test says so, and the
// tasks that fall due run in time order, on the test's thread. Stall moves
// time as a busy plugin does: the tasks that fall due meanwhile wait, as
// they wait in the plugin behind the host events read before them, and run
// at the next Advance.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "bridge/DialClock.h"

namespace zq::testing {

class FakeDialClock : public DialClock {
 public:
  int64_t NowMs() override { return now; }
  bool RunAfter(int64_t delayMs, std::function<void()> task) override {
    tasks.emplace(now + delayMs, std::move(task));
    return true;
  }
  void Advance(int64_t ms) {
    int64_t until = now + ms;
    while (!tasks.empty() && tasks.begin()->first <= until) {
      auto next = tasks.begin();
      if (next->first > now) now = next->first;  // a task overdue after a stall runs now
      std::function<void()> task = std::move(next->second);
      tasks.erase(next);
      task();
    }
    now = until;
  }
  void Stall(int64_t ms) { now += ms; }

  int64_t now = 1000;
  std::multimap<int64_t, std::function<void()>> tasks;
};

}  // namespace zq::testing
