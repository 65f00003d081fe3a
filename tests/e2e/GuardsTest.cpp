// Safe in a live show: keys that must be held or pressed twice before they
// act, and the show lock, as the real executable does them between the
// stand-in host and the stand-in controller.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "bridge/GuardLooks.h"
#include "bridge/LockedStrips.h"
#include "tools/LargeMediaLibrary.h"

namespace zq::e2e {
namespace {

const std::string kShowLock = "net.quorvel.zentriq.showlock.sdplugin";
const std::string kDialVolume = "net.quorvel.zentriq.dialvolume.sdplugin";

// The volume dial's strip as the plugin writes it, and as the host gets it.
std::string VolumeStrip(int volume) {
  return R"({"indicator":{"opacity":1,"value":)" + std::to_string(volume) + R"(},"title":"Volume","value":")" +
         std::to_string(volume) + R"(%"})";
}
std::string Feedback(const std::string& context, const std::string& payload) {
  return json({{"context", context}, {"event", "setFeedback"}, {"payload", json::parse(payload)}}).dump();
}
json DialEvent(const std::string& event, const std::string& context, const json& extra = json::object()) {
  json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}}, {"settings", json::object()}};
  for (const auto& item : extra.items()) payload[item.key()] = item.value();
  return {{"event", event}, {"action", kDialVolume}, {"context", context}, {"device", "E2E-DEVICE-PLUS"},
          {"payload", payload}};
}

class Guards : public SharedPlugin<Guards> {
 public:
  static constexpr char kName[] = "guards";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& session) {
    // A key that works while the show is locked: its release shows, at the
    // controller, that every host event before it has been handled.
    session.WillAppear(kGlobalPlay, "sync-play", {{"whileLocked", true}});
  }

 protected:
  void KeyDown(const std::string& action, const std::string& context) {
    S().SendHost({{"event", "keyDown"},
                  {"action", action},
                  {"context", context},
                  {"device", "E2E-DEVICE-1"},
                  {"payload", {{"settings", json::object()}, {"coordinates", {{"column", 1}, {"row", 0}}},
                               {"isInMultiAction", false}}}});
  }
  void Press(const std::string& action, const std::string& context) {
    KeyDown(action, context);
    S().KeyUp(action, context);
  }
  // What the controller got since mark, once the main thread has handled
  // everything sent before (a release of the play key, which comes last).
  std::vector<std::string> ControllerAfterSync(std::size_t mark) {
    S().KeyUp(kGlobalPlay, "sync-play");
    EXPECT_GE(S().WaitController(kCommandPlay, mark), 0);
    std::vector<std::string> since = S().ControllerSince(mark);
    if (!since.empty() && since.back() == kCommandPlay) since.pop_back();
    return since;
  }
  // The index of the first host message at or after from that is
  // setGlobalSettings, and its payload.
  long WaitSavedSettings(std::size_t from, json* payload) {
    long at = S().Host().WaitForMessage(
        [](const std::string& text) { return text.find("\"event\":\"setGlobalSettings\"") != std::string::npos; },
        from, kWait);
    if (at >= 0) {
      const json message = json::parse(S().Host().Messages()[at]);
      EXPECT_EQ(message["context"], kPluginUuid);
      *payload = message["payload"];
    }
    return at;
  }
  static std::string ImageOf(const std::string& context, const std::string& image) {
    return json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", image}}}}).dump();
  }
};

TEST_F(Guards, AHoldGuardedBlackScreenKeySendsOnlyWhenHeldPastItsTimeAndBeforeItsRelease) {
  std::size_t mark = S().Controller().MessageCount();
  S().WillAppear(kBlackScreen, "held-black", {{"guard", "hold"}, {"holdMs", 1000}});
  ASSERT_GE(S().WaitController(kQueryBlackScreen, mark), 0);
  S().SendController(Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":false})"));
  S().SyncController();
  // Let go after 300 ms: nothing, and the key's look back.
  mark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  KeyDown(kBlackScreen, "held-black");
  EXPECT_GE(S().WaitHost(ImageOf("held-black", GuardLooks::Held(kBlackScreen, 0)), hostMark), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the press itself
  S().KeyUp(kBlackScreen, "held-black");
  EXPECT_GE(S().WaitHost(RestoredImage("held-black"), hostMark), 0);
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>());
  // Held on: the command goes out while the key is still down, once.
  mark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  KeyDown(kBlackScreen, "held-black");
  ASSERT_GE(S().WaitController(kCommandBlackOn, mark), 0);
  EXPECT_GE(S().WaitHostSequence(hostMark, {ImageOf("held-black", GuardLooks::Held(kBlackScreen, 1)),
                                            ImageOf("held-black", GuardLooks::Held(kBlackScreen, 7)),
                                            RestoredImage("held-black")}),
            0);
  S().KeyUp(kBlackScreen, "held-black");
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>{kCommandBlackOn});
}

