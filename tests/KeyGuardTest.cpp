// The guards of the controller keys and the show lock, on a clock that moves
// only when the test says so: what is sent, drawn and logged, and when.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/GuardLooks.h"
#include "bridge/KeyGuard.h"
#include "bridge/ShowLock.h"
#include "bridge/ZentriqActions.h"
#include "FakeDialClock.h"

namespace zq {
namespace {

using json = nlohmann::json;

// Starts where no test's times are near zero.
class FakeClock : public testing::FakeDialClock {
 public:
  FakeClock() { now = 5000; }
};

KeySettings Guarded(const std::string& action, const std::string& settings) {
  return KeySettings::Parse(action, json::parse(settings));
}

const KeyRelease::Press kPress;
KeyRelease::Press Step() {
  KeyRelease::Press press;
  press.inMultiAction = true;
  return press;
}

// A key guard whose hooks record what it asks for.
class KeyGuardTest : public ::testing::Test {
 protected:
  KeyGuardTest()
      : guard({[this](const std::string&, const std::string& context) { return up.count(context) == 0 || up[context]; },
               [this](const std::string& action, const std::string& context) {
                 sent.push_back(action + " " + context);
                 return up.count(context) == 0 || up[context] ? reached : std::vector<std::string>();
               },
               [](const std::string&, const std::string&) { return std::string("black screen on"); },
               [this](const std::string& context, const std::string& image) { images.push_back({context, image}); },
               [this](const std::string& context) { restored.push_back(context); },
               [this](const std::string& context) { alerts.push_back(context); },
               [] { return std::string("again?"); }},
              clock) {}

  FakeClock clock;
  KeyGuard guard;
  std::map<std::string, bool> up;  // missing: up
  std::vector<std::string> reached{"hall-a"};
  std::vector<std::string> sent;
  std::vector<std::pair<std::string, std::string>> images;
  std::vector<std::string> restored;
  std::vector<std::string> alerts;
};

const std::string kBlack = actions::kBlackScreen;
const std::string kOutputsOff = actions::kOutputClose;

TEST_F(KeyGuardTest, AHoldFiresAtItsTimeWhileHeldAndFillsInSteps) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold","holdMs":1000})");
  ASSERT_TRUE(guard.KeyDown(kBlack, "k", hold, kPress, clock.now));
  clock.Advance(999);
  EXPECT_TRUE(sent.empty());
  // One image per step, each new, the ring growing: step 0 to the last before full.
  ASSERT_EQ(images.size(), static_cast<std::size_t>(GuardLooks::kHoldSteps));
  for (int step = 0; step < GuardLooks::kHoldSteps; ++step) {
    EXPECT_EQ(images[step].second, GuardLooks::Held(kBlack, step)) << step;
    if (step > 0) {
      EXPECT_NE(images[step].second, images[step - 1].second) << step;
    }
  }
  clock.Advance(1);
  EXPECT_EQ(sent, std::vector<std::string>{kBlack + " k"});
  EXPECT_EQ(restored, std::vector<std::string>{"k"});
  // The release after it sends nothing more, and nothing fires later.
  EXPECT_TRUE(guard.KeyUp(kBlack, "k", hold, kPress, clock.now));
  clock.Advance(10000);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(images.size(), static_cast<std::size_t>(GuardLooks::kHoldSteps));
}

