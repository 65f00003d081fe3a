// Presses decided from what the controller said on the current connection:
// a step or a toggle whose state the controller has not reported since it
// (re)connected asks for it first and is decided on the answer, or gets the
// alert when no answer comes; nothing is ever stepped from a made-up value.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

class Decisions : public SharedPlugin<Decisions> {
 public:
  static constexpr char kName[] = "decisions";
  static constexpr bool kControllerUp = true;

 protected:
  // What the controller got since from, once the plugin's host event
  // thread has handled everything before (a play key's command comes last).
  std::vector<std::string> ControllerAfterPlay(std::size_t from) {
    S().KeyUp(kGlobalPlay, "decisions-sync");
    EXPECT_GE(S().WaitController(kCommandPlay, from), 0);
    std::vector<std::string> sent = S().ControllerSince(from);
    sent.pop_back();
    return sent;
  }
};

TEST_F(Decisions, AQuieterStepWithNoVolumeKeyOnScreenAsksAndStepsFromTheAnswer) {
  std::size_t mark = S().Controller().MessageCount();
  S().PressStep(kGlobalVolume, "quieter-step", {{"volumevalue", "0"}}, 1);
  ASSERT_GE(S().WaitController(kQueryVolume, mark), 0);
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":60})"));
  ASSERT_GE(S().WaitController(VolumeCommand(50), mark), 0);
  EXPECT_EQ(S().ControllerSince(mark), (std::vector<std::string>{kQueryVolume, VolumeCommand(50)}));

  // The controller took it: the next press steps from its report, at once.
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":50})"));
  ASSERT_GE(S().SyncController(), 0);
  mark = S().Controller().MessageCount();
  S().PressStep(kGlobalVolume, "quieter-step", {{"volumevalue", "0"}}, 1);
  ASSERT_GE(S().WaitController(VolumeCommand(40), mark), 0);
  EXPECT_EQ(ControllerAfterPlay(mark), (std::vector<std::string>{VolumeCommand(40)}));
}

TEST_F(Decisions, AMutePressWhileTheKeysResyncIsDecidedOnTheAnswerOfTheNewConnection) {
  S().WillAppear(kGlobalMute, "resync-mute");
  ASSERT_GE(S().WaitController(kQueryMute, 0), 0);
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  ASSERT_GE(S().SyncController(), 0);
  // The controller restarts; it comes back unmuted, but says so only when
  // asked, after the press.
  std::size_t mark = S().Controller().MessageCount();
  ASSERT_TRUE(S().Controller().Close());
  ASSERT_GE(S().WaitController(kQueryMute, mark), 0);  // the re-sync's question
  mark = S().Controller().MessageCount();
  const std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp(kGlobalMute, "resync-mute");
  ASSERT_GE(S().WaitController(kQueryMute, mark), 0);  // the press's own
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":false})"));
  ASSERT_GE(S().WaitController(kCommandMuteOn, mark), 0);
  // Besides the rest of the re-sync's questions: the press asked, then
  // turned the mute on, once.
  std::vector<std::string> mute;
  for (const std::string& text : ControllerAfterPlay(mark)) {
    if (text == kQueryMute || text == kCommandMuteOn || text == kCommandMuteOff) mute.push_back(text);
  }
  EXPECT_EQ(mute, (std::vector<std::string>{kQueryMute, kCommandMuteOn}));
  EXPECT_EQ(CountOf(S().HostSince(hostMark), ShowAlert("resync-mute")), 0);
}

TEST_F(Decisions, AVolumeQueryTheControllerNeverAnswersEndsInTheAlertAndNothingSent) {
  // A fresh connection: whatever was said before is not this one's.
  std::size_t mark = S().Controller().MessageCount();
  ASSERT_TRUE(S().Controller().Close());
  S().WillAppear(kGlobalVolume, "silent-volume", {{"volumevalue", "0"}});
  ASSERT_GE(S().WaitController(kQueryVolume, mark), 0);
  ASSERT_GE(S().SyncController(), 0);
  mark = S().Controller().MessageCount();
  const std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp(kGlobalVolume, "silent-volume");
  ASSERT_GE(S().WaitHost(ShowAlert("silent-volume"), hostMark), 0);
  EXPECT_EQ(ControllerAfterPlay(mark), (std::vector<std::string>{kQueryVolume}));
  // An answer after the alert sends nothing late.
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":30})"));
  ASSERT_GE(S().SyncController(), 0);
  EXPECT_EQ(ControllerAfterPlay(mark), (std::vector<std::string>{kQueryVolume}));
}

}  // namespace
}  // namespace zq::e2e
