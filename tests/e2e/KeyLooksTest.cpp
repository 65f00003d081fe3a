// What the keys show beyond their states: the offline look while the
// controller is away, the volume and the pre-plan's name as titles, and the
// link key with the controller's address.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

const std::string kLink = "net.quorvel.zentriq.link.sdplugin";
const std::string kAddressTitle = "127.0.0.1\n:1702";

std::string UnknownActionLine(const std::string& action) {
  return LogLine(kMyPluginFile, "Asked to get or create unknown action: " + action);
}
json KeyEventOf(const std::string& event, const std::string& action, const std::string& context,
                const json& settings) {
  return {{"event", event},
          {"action", action},
          {"context", context},
          {"device", "E2E-DEVICE-1"},
          {"payload", {{"settings", settings}, {"coordinates", {{"column", 1}, {"row", 2}}}}}};
}

class KeysWithoutController : public SharedPlugin<KeysWithoutController> {
 public:
  static constexpr char kName[] = "offline-look";
  static constexpr bool kControllerUp = false;
};

TEST_F(KeysWithoutController, KeyAppearingWhileUnreachableGetsItsOfflineImageOnce) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalPlay, "off-play");
  S().WillAppear(kGlobalMute, "off-mute");
  // Right after the other messages of each willAppear.
  EXPECT_GE(S().WaitHostSequence(hostMark, {UnknownActionLine(kGlobalPlay), OfflineImage("off-play", kGlobalPlay),
                                            UnknownActionLine(kGlobalMute), OfflineImage("off-mute", kGlobalMute)}),
            0);

  // Two more failed attempts (each reported to the latest inspector) add no image.
  S().InspectorAppears(kGlobalMute, "off-mute");
  const std::string down = ToInspector(kGlobalMute, "off-mute", LinkStatus("-1"));
  long at = S().WaitHost(down, hostMark);
  for (int i = 0; i < 2 && at >= 0; ++i) at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
  ASSERT_GE(at, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(since, OfflineImage("off-play", kGlobalPlay)), 1);
  EXPECT_EQ(CountOf(since, OfflineImage("off-mute", kGlobalMute)), 1);
}

// After the computer wakes the application sends willAppear again for the
// keys on screen, which show the manifest's look by then: they get their
// offline look again.
TEST_F(KeysWithoutController, ARepeatedAppearanceWhileUnreachableSendsTheOfflineImageAgain) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalPlay, "wake-play");
  ASSERT_GE(S().WaitHost(OfflineImage("wake-play", kGlobalPlay), hostMark), 0);
  hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalPlay, "wake-play");
  EXPECT_GE(S().WaitHost(OfflineImage("wake-play", kGlobalPlay), hostMark), 0);
}

TEST_F(KeysWithoutController, LinkKeyPressReachesAReturningControllerAtOnce) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kLink, "off-link");
  // Nothing listens on the controller's port: the second line says so.
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("off-link", 1), TitleOf("off-link", "offline\nrefused")}), 0);

  // Once a failed attempt is reported, the worker has just begun its 2 s wait.
  S().InspectorAppears(kLink, "off-link");
  ASSERT_GE(S().WaitHost(ToInspector(kLink, "off-link", LinkStatus("-1")), hostMark), 0);
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  hostMark = S().Host().MessageCount();
  Clock::time_point pressed = Clock::now();
  S().KeyUp(kLink, "off-link");
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  RecordProperty("press_to_authentication_ms", static_cast<int>(latency.count()));
  // The wait would have lasted about 2 s; the press ends it.
  EXPECT_LT(latency, 1000ms);

  // Back: the link key says so and the keys get their manifest images again.
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("off-link", 0), TitleOf("off-link", kAddressTitle)}), 0);
  EXPECT_GE(S().WaitHost(RestoredImage("off-mute"), hostMark), 0);
  EXPECT_GE(S().WaitHost(RestoredImage("off-play"), hostMark), 0);
}

class KeysWithController : public SharedPlugin<KeysWithController> {
 public:
  static constexpr char kName[] = "key-values";
  static constexpr bool kControllerUp = true;
};