// While the controller's report of a 16 MB media library is handled, host
// events wait for the plugin's lock; a key set to be held is still timed by
// when its press and release arrived. Brushes of 50 ms, one after another
// until the library has reached the open settings page, send nothing; a
// 400 ms hold meanwhile sends once. Only what was sent is checked, never how
// long anything took.
TEST_F(Guards, AHeldKeyIsTimedByWhenItsEventsArrivedWhileALargeLibraryIsHandled) {
  std::size_t mark = S().Controller().MessageCount();
  S().WillAppear(kBlackScreen, "busy-black", {{"guard", "hold"}, {"holdMs", 300}});
  S().WillAppear(kPlayPrePlan, "busy-plan", {{"planIdentifier", "pp-000001"}});
  ASSERT_GE(S().WaitController(kQueryBlackScreen, mark), 0);
  S().InspectorAppears(kPlayPrePlan, "busy-plan");
  const std::string library = tools::LargeMediaLibrary(16'000'000);
  // The library at the page, told by its start and size (not compared whole at every look).
  const std::string pageStart =
      R"({"action":")" + kPlayPrePlan + R"(","context":"busy-plan","event":"sendToPropertyInspector","payload":)";
  const auto atPage = [&](const std::string& t) {
    return t.size() > library.size() && t.compare(0, pageStart.size(), pageStart) == 0;
  };
  const auto reachedPage = [&](std::size_t from, std::chrono::milliseconds timeout) {
    return S().Host().WaitForMessage(atPage, from, timeout) >= 0;
  };
  const auto blackScreenCommands = [](const std::vector<std::string>& sent) {
    int count = 0;
    for (const std::string& text : sent) count += text == kCommandBlackOn || text == kCommandBlackOff;
    return count;
  };

  // Twice: a brush whose press was handled just before the library took
  // the lock, and its release read while it is held, is the one that counts.
  mark = S().Controller().MessageCount();
  std::size_t hostMark = 0;
  int brushes = 0;
  for (int round = 0; round < 2; ++round) {
    hostMark = S().Host().MessageCount();
    S().SendController(library);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!reachedPage(hostMark, std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < until) {
      KeyDown(kBlackScreen, "busy-black");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      S().KeyUp(kBlackScreen, "busy-black");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ++brushes;
    }
    ASSERT_TRUE(reachedPage(hostMark, kWait));
  }
  EXPECT_GT(brushes, 0);
  EXPECT_EQ(blackScreenCommands(ControllerAfterSync(mark)), 0) << brushes << " brushes";

  mark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().SendController(library);
  KeyDown(kBlackScreen, "busy-black");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  S().KeyUp(kBlackScreen, "busy-black");
  ASSERT_TRUE(reachedPage(hostMark, kWait));
  EXPECT_EQ(blackScreenCommands(ControllerAfterSync(mark)), 1);
}

TEST_F(Guards, ADoubleGuardedOutputsOffKeySendsOnlyOnTwoPressesWithinItsWindow) {
  std::size_t mark = S().Controller().MessageCount();
  S().WillAppear(kOutputClose, "twice-off", {{"guard", "double"}});
  ASSERT_GE(S().WaitController(kQueryAllMonitor, mark), 0);
  // One press arms it; after the window it shows its own look again.
  mark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  Press(kOutputClose, "twice-off");
  EXPECT_GE(S().WaitHostSequence(hostMark, {ImageOf("twice-off", GuardLooks::Armed(kOutputClose, "again?")),
                                            RestoredImage("twice-off")}),
            0);
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>());
  // Two presses: sent once.
  mark = S().Controller().MessageCount();
  Press(kOutputClose, "twice-off");
  Press(kOutputClose, "twice-off");
  ASSERT_GE(S().WaitController(kCommandOutputsOff, mark), 0);
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>{kCommandOutputsOff});
}