TEST_F(KeyGuardTest, AHoldReleasedEarlyOrLostSendsNothing) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold"})");
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"released at 420 ms", [&] { EXPECT_TRUE(guard.KeyUp(kBlack, "k", hold, kPress, clock.now)); }},
      {"the key disappears", [&] { guard.Cancel("k", /*restore=*/false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    guard.KeyDown(kBlack, "k", hold, kPress, clock.now);
    clock.Advance(420);
    c.end();
    clock.Advance(5000);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(guard.Busy("k"));
  }
  EXPECT_EQ(restored, std::vector<std::string>{"k"});  // at once on the release; a gone key is not drawn
}

TEST_F(KeyGuardTest, AHoldIgnoresASecondKeyDownAndAKeyUpWithoutOne) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold","holdMs":"300"})");
  // A key held when the plugin started: its release alone sends nothing.
  EXPECT_TRUE(guard.KeyUp(kBlack, "k", hold, kPress, clock.now));
  guard.KeyDown(kBlack, "k", hold, kPress, clock.now);
  clock.Advance(200);
  guard.KeyDown(kBlack, "k", hold, kPress, clock.now);  // the first hold goes on
  clock.Advance(100);
  EXPECT_EQ(sent.size(), 1u);
  clock.Advance(1000);
  EXPECT_EQ(sent.size(), 1u);
}

// A busy plugin handles a key's events late, and its timers with them
// (Stall): what counts is when the host link read each event. A release read
// before the hold's time sends nothing however late it is handled; one read
// after it sends once, from the release when the timer could not run yet.
TEST_F(KeyGuardTest, AHoldIsTimedByWhenItsEventsWereReadNotWhenTheyWereHandled) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold","holdMs":300})");
  struct Case {
    const char* name;
    bool pressWaits;  // the press too waited until the release was handled
    int64_t releaseReadAfterMs;
    std::size_t sent;
  };
  const Case cases[] = {
      {"a 50 ms brush handled 500 ms after its press", false, 50, 0},
      {"a 400 ms hold handled 500 ms after its press", false, 400, 1},
      {"a 50 ms brush whose press also waited 500 ms", true, 50, 0},
      {"a 400 ms hold whose press also waited 500 ms", true, 400, 1},
      {"a release read at the hold's time", false, 300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    const int64_t pressReadAt = clock.now;
    if (c.pressWaits) clock.Stall(500);
    guard.KeyDown(kBlack, "k", hold, kPress, pressReadAt);
    if (!c.pressWaits) clock.Stall(500);
    EXPECT_TRUE(guard.KeyUp(kBlack, "k", hold, kPress, pressReadAt + c.releaseReadAfterMs));
    clock.Advance(5000);  // the timers that waited behind the release
    EXPECT_EQ(sent.size(), c.sent);
    EXPECT_FALSE(guard.Busy("k"));
  }
}

TEST_F(KeyGuardTest, ADoublePressFiresOnlyWithinItsWindow) {
  const KeySettings twice = Guarded(kOutputsOff, R"({"guard":"double","windowMs":2000})");
  EXPECT_TRUE(guard.KeyUp(kOutputsOff, "k", twice, kPress, clock.now));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].second, GuardLooks::Armed(kOutputsOff, "again?"));
  clock.Advance(1999);
  EXPECT_TRUE(guard.KeyUp(kOutputsOff, "k", twice, kPress, clock.now));
  EXPECT_EQ(sent, std::vector<std::string>{kOutputsOff + " k"});
  EXPECT_EQ(restored, std::vector<std::string>{"k"});
  // Out of the window: disarmed, its look back, and the next press arms again.
  sent.clear();
  guard.KeyUp(kOutputsOff, "k", twice, kPress, clock.now);
  clock.Advance(2001);
  EXPECT_EQ(restored.size(), 2u);
  EXPECT_FALSE(guard.Busy("k"));
  guard.KeyUp(kOutputsOff, "k", twice, kPress, clock.now);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(images.size(), 3u);
}

