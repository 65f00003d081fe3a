// The controller going away and coming back: the link reopens at once and the
// keys re-sync; with no controller at all the plugin retries every two seconds
// and a key release that cannot be sent shows an alert. Both suites end with
// the host closing, which ends the plugin with exit code 0.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

// ---------------------------------------------------------------------------
// The controller going away and coming back.

class ControllerRestart : public SharedPlugin<ControllerRestart> {
 public:
  static constexpr char kName[] = "restart";
  static constexpr bool kControllerUp = true;

  // Keys of four kinds, and a pre-plan inspector as the latest host event.
  // No outputs key: its query must not come back.
  static void Prepare(PluginSession& s) {
    std::size_t controllerMark = s.Controller().MessageCount();
    s.WillAppear(kGlobalPlay, "R-play");
    s.WillAppear(kGlobalMute, "R-mute");
    s.WillAppear(kGlobalVolume, "R-volume", {{"volumevalue", "1"}});
    s.WillAppear(kBlackScreen, "R-black");
    s.InspectorAppears(kPlayPrePlan, "R-plan");
    if (!s.Controller().WaitForMessageCount(controllerMark + 5, kWait)) s.Fail("the keys' queries did not come");
  }
};

// What a new controller connection receives: the authentication, the media
// libraries for the pre-plan inspector, then one query per recorded kind.
const std::vector<std::string> kResync = {kAuthentication, kQueryMediaLibs,   kQueryPrePlanMark, kQueryGlobalState,
                                          kQueryMute,      kQueryVolume,      kQueryBlackScreen};

TEST_F(ControllerRestart, DroppedConnectionIsReopenedAtOnceAndKeysResync) {
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  int opened = S().Controller().ConnectionsOpened();
  ASSERT_TRUE(S().Controller().Close());
  EXPECT_TRUE(S().Controller().WaitForMessageCount(controllerMark + kResync.size(), kWait));
  EXPECT_EQ(S().ControllerSince(controllerMark), kResync);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened + 1);
  EXPECT_EQ(S().Controller().LastOrigin(), "zentriqsdk");
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("0"))), 0);
}

// Field report: "mute key does nothing after controller restart".
TEST_F(ControllerRestart, RestartedControllerResyncsKeysAndMuteKeyWorksAgain) {
  std::size_t hostMark = S().Host().MessageCount();
  S().StopController();
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("-1"))), 0);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  // The next attempt comes within the 2 s retry wait.
  EXPECT_TRUE(S().Controller().WaitForMessageCount(kResync.size(), kWait));
  ASSERT_EQ(S().ControllerSince(0), kResync);
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("0"))), 0);

  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  ASSERT_GE(S().WaitHost(SetState("R-mute", 1), hostMark), 0);
  std::size_t controllerMark = S().Controller().MessageCount();
  S().KeyUp(kGlobalMute, "R-mute");
  ASSERT_GE(S().WaitController(kCommandMuteOff, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandMuteOff});
}

// A settings page that stays open is kept current after another key's event
// took the link reports elsewhere; once it has closed, it gets nothing more.
TEST_F(ControllerRestart, AnOpenPageKeepsGettingLinkReportsUntilItCloses) {
  const std::size_t openMark = S().Host().MessageCount();
  S().InspectorAppears(kGlobalMute, "R-mute");
  ASSERT_GE(S().WaitHostSequence(openMark, InspectorLines(kGlobalMute, "R-mute", LinkStatus("0"))), 0);
  std::size_t controllerMark = S().Controller().MessageCount();
  S().KeyUp(kGlobalPlay, "R-play");  // the latest event's target is now the play key
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);

  std::size_t hostMark = S().Host().MessageCount();
  S().StopController();
  const long down = S().WaitHost(ToInspector(kGlobalMute, "R-mute", LinkStatus("-1")), hostMark);
  ASSERT_GE(down, 0);
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  EXPECT_GE(S().WaitHost(ToInspector(kGlobalMute, "R-mute", LinkStatus("0")), static_cast<std::size_t>(down + 1)), 0);
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  // Never "connected" while the controller was away: no stale status.
  const std::vector<std::string> texts = S().Host().Messages();
  EXPECT_EQ(CountOf(std::vector<std::string>(texts.begin() + static_cast<long>(hostMark), texts.begin() + down),
                    ToInspector(kGlobalMute, "R-mute", LinkStatus("0"))),
            0);

  S().SendHost({{"event", "propertyInspectorDidDisappear"},
                {"action", kGlobalMute},
                {"context", "R-mute"},
                {"device", "E2E-DEVICE-1"}});
  controllerMark = S().Controller().MessageCount();
  S().KeyUp(kGlobalPlay, "R-play");
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  // The controller goes away and comes back: the play key's page (the
  // target) hears of it, the closed mute page does not.
  hostMark = S().Host().MessageCount();
  S().StopController();
  EXPECT_GE(S().WaitHost(ToInspector(kGlobalPlay, "R-play", LinkStatus("-1")), hostMark), 0);
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  ASSERT_GE(S().SyncController(), 0);
  EXPECT_EQ(CountOf(S().HostSince(hostMark), ToInspector(kGlobalMute, "R-mute", LinkStatus("-1"))), 0)
      << Dump(S().Host().Messages(), hostMark);
}