TEST_F(Guards, ALockedPluginIgnoresAPressWithTheAlertAndStillFollowsTheController) {
  S().SendHost(GlobalSettings({{"note", "show 12"}}));
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kShowLock, "lock-key");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("lock-key", 0), TitleOf("lock-key", "Unlocked")}), 0);
  std::size_t mark = S().Controller().MessageCount();
  S().WillAppear(kGlobalMute, "locked-mute");
  ASSERT_GE(S().WaitController(kQueryMute, mark), 0);
  // Locked at once by a press; the setting saved with what the global
  // settings held.
  hostMark = S().Host().MessageCount();
  Press(kShowLock, "lock-key");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("lock-key", 1), TitleOf("lock-key", "Locked")}), 0);
  json saved;
  ASSERT_GE(WaitSavedSettings(hostMark, &saved), 0);
  EXPECT_EQ(saved, json({{"note", "show 12"}, {"showLock", true}}));
  const std::vector<std::string> locked = GuardLooks::Locked(kGlobalMute);
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_GE(S().WaitHost(json({{"context", "locked-mute"}, {"event", "setImage"},
                               {"payload", {{"image", locked[1]}, {"state", 1}}}})
                             .dump(),
                         hostMark),
            0);
  // A press does nothing but the alert.
  mark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  Press(kGlobalMute, "locked-mute");
  EXPECT_GE(S().WaitHost(ShowAlert("locked-mute"), hostMark), 0);
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>());
  // The key still follows what the controller reports.
  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  EXPECT_GE(S().WaitHost(SetState("locked-mute", 1), hostMark), 0);
  // Unlocked by a hold of two seconds, while still held.
  hostMark = S().Host().MessageCount();
  KeyDown(kShowLock, "lock-key");
  EXPECT_GE(S().WaitHostSequence(hostMark, {ImageOf("lock-key", GuardLooks::Held(kShowLock, 0)),
                                            SetState("lock-key", 0), TitleOf("lock-key", "Unlocked")}),
            0);
  S().KeyUp(kShowLock, "lock-key");
  mark = S().Controller().MessageCount();
  S().KeyUp(kGlobalMute, "locked-mute");
  EXPECT_GE(S().WaitController(kCommandMuteOff, mark), 0);
}

TEST_F(Guards, TheLockSurvivesARestartOfThePlugin) {
  std::size_t hostMark = S().Host().MessageCount();
  Press(kShowLock, "lock-key");
  json saved;
  ASSERT_GE(WaitSavedSettings(hostMark, &saved), 0);
  ASSERT_EQ(saved.value("showLock", false), true);
  // A new plugin process: the application hands it the global settings saved.
  session_ = std::make_unique<PluginSession>();
  ASSERT_TRUE(session_->Start(kName, kControllerUp)) << session_->Problem();
  std::size_t mark = S().Controller().MessageCount();
  Prepare(S());
  ASSERT_GE(S().WaitController(kQueryGlobalState, mark), 0);
  S().SendHost(GlobalSettings(saved));
  hostMark = S().Host().MessageCount();
  S().WillAppear(kShowLock, "lock-key");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("lock-key", 1), TitleOf("lock-key", "Locked")}), 0);
  mark = S().Controller().MessageCount();
  S().WillAppear(kGlobalMute, "after-restart");
  ASSERT_GE(S().WaitController(kQueryMute, mark), 0);
  hostMark = S().Host().MessageCount();
  Press(kGlobalMute, "after-restart");
  EXPECT_GE(S().WaitHost(ShowAlert("after-restart"), hostMark), 0);
  mark = S().Controller().MessageCount();
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>());
}

TEST_F(Guards, ALockedOutDialsStripIsDimmedAndBadgedAndStillFollowsTheController) {
  // Locked and unlocked by hand, through the global settings.
  S().SendHost(GlobalSettings({{"showLock", false}}));
  std::size_t mark = S().Controller().MessageCount();
  S().SendHost(DialEvent("willAppear", "locked-dial"));
  ASSERT_GE(S().WaitController(kQueryMute, mark), 0);
  std::size_t hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":35})"));
  ASSERT_GE(S().WaitHost(Feedback("locked-dial", VolumeStrip(35)), hostMark), 0);
  hostMark = S().Host().MessageCount();
  S().SendHost(GlobalSettings({{"showLock", true}}));
  EXPECT_GE(S().WaitHost(Feedback("locked-dial", LockedStrips::Dimmed(kDialVolume, VolumeStrip(35))), hostMark), 0);
  // Its value follows the controller in the locked look; a turn only alerts.
  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":40})"));
  EXPECT_GE(S().WaitHost(Feedback("locked-dial", LockedStrips::Dimmed(kDialVolume, VolumeStrip(40))), hostMark), 0);
  mark = S().Controller().MessageCount();
  S().SendHost(DialEvent("dialRotate", "locked-dial", {{"ticks", 3}, {"pressed", false}}));
  EXPECT_GE(S().WaitHost(ShowAlert("locked-dial"), hostMark), 0);
  EXPECT_EQ(ControllerAfterSync(mark), std::vector<std::string>());
  // Unlocked: the strip drawn back whole.
  hostMark = S().Host().MessageCount();
  S().SendHost(GlobalSettings({{"showLock", false}}));
  EXPECT_GE(S().WaitHost(Feedback("locked-dial", LockedStrips::Restored(kDialVolume, VolumeStrip(40))), hostMark), 0);
}

}  // namespace
}  // namespace zq::e2e