TEST_F(KeyGuardTest, ADoublePressIsTimedByWhenItsReleasesWereRead) {
  const KeySettings twice = Guarded(kOutputsOff, R"({"guard":"double","windowMs":2000})");
  struct Case {
    const char* name;
    int64_t firstWaitsMs;  // how long the first release waited to be handled
    int64_t secondReadAfterMs;
    bool secondWaits;  // handled only after the window's timer was due
    bool sent;
  };
  const Case cases[] = {
      {"read again 1900 ms after, handled 2500 ms after", 0, 1900, true, true},
      {"the first handled 1500 ms late, read again 2100 ms after it", 1500, 2100, false, false},
      {"the first handled 1500 ms late, read again 1900 ms after it", 1500, 1900, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    const int64_t firstReadAt = clock.now;
    clock.Stall(c.firstWaitsMs);
    guard.KeyUp(kOutputsOff, "k", twice, kPress, firstReadAt);
    const int64_t secondReadAt = firstReadAt + c.secondReadAfterMs;
    if (c.secondWaits) {
      clock.Stall(secondReadAt + 600 - clock.now);
    } else {
      clock.Advance(secondReadAt - clock.now);
    }
    guard.KeyUp(kOutputsOff, "k", twice, kPress, secondReadAt);
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    // Armed again by a second press out of the window: let it lapse.
    clock.Advance(5000);
    EXPECT_FALSE(guard.Busy("k"));
  }
}

TEST_F(KeyGuardTest, TwoGuardedKeysAreInProgressAtOnce) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold","holdMs":1000})");
  const KeySettings twice = Guarded(kOutputsOff, R"({"guard":"double"})");
  guard.KeyDown(kBlack, "held", hold, kPress, clock.now);
  guard.KeyUp(kOutputsOff, "armed", twice, kPress, clock.now);
  clock.Advance(500);
  guard.KeyUp(kOutputsOff, "armed", twice, kPress, clock.now);
  clock.Advance(500);
  EXPECT_EQ(sent, (std::vector<std::string>{kOutputsOff + " armed", kBlack + " held"}));
}

TEST_F(KeyGuardTest, WithTheLinkDownAGuardedKeyAlertsAtOnceAndNeitherFillsNorArms) {
  up["k"] = false;
  EXPECT_TRUE(guard.KeyDown(kBlack, "k", Guarded(kBlack, R"({"guard":"hold"})"), kPress, clock.now));
  EXPECT_TRUE(guard.KeyUp(kOutputsOff, "k", Guarded(kOutputsOff, R"({"guard":"double"})"), kPress, clock.now));
  clock.Advance(10000);
  EXPECT_EQ(alerts, (std::vector<std::string>{"k", "k"}));
  EXPECT_TRUE(images.empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(guard.Busy("k"));
}

TEST_F(KeyGuardTest, AMultiActionStepAndAnUnguardedKeyAreLeftToTheRelease) {
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold"})");
  EXPECT_FALSE(guard.KeyDown(kBlack, "step", hold, Step(), clock.now));
  EXPECT_FALSE(guard.KeyUp(kBlack, "step", hold, Step(), clock.now));
  EXPECT_FALSE(guard.KeyDown(kBlack, "plain", Guarded(kBlack, "{}"), kPress, clock.now));
  EXPECT_FALSE(guard.KeyUp(kBlack, "plain", Guarded(kBlack, "{}"), kPress, clock.now));
  EXPECT_TRUE(images.empty());
}

TEST_F(KeyGuardTest, AKeyForAllControllersFiresOnceToEveryConnectedOne) {
  reached = {"hall-a", "hall-b"};
  const KeySettings hold = Guarded(kBlack, R"({"guard":"hold","holdMs":300})");
  guard.KeyDown(kBlack, "all", hold, kPress, clock.now);
  clock.Advance(300);
  EXPECT_EQ(sent, std::vector<std::string>{kBlack + " all"});  // one release; the sender reaches each
}