TEST_F(ControllerRestart, HostClosingEndsPluginWithExitCodeZero) {
  ASSERT_TRUE(S().Host().Close());
  std::optional<int> code = S().Process().Wait(kWait);
  ASSERT_TRUE(code.has_value()) << "the plugin still runs after the host closed";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(S().Controller().WaitForDisconnection(kWait)) << "the controller link stayed open";
}

// ---------------------------------------------------------------------------
// No controller at all: the link stays down and the plugin retries.

class ControllerDown : public SharedPlugin<ControllerDown> {
 public:
  static constexpr char kName[] = "down";
  static constexpr bool kControllerUp = false;
};

TEST_F(ControllerDown, InspectorSeesLinkDownAndFailedAttemptsEveryTwoSeconds) {
  std::size_t hostMark = S().Host().MessageCount();
  S().InspectorAppears(kGlobalMute, "down-inspect");
  // The inspector's own answer, then one report per failed attempt.
  const std::string down = ToInspector(kGlobalMute, "down-inspect", LinkStatus("-1"));
  std::vector<Clock::time_point> seen;
  long at = static_cast<long>(hostMark) - 1;
  for (int i = 0; i < 4; ++i) {
    at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
    ASSERT_GE(at, 0) << "report " << i;
    seen.push_back(Clock::now());
  }
  // Two retry waits of 2 s lie between the second and the fourth report;
  // allow a second for delivery jitter.
  EXPECT_GE(seen[3] - seen[1], 3s);
}

TEST_F(ControllerDown, DroppedKeyReleaseShowsAlert) {
  struct Case {
    const char* context;
    std::string action;
    json appearSettings;
    std::vector<std::string> between;  // after the key-release lines, before the alert
    std::vector<std::string> after;    // after the alert
  };
  const Case cases[] = {
      {"down-play", kGlobalPlay, nullptr, {}, {}},
      {"down-outputs-off", kOutputClose, nullptr, {}, {}},
      {"down-mute", kGlobalMute, nullptr, {LogLine(kPluginFile, "ASDFASD----------false")}, {}},
      {"down-volume", kGlobalVolume, {{"volumevalue", "1"}}, {}, {SetState("down-volume", 1)}},
      {"down-plan", kPlayPrePlan, {{"planIdentifier", "p-9"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::size_t hostMark = S().Host().MessageCount();
    if (!c.appearSettings.is_null()) S().WillAppear(c.action, c.context, c.appearSettings);
    S().KeyUp(c.action, c.context);
    std::vector<std::string> expected = Concat(KeyUpLines(c.action, c.context), c.between);
    expected.push_back(ShowAlert(c.context));
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(expected, c.after)), 0);
  }

  // No alert where no command was dropped: an action without a command, and
  // the demo action, which answers with its OK mark.
  std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp("net.quorvel.zentriq.unknown.sdplugin", "down-unknown");
  S().KeyUp(kDemoAction, "down-demo");
  ASSERT_GE(S().WaitHost(ShowOk("down-demo"), hostMark), 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(std::count(since.begin(), since.end(), ShowAlert("down-unknown")), 0);
  EXPECT_EQ(std::count(since.begin(), since.end(), ShowAlert("down-demo")), 0);
}

TEST_F(ControllerDown, HostClosingEndsPluginWithExitCodeZero) {
  ASSERT_TRUE(S().Host().Close());
  std::optional<int> code = S().Process().Wait(kWait);
  ASSERT_TRUE(code.has_value()) << "the plugin still runs after the host closed";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zq::e2e
