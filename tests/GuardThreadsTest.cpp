// The show lock and a key's hold in the running plugin, where three threads
// meet under the plugin's lock: the host event thread (presses), the timers
// of the host event loop (the hold's ring, the unlock) and the controller
// link worker (the link going away redraws the locked keys). Run under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ManagerHarness.h"
#include "bridge/GuardLooks.h"
#include "bridge/KeyImages.h"
#include "bridge/LockedStrips.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using testing::Event;
using testing::ManagerHarness;

constexpr std::chrono::seconds kWait{20};

std::string SetState(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}
std::string ImageOf(const std::string& context, const std::string& image) {
  return nlohmann::json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", image}}}}).dump();
}

TEST(GuardThreads, TheLockAndAHoldKeepTheirWordWhileTheLinkComesAndGoes) {
  ManagerHarness h{/*withController=*/true};
  ASSERT_TRUE(h.registered);
  ASSERT_TRUE(h.controller->WaitForConnection());
  h.HostEvent(Event("willAppear", actions::kShowLock, "L"));
  h.HostEvent(Event("willAppear", actions::kBlackScreen, "B", R"({"settings":{"guard":"hold","holdMs":300}})"));
  h.HostEvent(Event("didReceiveGlobalSettings", "", "", R"({"settings":{"controllers":[]}})"));
  h.Report(R"({"ZentriqMsg":"ZentriqMsg_GetBlackScreen","data":{"blackscreen":false}})");
  // Held while the link is up: fired by the loop's timer.
  std::size_t from = h.host.MessageCount();
  h.host.SendText(Event("keyDown", actions::kBlackScreen, "B"));
  ASSERT_GE(h.controller->WaitForMessage(
                [](const std::string& t) { return t.find("\"blackscreen\":true") != std::string::npos; }, 0, kWait),
            0);
  h.HostEvent(Event("keyUp", actions::kBlackScreen, "B"));
  // Locked, then the controller goes: the worker's link reports meet the
  // host event thread's presses and the loop's unlock timer.
  h.HostEvent(Event("keyDown", actions::kShowLock, "L"));
  h.HostEvent(Event("keyUp", actions::kShowLock, "L"));
  from = h.host.MessageCount();
  h.controller.reset();
  ASSERT_GE(h.host.WaitForMessage(
                [](const std::string& t) { return t == ImageOf("B", OfflineKeyImage(actions::kBlackScreen)); }, from,
                kWait),
            0);
  from = h.host.MessageCount();
  h.host.SendText(Event("keyDown", actions::kShowLock, "L"));
  for (int i = 0; i < 20; ++i) h.host.SendText(Event("keyDown", actions::kBlackScreen, "B"));
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return t == SetState("L", 0); }, from, kWait), 0);
  h.HostEvent(Event("keyUp", actions::kShowLock, "L"));
  // Unlocked, and the controller away: a press of the held key gets the
  // alert at once and no ring.
  from = h.host.MessageCount();
  h.HostEvent(Event("keyDown", actions::kBlackScreen, "B"));
  bool alerted = false;
  for (const std::string& text : h.HostTextsSince(from)) {
    alerted = alerted || text == R"({"context":"B","event":"showAlert"})";
    EXPECT_NE(text, ImageOf("B", GuardLooks::Held(actions::kBlackScreen, 0)));
  }
  EXPECT_TRUE(alerted);
}