TEST(KeySettings, GuardMembers) {
  struct Case {
    std::string action;
    const char* settings;
    KeySettings::Guard guard;
    int32_t holdMs;
    int32_t windowMs;
    bool whileLocked;
    std::vector<std::string> unusable;
  };
  using G = KeySettings::Guard;
  const Case cases[] = {
      {kBlack, "{}", G::kNone, 1000, 2000, false, {}},
      {kBlack, R"({"guard":"hold","holdMs":100})", G::kHold, 300, 2000, false, {}},
      {kBlack, R"({"guard":"hold","holdMs":"9000"})", G::kHold, 5000, 2000, false, {}},
      {kBlack, R"({"guard":"hold","holdMs":"soon"})", G::kHold, 1000, 2000, false, {"holdMs"}},
      {kBlack, R"({"guard":"double","windowMs":1})", G::kDouble, 1000, 500, false, {}},
      {kBlack, R"({"guard":"double","windowMs":2500})", G::kDouble, 1000, 2500, false, {}},
      {kBlack, R"({"guard":"twice"})", G::kNone, 1000, 2000, false, {"guard"}},
      {kBlack, R"({"guard":1,"whileLocked":true})", G::kNone, 1000, 2000, true, {"guard"}},
      {kBlack, R"({"whileLocked":"true"})", G::kNone, 1000, 2000, false, {}},
      // Not a controller key: the link key and the dials take no guard.
      {actions::kControllerLink, R"({"guard":"hold"})", G::kNone, 1000, 2000, false, {}},
      {actions::kDialVolume, R"({"guard":"hold","whileLocked":true})", G::kNone, 1000, 2000, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const KeySettings parsed = KeySettings::Parse(c.action, json::parse(c.settings));
    EXPECT_EQ(parsed.guard, c.guard);
    EXPECT_EQ(parsed.holdMs, c.holdMs);
    EXPECT_EQ(parsed.windowMs, c.windowMs);
    EXPECT_EQ(parsed.whileLocked, c.whileLocked);
    EXPECT_EQ(parsed.unusable, c.unusable);
  }
}

// The show lock over a real KeyGuard (its unlock hold) and recording hooks.
class ShowLockTest : public KeyGuardTest {
 protected:
  ShowLockTest()
      : lock({[this](const std::string& text) { host.push_back(json::parse(text)); },
              [this](const std::string& context) { alerts.push_back(context); },
              [this](const std::string& context) { return offline.count(context) != 0; },
              [](bool locked) { return std::string(locked ? "Locked" : "Unlocked"); },
              [this](const std::string& context) { redrawn.push_back(context); }},
             guard) {
    lock.Connected("PLUGIN");
  }
  // What the host was sent of one kind, and forgotten.
  std::vector<json> Take(const std::string& event) {
    std::vector<json> taken;
    for (const json& message : host) {
      if (message["event"] == event) taken.push_back(message);
    }
    host.clear();
    return taken;
  }

  ShowLock lock;
  std::vector<json> host;
  std::set<std::string> offline;
  std::vector<std::string> redrawn;  // dials whose strips were drawn again
};

TEST_F(ShowLockTest, ALockedPressDoesNothingButAlertUnlessTheKeyWorksWhileLocked) {
  const KeySettings plain = Guarded(kBlack, "{}");
  const KeySettings works = Guarded(kBlack, R"({"whileLocked":true})");
  lock.Appeared(actions::kShowLock, "lock", Guarded(actions::kShowLock, "{}"));
  lock.Appeared(kBlack, "plain", plain);
  lock.Appeared(kBlack, "works", works);
  lock.GlobalSettings({{"controllers", json::array()}});
  EXPECT_FALSE(lock.Blocks("plain", plain, true));
  host.clear();
  lock.LockKeyDown("lock", clock.now);
  lock.LockKeyUp("lock", clock.now);
  EXPECT_TRUE(lock.Locked());
  EXPECT_TRUE(lock.Blocks("plain", plain, true));
  EXPECT_FALSE(lock.Blocks("works", works, true));
  EXPECT_EQ(alerts, std::vector<std::string>{"plain"});
  // The locked-out key: each of its three states dimmed with the badge; the
  // lock key says so; the global settings keep what they had.
  const std::vector<json> messages = host;
  std::vector<json> images;
  for (const json& m : messages) {
    if (m["event"] == "setImage") images.push_back(m);
  }
  ASSERT_EQ(images.size(), 3u);
  for (std::size_t state = 0; state < 3; ++state) {
    EXPECT_EQ(images[state]["context"], "plain");
    EXPECT_EQ(images[state]["payload"]["state"], state);
    EXPECT_EQ(images[state]["payload"]["image"], GuardLooks::Locked(kBlack)[state]);
  }
  const std::vector<json> saved = Take("setGlobalSettings");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["context"], "PLUGIN");
  EXPECT_EQ(saved[0]["payload"], json({{"controllers", json::array()}, {"showLock", true}}));
}