TEST_F(KeysWithController, VolumeKeyShowsTheVolumeOnlyWhenItChanges) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kGlobalVolume, "show-volume", {{"volumevalue", "0"}});
  ASSERT_GE(S().WaitController(kQueryVolume, controllerMark), 0);
  struct Case {
    const char* name;
    std::string data;
    std::string title;  // empty: no title is sent
  };
  const Case cases[] = {
      {"first report", R"({"volume":60})", "60%"},
      {"the same again", R"({"volume":60})", ""},
      {"changed", R"({"volume":40})", "40%"},
      {"out of range", R"({"volume":250})", "250%"},
      {"mistyped: stored as 0", R"({"volume":"loud"})", "0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(Report("ZentriqMsg_Volume", c.data));
    S().SendController(Report("ZentriqMsg_Volume", c.data));  // a second, identical report shows nothing new
    ASSERT_GE(S().SyncController(), 0);
    std::vector<std::string> titles;
    for (const std::string& text : S().HostSince(hostMark)) {
      if (text.find(R"("event":"setTitle")") != std::string::npos) titles.push_back(text);
    }
    std::vector<std::string> expected;
    if (!c.title.empty()) expected.push_back(TitleOf("show-volume", c.title));
    EXPECT_EQ(titles, expected);
  }
}

// A title the user typed wins; when they clear it, the plugin's comes back.
TEST_F(KeysWithController, AUserTitleStopsThePluginsTitlesUntilItIsCleared) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kGlobalVolume, "user-volume", {{"volumevalue", "0"}});
  ASSERT_GE(S().WaitController(kQueryVolume, controllerMark), 0);
  std::size_t hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":55})"));
  ASSERT_GE(S().WaitHost(TitleOf("user-volume", "55%"), hostMark), 0);
  auto titleChanged = [this](const std::string& title) {
    S().SendHost({{"event", "titleParametersDidChange"},
                  {"action", kGlobalVolume},
                  {"context", "user-volume"},
                  {"device", "E2E-DEVICE-1"},
                  {"payload",
                   {{"coordinates", {{"column", 1}, {"row", 2}}},
                    {"settings", {{"volumevalue", "0"}}},
                    {"state", 0},
                    {"title", title},
                    {"titleParameters", {{"fontSize", 12}, {"showTitle", true}, {"titleAlignment", "middle"}}}}}});
  };
  titleChanged("Hall");
  // The main thread has handled it once a key release behind it arrives.
  controllerMark = S().Controller().MessageCount();
  S().KeyUp(kGlobalPlay, "user-sync");
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":56})"));
  ASSERT_GE(S().SyncController(), 0);
  for (const std::string& text : S().HostSince(hostMark)) {
    EXPECT_EQ(text.find(R"("context":"user-volume","event":"setTitle")"), std::string::npos) << text;
  }
  titleChanged("");
  EXPECT_GE(S().WaitHost(TitleOf("user-volume", "56%"), hostMark), 0);
}

