#pragma once
// ReconnectPacer decides how long a controller link waits before its next
// attempt once a connection has ended, from how long that connection lasted.
// A connection that lasted is followed by a new attempt at once (the
// controller restarted, the network blinked). One that ended less than kShort
// after its handshake counts as a failed attempt, so the next one waits the
// retry wait: a controller that refuses the log-in by closing, or a proxy in
// front of a stopped server, would otherwise be reconnected as fast as it
// closes. After kShortsBeforeBackoff such connections in a row, each further
// one doubles the wait, up to kMaxWait; then the controller "ends every
// connection". One connection that lasts kSettled or more ends the row.
// Connections the plugin itself ended (new settings, a reconnect it was asked
// for) are not the controller's doing and count for nothing.
//
// Threads: owned by one ControllerLink and used only on its worker thread.

#include <chrono>

namespace zq {

class ReconnectPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::milliseconds;

  static constexpr Milliseconds kShort{2000};
  static constexpr Milliseconds kSettled{10000};
  static constexpr int kShortsBeforeBackoff = 5;
  static constexpr Milliseconds kMaxWait{30000};

  // The handshake of a new connection completed at `at`.
  void Opened(Clock::time_point at);
  // The connection opened last ended at `at` by the controller's doing (or
  // the network's). retryWait is the wait after a failed attempt. Returns
  // the wait before the next attempt; zero: at once.
  Milliseconds Ended(Clock::time_point at, Milliseconds retryWait);
  // The plugin ended the connection itself: nothing is counted.
  void EndedByUs() { open = false; }

  // Short connections in a row, the latest included.
  int ShortInARow() const { return shortInARow; }
  bool EndsEveryConnection() const { return shortInARow >= kShortsBeforeBackoff; }

 private:
  Clock::time_point openedAt;
  bool open = false;
  int shortInARow = 0;
};

}  // namespace zq
