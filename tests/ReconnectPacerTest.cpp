// When a link tries again after a connection ended, from how long the
// connections before it lasted.

#include "controller/ReconnectPacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

using std::chrono::milliseconds;

// Feeds ReconnectPacer made-up time points instead of sleeping, so waits of up to 30 s are checked
// without waiting. A connection is Opened followed by Ended, whose return value is the wait before
// the next attempt; EndedByUs in between takes that connection out of the count. A Case pairs
// lifetimes with the expected waits, so both lists need the same length.
struct Case {
  const char* name;
  std::vector<long> lastedMs;   // the connections, in order
  std::vector<long> waitsMs;    // the wait after each
  bool endsEveryConnection;     // after the last
};

TEST(ReconnectPacer, TheWaitAfterAConnectionFollowsHowLongItAndThoseBeforeItLasted) {
  const milliseconds retryWait(2000);
  const Case cases[] = {
      {"a connection that lasted: at once", {60000}, {0}, false},
      {"just under 2 s is short", {1999}, {2000}, false},
      {"2 s is not short", {2000}, {0}, false},
      {"five short ones wait the retry wait", {10, 10, 10, 10, 10}, {2000, 2000, 2000, 2000, 2000}, true},
      {"then the wait doubles up to 30 s",
       {10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
       {2000, 2000, 2000, 2000, 2000, 4000, 8000, 16000, 30000, 30000},
       true},
      {"one of 2-10 s goes on at once but keeps the row",
       {10, 10, 10, 10, 10, 5000, 10},
       {2000, 2000, 2000, 2000, 2000, 0, 4000},
       true},
      {"one of 10 s ends the row", {10, 10, 10, 10, 10, 10, 10000, 10}, {2000, 2000, 2000, 2000, 2000, 4000, 0, 2000}, false},
      {"connections of 3 s between short ones do not end the row",
       {10, 3000, 10, 3000, 10, 3000, 10, 3000, 10, 3000, 10},
       {2000, 0, 2000, 0, 2000, 0, 2000, 0, 2000, 0, 4000},
       true},
  };
  // One pacer serves a whole row, since each wait depends on the connections before it. In the
  // doubling row the first five waits are 2000, then 4000, 8000 and 16000; the ninth would be
  // 32000 and is capped at 30000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectPacer pacer;
    ReconnectPacer::Clock::time_point now{};
    std::vector<long> waits;
    for (long lasted : c.lastedMs) {
      pacer.Opened(now);
      now += milliseconds(lasted);
      const milliseconds wait = pacer.Ended(now, retryWait);
      waits.push_back(static_cast<long>(wait.count()));
      // The next connection opens only once the wait is over, so the time waited is not part of
      // any lifetime.
      now += wait;
    }
    EXPECT_EQ(waits, c.waitsMs);
    EXPECT_EQ(pacer.EndsEveryConnection(), c.endsEveryConnection);
  }
}

TEST(ReconnectPacer, ConnectionsThePluginEndedCountForNothing) {
  ReconnectPacer pacer;
  ReconnectPacer::Clock::time_point now{};
  for (int i = 0; i < 10; ++i) {
    pacer.Opened(now);
    now += milliseconds(10);
    pacer.EndedByUs();
    // A loss reported after the plugin's own end of it is not counted again.
    EXPECT_EQ(pacer.Ended(now, milliseconds(2000)), milliseconds(0));
  }
  EXPECT_EQ(pacer.ShortInARow(), 0);
}

TEST(ReconnectPacer, AShortRetryWaitOfTestsIsDoubledAndCappedTheSameWay) {
  ReconnectPacer pacer;
  ReconnectPacer::Clock::time_point now{};
  std::vector<long> waits;
  // The clock stands still, so each connection lasts 0 ms and is short; the sixth to eighth double
  // 20 to 40, 80 and 160.
  for (int i = 0; i < 8; ++i) {
    pacer.Opened(now);
    waits.push_back(static_cast<long>(pacer.Ended(now, milliseconds(20)).count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{20, 20, 20, 20, 20, 40, 80, 160}));
}

}  // namespace
}  // namespace zq