TEST_F(KeysWithController, PrePlanKeyShowsThePlansNameFromTheMediaLibrary) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kPlayPrePlan, "show-plan", {{"planIdentifier", "pp-2"}});
  // The library is not known yet: the key asks for it.
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);

  const std::string longName = "The very long name of a pre-plan for the evening show";
  struct Case {
    const char* name;
    std::string library;
    std::string title;
  };
  const Case cases[] = {
      {"named", PlanLibrary({{"pp-1", "Opening"}, {"pp-2", "Keynote"}}), "Keynote"},
      {"renamed", PlanLibrary({{"pp-1", "Opening"}, {"pp-2", "<b>Keynote</b> & Q&A"}}), "<b>Keynote</b> & Q&A"},
      {"long", PlanLibrary({{"pp-2", longName}}), longName.substr(0, 32)},
      {"removed", PlanLibrary({{"pp-1", "Opening"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.library);
    EXPECT_GE(S().WaitHost(TitleOf("show-plan", c.title), hostMark), 0);
  }

  // Another plan chosen in the key's settings: its name at once, no new query.
  std::size_t hostMark = S().Host().MessageCount();
  controllerMark = S().Controller().MessageCount();
  S().SendHost(KeyEventOf("didReceiveSettings", kPlayPrePlan, "show-plan", {{"planIdentifier", "pp-1"}}));
  EXPECT_GE(S().WaitHost(TitleOf("show-plan", "Opening"), hostMark), 0);
  S().KeyUp(kGlobalPlay, "show-sync");  // its command shows that everything before it reached the controller
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
}

TEST_F(KeysWithController, LinkKeyShowsTheAddressAndItsPressMakesAFreshConnection) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kLink, "show-link");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("show-link", 0), TitleOf("show-link", kAddressTitle)}), 0);

  int opened = S().Controller().ConnectionsOpened();
  std::size_t controllerMark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().KeyUp(kLink, "show-link");
  // Closed, connected again, authenticated, re-synced (the pre-plan key asks for the library).
  long auth = S().WaitController(kAuthentication, controllerMark);
  ASSERT_GE(auth, 0);
  EXPECT_GE(S().WaitController(kQueryMediaLibs, static_cast<std::size_t>(auth)), 0);
  EXPECT_GE(S().WaitController(kQueryVolume, static_cast<std::size_t>(auth)), 0);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened + 1);
  // An asked-for reconnect does not flash the offline look.
  ASSERT_GE(S().SyncController(), 0);
  for (const std::string& text : S().HostSince(hostMark)) {
    EXPECT_EQ(text.find(R"("event":"setImage")"), std::string::npos) << text;
  }
}

TEST_F(KeysWithController, ControllerGoingAwayDimsEveryVisibleKeyAndItsReturnRestoresThem) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kBlackScreen, "away-black");
  S().WillAppear(kGlobalStop, "away-gone");
  S().SendHost(KeyEventOf("willDisappear", kGlobalStop, "away-gone", json::object()));
  S().SendHost(KeyEventOf("willDisappear", kGlobalStop, "never-seen", json::object()));
  S().InspectorAppears(kBlackScreen, "away-black");
  ASSERT_GE(S().WaitHost(ToInspector(kBlackScreen, "away-black", LinkStatus("0")), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().StopController();
  // Every visible key, in context order, and the link key.
  EXPECT_GE(S().WaitHostSequence(hostMark, {OfflineImage("away-black", kBlackScreen),
                                            OfflineImage("show-plan", kPlayPrePlan),
                                            OfflineImage("show-volume", kGlobalVolume)}),
            0);
  const long linkDown = S().WaitHost(SetState("show-link", 1), hostMark);
  ASSERT_GE(linkDown, 0);
  EXPECT_GE(S().Host().WaitForMessage([](const std::string& t) { return IsOfflineLinkTitle(t, "show-link"); },
                                      static_cast<std::size_t>(linkDown), kWait),
            0);
  // Two failed attempts later, still one image per key.
  const std::string down = ToInspector(kBlackScreen, "away-black", LinkStatus("-1"));
  long at = S().WaitHost(down, hostMark);
  if (at >= 0) at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
  ASSERT_GE(at, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(since, OfflineImage("away-black", kBlackScreen)), 1);
  EXPECT_EQ(CountOf(since, OfflineImage("show-volume", kGlobalVolume)), 1);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  EXPECT_GE(S().WaitHostSequence(hostMark, {RestoredImage("away-black"), RestoredImage("show-plan"),
                                            RestoredImage("show-volume"), SetState("show-link", 0),
                                            TitleOf("show-link", kAddressTitle)}),
            0);
  EXPECT_GE(S().WaitHost(ToInspector(kBlackScreen, "away-black", LinkStatus("0")), hostMark), 0);

  // Nothing ever went to the keys that left the screen or never came.
  for (const std::string& text : S().Host().Messages()) {
    EXPECT_EQ(text.find(R"("context":"away-gone","event":"setImage")"), std::string::npos) << text;
    EXPECT_EQ(text.find("never-seen\",\"event\":\"set"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zq::e2e
