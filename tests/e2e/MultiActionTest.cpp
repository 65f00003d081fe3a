// Keys that do what they say: a multi-action's steps as the Stream Deck
// application sends them (keyDown then keyUp, "isInMultiAction", the picked
// "userDesiredState", the step's own settings, no coordinates, no willAppear
// before), and keys set to one thing only ("mode").

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

class MultiActions : public SharedPlugin<MultiActions> {
 public:
  static constexpr char kName[] = "multiaction";
  static constexpr bool kControllerUp = true;

 protected:
  // A small controller: what it holds after a command, reported back as the
  // real one reports it.
  struct Room {
    bool muted = false;
    bool black = false;
  };
  void Answer(const std::string& command, Room& room) {
    if (command == kCommandMuteOn || command == kCommandMuteOff) {
      room.muted = command == kCommandMuteOn;
      S().SendController(Report("ZentriqMsg_Mute", room.muted ? R"({"mute":true})" : R"({"mute":false})"));
    } else if (command == kCommandBlackOn || command == kCommandBlackOff) {
      room.black = command == kCommandBlackOn;
      S().SendController(Report("ZentriqMsg_UpdateBlackScreen", room.black ? R"({"blackscreen":true,"blackscreenSwitching":false})"
                                                                          : R"({"blackscreen":false,"blackscreenSwitching":false})"));
    }
  }
};

TEST_F(MultiActions, AShowStartPressedTwiceLeavesTheRoomAsItWasAfterTheFirst) {
  const std::string plan =
      R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"plan-3","onlySetReal":true}})";
  // The same four steps each time: mute, black screen off, all outputs on,
  // and pre-plan 3 (the step's own settings name it).
  const std::vector<std::string> expected = {kCommandMuteOn, kCommandBlackOff, kCommandOutputsOn, plan};
  Room room;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t controllerMark = S().Controller().MessageCount();
    const std::size_t hostMark = S().Host().MessageCount();
    S().PressStep(kGlobalMute, "show-start-mute", json::object(), 1);
    S().PressStep(kBlackScreen, "show-start-black", json::object(), 1);
    S().PressStep(kOutputOpen, "show-start-outputs", json::object(), 0);
    S().PressStep(kPlayPrePlan, "show-start-plan", {{"planIdentifier", "plan-3"}}, 0);
    ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + expected.size(), kWait));
    EXPECT_EQ(S().ControllerSince(controllerMark), expected);
    for (const std::string& command : S().ControllerSince(controllerMark)) Answer(command, room);
    ASSERT_GE(S().SyncController(), 0);
    EXPECT_TRUE(room.muted);
    EXPECT_FALSE(room.black);
    // Each step's release is logged as any key's; the mute step also logs
    // the state it found: unmuted before the first round, muted before the
    // second.
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(kGlobalMute, "show-start-mute"),
                                                    {LogLine(kPluginFile, round == 1 ? "ASDFASD----------false"
                                                                                     : "ASDFASD----------true")})),
              0);
  }
}

TEST_F(MultiActions, KeysSetToOneThingSendItWhateverTheControllerReported) {
  const std::size_t queries = S().Controller().MessageCount();
  S().WillAppear(kGlobalMute, "mode-mute-on", {{"mode", "on"}});
  S().WillAppear(kGlobalMute, "mode-mute-off", {{"mode", "off"}});
  S().WillAppear(kBlackScreen, "mode-black-on", {{"mode", "on"}});
  S().WillAppear(kGlobalVolume, "mode-volume-set", {{"mode", "set"}, {"level", "35"}});
  // Each asks for its state first.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(queries + 4, kWait));
  struct Case {
    const char* name;
    std::string report;  // what the controller says first
    std::string action;
    std::string context;
    std::string command;
  };
  const Case cases[] = {
      {"mute on, muted", Report("ZentriqMsg_Mute", R"({"mute":true})"), kGlobalMute, "mode-mute-on", kCommandMuteOn},
      {"mute on, unmuted", Report("ZentriqMsg_Mute", R"({"mute":false})"), kGlobalMute, "mode-mute-on",
       kCommandMuteOn},
      {"mute off, unmuted", Report("ZentriqMsg_Mute", R"({"mute":false})"), kGlobalMute, "mode-mute-off",
       kCommandMuteOff},
      {"black on, black", Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true,"blackscreenSwitching":false})"),
       kBlackScreen, "mode-black-on", kCommandBlackOn},
      {"volume set, at 80", Report("ZentriqMsg_Volume", R"({"volume":80})"), kGlobalVolume, "mode-volume-set",
       VolumeCommand(35)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S().SendController(c.report);
    ASSERT_GE(S().SyncController(), 0);
    const std::size_t controllerMark = S().Controller().MessageCount();
    S().KeyUp(c.action, c.context);
    ASSERT_GE(S().WaitController(c.command, controllerMark), 0);
    EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{c.command});
  }
  // A mute key set to one thing still shows what the controller reports.
  std::size_t hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  EXPECT_GE(S().WaitHost(SetState("mode-mute-off", 1), hostMark), 0);
}

TEST_F(MultiActions, AVolumeKeySetToALevelShowsWhetherAPressWouldChangeAnything) {
  // The mark before the key appears: with a volume known from before (80),
  // the key may show "→40%" as it appears, and the same title is not sent
  // again for the report.
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalVolume, "level-key", {{"mode", "set"}, {"level", 40}});
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":60})"));
  EXPECT_GE(S().WaitHost(TitleOf("level-key", "\xE2\x86\x92" "40%"), hostMark), 0);
  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":40})"));
  EXPECT_GE(S().WaitHost(TitleOf("level-key", "40%"), hostMark), 0);
  // Back to stepping: the controller's volume, as any volume key shows it.
  hostMark = S().Host().MessageCount();
  S().SendHost({{"event", "didReceiveSettings"},
                {"action", kGlobalVolume},
                {"context", "level-key"},
                {"device", "E2E-DEVICE-1"},
                {"payload", {{"settings", {{"volumevalue", "0"}}}, {"coordinates", {{"column", 0}, {"row", 0}}}}}});
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":55})"));
  EXPECT_GE(S().WaitHost(TitleOf("level-key", "55%"), hostMark), 0);
}

}  // namespace
}  // namespace zq::e2e