TEST_F(ShowLockTest, OnlyAHoldOfTwoSecondsUnlocks) {
  lock.Appeared(actions::kShowLock, "lock", Guarded(actions::kShowLock, "{}"));
  lock.Appeared(kBlack, "plain", Guarded(kBlack, "{}"));
  lock.LockKeyDown("lock", clock.now);
  lock.LockKeyUp("lock", clock.now);
  // A short press while locked: the ring, then the lock as it was.
  lock.LockKeyDown("lock", clock.now);
  clock.Advance(1999);
  lock.LockKeyUp("lock", clock.now);
  clock.Advance(5000);
  EXPECT_TRUE(lock.Locked());
  EXPECT_FALSE(images.empty());
  // Held its two seconds: unlocked while still held, the keys' own look back.
  host.clear();
  lock.LockKeyDown("lock", clock.now);
  clock.Advance(2000);
  EXPECT_FALSE(lock.Locked());
  lock.LockKeyUp("lock", clock.now);
  EXPECT_FALSE(lock.Locked());
  bool restoredPlain = false;
  for (const json& m : host) {
    if (m["event"] == "setImage" && m["context"] == "plain") restoredPlain = m["payload"] == json::object();
  }
  EXPECT_TRUE(restoredPlain);
}

TEST_F(ShowLockTest, TheUnlockingHoldIsTimedByWhenItsEventsWereRead) {
  lock.Appeared(actions::kShowLock, "lock", Guarded(actions::kShowLock, "{}"));
  struct Case {
    const char* name;
    bool pressWaits;  // the press too waited until the release was handled
    int64_t releaseReadAfterMs;
    bool unlocked;
  };
  const Case cases[] = {
      {"let go after 1500 ms, handled 2500 ms after the press", false, 1500, false},
      {"let go after 1500 ms, the press handled 2500 ms late too", true, 1500, false},
      {"let go after 2100 ms, the press handled 2500 ms late too", true, 2100, true},
      {"let go after 2100 ms, handled 2500 ms after the press", false, 2100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!lock.Locked()) {
      lock.LockKeyDown("lock", clock.now);
      lock.LockKeyUp("lock", clock.now);
    }
    ASSERT_TRUE(lock.Locked());
    const int64_t pressReadAt = clock.now;
    if (c.pressWaits) clock.Stall(2500);
    lock.LockKeyDown("lock", pressReadAt);
    if (!c.pressWaits) clock.Stall(2500);
    lock.LockKeyUp("lock", pressReadAt + c.releaseReadAfterMs);
    clock.Advance(5000);
    EXPECT_EQ(lock.Locked(), !c.unlocked);
  }
}