bool WaitFramesRead(ManagerHarness& h, uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (h.manager->HostFramesReadForTest() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A controller report's decision holds the plugin's lock (as a large media
// library does) while a held key's events arrive: the key is timed by when
// they were read. A brush sends nothing though the lock is let go long after
// the hold's time; a release read after it sends once.
TEST(GuardThreads, AHeldKeyIsTimedByItsEventsWhileAReportHoldsTheLock) {
  ManagerHarness h{/*withController=*/true};
  ASSERT_TRUE(h.registered);
  ASSERT_TRUE(h.controller->WaitForConnection());
  h.HostEvent(Event("willAppear", actions::kBlackScreen, "B", R"({"settings":{"guard":"hold","holdMs":300}})"));
  h.HostEvent(Event("willAppear", actions::kGlobalPlay, "P"));
  h.Report(R"({"ZentriqMsg":"ZentriqMsg_GetBlackScreen","data":{"blackscreen":false}})");
  const auto blackScreen = [](const std::string& t) {
    return t == protocol::BlackScreenCommand(true) || t == protocol::BlackScreenCommand(false);
  };
  struct Case {
    const char* name;
    bool pressHandledFirst;  // the press was handled before the report took the lock
    int releaseAfterMs;
    bool sent;
  };
  const Case cases[] = {
      {"a brush, both waiting", false, 0, false},
      {"a brush whose press went before the report", true, 0, false},
      {"a 400 ms hold, both waiting", false, 400, true},
      {"a 400 ms hold whose press went before the report", true, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = h.controller->MessageCount();
    const std::size_t hostMark = h.host.MessageCount();
    uint64_t frames = h.manager->HostFramesReadForTest();
    if (c.pressHandledFirst) {
      h.host.SendText(Event("keyDown", actions::kBlackScreen, "B"));
      ++frames;
      const std::string ring = ImageOf("B", GuardLooks::Held(actions::kBlackScreen, 0));
      ASSERT_GE(h.host.WaitForMessage([&ring](const std::string& t) { return t == ring; }, hostMark, kWait), 0);
    }
    {
      HostOutbox::LockedBatch report(h.manager->GetHostOutbox(), &h.plugin.mutex);
      if (!c.pressHandledFirst) {
        h.host.SendText(Event("keyDown", actions::kBlackScreen, "B"));
        EXPECT_TRUE(WaitFramesRead(h, ++frames));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
      h.host.SendText(Event("keyUp", actions::kBlackScreen, "B"));
      EXPECT_TRUE(WaitFramesRead(h, ++frames));
      // Let go well after the hold's time by the clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The play key's command, released last, comes after anything the
    // black screen key sent.
    h.HostEvent(Event("keyUp", actions::kGlobalPlay, "P"));
    ASSERT_GE(h.controller->WaitForMessage([](const std::string& t) { return t == protocol::kCommandPlay; }, mark,
                                           kWait),
              0);
    int sent = 0;
    const std::vector<std::string> all = h.controller->Messages();
    for (std::size_t i = mark; i < all.size(); ++i) sent += blackScreen(all[i]) ? 1 : 0;
    EXPECT_EQ(sent, c.sent ? 1 : 0);
  }
}

TEST(GuardThreads, ALockedDialsStripFollowsTheWorkersReportsWhileTheHostLocksAndUnlocks) {
  ManagerHarness h{/*withController=*/true};
  ASSERT_TRUE(h.registered);
  ASSERT_TRUE(h.controller->WaitForConnection());
  h.HostEvent(Event("willAppear", actions::kDialVolume, "D", R"({"controller":"Encoder","settings":{}})"));
  h.HostEvent(Event("didReceiveGlobalSettings", "", "", R"({"settings":{"showLock":true}})"));
  // The worker draws the strip from reports while the host event thread
  // takes the lock off and puts it on again.
  const std::size_t from = h.host.MessageCount();
  for (int volume = 0; volume <= 20; ++volume) {
    h.controller->SendText(R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","data":{"volume":)" +
                           std::to_string(volume) + "}}");
    h.host.SendText(Event("didReceiveGlobalSettings", "", "",
                          volume % 2 == 0 ? R"({"settings":{"showLock":false}})" : R"({"settings":{"showLock":true}})"));
  }
  h.host.SendText(Event("didReceiveGlobalSettings", "", "", R"({"settings":{"showLock":true}})"));
  const std::string strip = R"({"indicator":{"opacity":1,"value":20},"title":"Volume","value":"20%"})";
  const std::string locked = R"({"context":"D","event":"setFeedback","payload":)" +
                             LockedStrips::Dimmed(actions::kDialVolume, strip) + "}";
  EXPECT_GE(h.host.WaitForMessage([&locked](const std::string& t) { return t == locked; }, from, kWait), 0);
}

}  // namespace
}  // namespace zq
