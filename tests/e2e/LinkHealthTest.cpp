// A link that notices a dead controller: idle pings, and a check when the
// computer wakes. The tests share one process and run in order, since each
// leaves the controller in the state the next one starts from; they take the
// real timings (a ping after 5 s of silence, 5 s for its answer, 2 s for the
// answer to a wake check, wake events within 5 s are one check).

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

// What a loaded machine or wine may add to a deadline the plugin keeps.
constexpr std::chrono::milliseconds kWakeSlack = 2s;

class LinkHealth : public SharedPlugin<LinkHealth> {
 public:
  static constexpr char kName[] = "health";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    const std::size_t controllerMark = s.Controller().MessageCount();
    s.WillAppear(kGlobalPlay, "H-play");
    s.WillAppear(kGlobalMute, "H-mute");
    if (!s.Controller().WaitForMessageCount(controllerMark + 2, kWait)) s.Fail("the keys' queries did not come");
  }

 protected:
  void SystemDidWakeUp() { S().SendHost({{"event", "systemDidWakeUp"}}); }

  // Lets time pass while nothing is sent to the plugin.
  static void Silence(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

};

TEST_F(LinkHealth, AControllerThatAnswersPingsKeepsItsConnectionThroughSilence) {
  const int opened = S().Controller().ConnectionsOpened();
  const int pings = S().Controller().PingsReceived();
  Silence(20s);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
  EXPECT_GE(S().Controller().PingsReceived(), pings + 2) << "the silent link was not probed";
}

TEST_F(LinkHealth, WakeEventsWithAHealthyControllerResyncOnceWithoutReconnecting) {
  const int opened = S().Controller().ConnectionsOpened();
  const std::size_t controllerMark = S().Controller().MessageCount();
  for (int i = 0; i < 5; ++i) SystemDidWakeUp();
  ASSERT_GE(S().WaitController(kQueryMute, controllerMark), 0);
  Silence(1500ms);  // room for a second re-sync, which must not come
  EXPECT_EQ(S().ControllerSince(controllerMark), (std::vector<std::string>{kQueryGlobalState, kQueryMute}));
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
}

TEST_F(LinkHealth, WakeWithASilentControllerReconnectsAtOnce) {
  Silence(5s);  // past the window in which wake events are one check
  const int opened = S().Controller().ConnectionsOpened();
  S().Controller().SetAnswerPings(false);
  const Clock::time_point woke = Clock::now();
  SystemDidWakeUp();
  ASSERT_TRUE(S().Controller().WaitForConnectionsOpened(opened + 1, kWait));
  EXPECT_LT(Clock::now() - woke, 3s + kWakeSlack);
  EXPECT_GE(S().WaitController(kAuthentication, 0), 0);
}

TEST_F(LinkHealth, AControllerThatNeverAnswersPingsIsNotDropped) {
  // The connection made by the previous test has never had a pong.
  const int opened = S().Controller().ConnectionsOpened();
  const int pings = S().Controller().PingsReceived();
  Silence(20s);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
  EXPECT_GT(S().Controller().PingsReceived(), pings);
}

TEST_F(LinkHealth, AControllerThatStopsAnsweringIsReplacedWithinTwelveSeconds) {
  S().Controller().SetAnswerPings(true);
  const int pings = S().Controller().PingsReceived();
  ASSERT_TRUE(S().Controller().WaitForPings(pings + 1, kWait));
  Silence(200ms);  // the pong is on its way
  const int opened = S().Controller().ConnectionsOpened();
  S().Controller().SetAnswerPings(false);
  const Clock::time_point silentFrom = Clock::now();
  ASSERT_TRUE(S().Controller().WaitForConnectionsOpened(opened + 1, kWait));
  EXPECT_LT(Clock::now() - silentFrom, 12s + kWakeSlack);
}

}  // namespace
}  // namespace zq::e2e