TEST_F(ShowLockTest, TheGlobalSettingsBringTheLockAndAreNeverWrittenPartly) {
  lock.Appeared(kBlack, "plain", Guarded(kBlack, "{}"));
  // Locked before any global settings arrived: the write waits for them.
  lock.Appeared(actions::kShowLock, "lock", Guarded(actions::kShowLock, "{}"));
  lock.LockKeyDown("lock", clock.now);
  EXPECT_TRUE(Take("setGlobalSettings").empty());
  const json controllers = {{"id", "hall-a"}, {"ip", "10.0.0.5"}};
  lock.GlobalSettings({{"controllers", {controllers}}, {"showLock", false}});
  const std::vector<json> saved = Take("setGlobalSettings");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["payload"], json({{"controllers", {controllers}}, {"showLock", true}}));
  EXPECT_TRUE(lock.Locked());
  // From elsewhere: applied; another type or none leaves the lock as it is.
  struct Case {
    json settings;
    bool locked;
  };
  const Case cases[] = {
      {{{"showLock", false}}, false}, {{{"showLock", "true"}}, false}, {{{"showLock", true}}, true},
      {{{"controllers", json::array()}}, true}, {{{"showLock", 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    lock.GlobalSettings(c.settings);
    EXPECT_EQ(lock.Locked(), c.locked);
  }
}

TEST_F(ShowLockTest, AKeyThatAppearsAgainOrChangesItsSettingsWhileLockedIsDrawnForThem) {
  lock.Appeared(kBlack, "plain", Guarded(kBlack, "{}"));
  lock.LockKeyDown("lock", clock.now);
  EXPECT_EQ(Take("setImage").size(), 3u);
  // After the computer wakes the application shows the manifest's look again.
  lock.Appeared(kBlack, "plain", Guarded(kBlack, "{}"));
  EXPECT_EQ(Take("setImage").size(), 3u);
  // Set to work while locked: its own look back, and its presses count.
  lock.Appeared(kBlack, "plain", Guarded(kBlack, R"({"whileLocked":true})"));
  const std::vector<json> images = Take("setImage");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]["payload"], json::object());
  EXPECT_FALSE(lock.Blocks("plain", Guarded(kBlack, R"({"whileLocked":true})"), true));
}

TEST_F(ShowLockTest, AKeyShowingTheOfflineLookKeepsItAndIsDrawnLockedWhenItsLinkReturns) {
  offline.insert("plain");
  lock.Appeared(kBlack, "plain", Guarded(kBlack, "{}"));
  lock.LockKeyDown("lock", clock.now);
  EXPECT_TRUE(Take("setImage").empty());
  lock.LinkChanged();
  EXPECT_TRUE(Take("setImage").empty());
  offline.clear();
  lock.LinkChanged();
  EXPECT_EQ(Take("setImage").size(), 3u);
  lock.LinkChanged();  // no flood: drawn once
  EXPECT_TRUE(Take("setImage").empty());
}

TEST_F(ShowLockTest, ADialsStripIsDrawnAgainWheneverTheLockOrItsSettingsChange) {
  const std::string kDial = actions::kDialVolume;
  lock.Appeared(kDial, "dial", Guarded(kDial, "{}"));
  lock.Appeared(kDial, "works", Guarded(kDial, R"({"whileLocked":true})"));
  EXPECT_TRUE(redrawn.empty()) << "no lock, nothing drawn";
  lock.LockKeyDown("lock", clock.now);
  lock.LockKeyUp("lock", clock.now);
  EXPECT_EQ(redrawn, std::vector<std::string>{"dial"});
  EXPECT_TRUE(lock.Blocks("dial", Guarded(kDial, "{}"), false));
  EXPECT_TRUE(Take("setImage").empty()) << "a dial has no key images";
  // Set to work while locked, or appearing again: drawn for it at once.
  redrawn.clear();
  lock.Appeared(kDial, "dial", Guarded(kDial, R"({"whileLocked":true})"));
  lock.Appeared(kDial, "new", Guarded(kDial, "{}"));
  EXPECT_EQ(redrawn, (std::vector<std::string>{"dial", "new"}));
  // Unlocked: the locked-out dials are drawn again; a dial that is gone is not.
  redrawn.clear();
  lock.Disappeared("new");
  lock.Appeared(kDial, "dial", Guarded(kDial, "{}"));
  redrawn.clear();
  lock.LockKeyDown("lock", clock.now);
  clock.Advance(ShowLock::kUnlockMs);
  EXPECT_FALSE(lock.Locked());
  EXPECT_EQ(redrawn, std::vector<std::string>{"dial"});
}

}  // namespace
}  // namespace zq
