// Presses decided from what the controller said on the current connection:
// a step or a toggle whose state the controller has not reported since it
// (re)connected asks for it first and is decided on the answer, or gets the
// alert when no answer comes; nothing is ever stepped from a made-up value.
// And a pair's pre-plan picker on its own plays the backup's own plan.

#include <chrono>
#include <memory>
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
  void PressStep(const std::string& action, const std::string& context, const json& settings, int desiredState) {
    for (const char* event : {"keyDown", "keyUp"}) {
      S().SendHost({{"event", event},
                    {"action", action},
                    {"context", context},
                    {"device", "E2E-DEVICE-1"},
                    {"payload",
                     {{"settings", settings}, {"isInMultiAction", true}, {"state", 0},
                      {"userDesiredState", desiredState}}}});
    }
  }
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
  PressStep(kGlobalVolume, "quieter-step", {{"volumevalue", "0"}}, 1);
  ASSERT_GE(S().WaitController(kQueryVolume, mark), 0);
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":60})"));
  ASSERT_GE(S().WaitController(VolumeCommand(50), mark), 0);
  EXPECT_EQ(S().ControllerSince(mark), (std::vector<std::string>{kQueryVolume, VolumeCommand(50)}));

  // The controller took it: the next press steps from its report, at once.
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":50})"));
  ASSERT_GE(S().SyncController(), 0);
  mark = S().Controller().MessageCount();
  PressStep(kGlobalVolume, "quieter-step", {{"volumevalue", "0"}}, 1);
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

// A pair whose only pre-plan control is a picker: no pre-plan key asks the
// backup for its library, the picker does.
class PairPicker : public SharedPlugin<PairPicker> {
 public:
  static constexpr char kName[] = "pair-picker";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    main = std::make_unique<StandInServer>(0);
    backup = std::make_unique<StandInServer>(0);
    json mainEntry = Entry("main", main->Port());
    mainEntry["backup"] = "backup";
    s.SendHost(GlobalSettings({{"controllers", {mainEntry, Entry("backup", backup->Port())}}}));
    main->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-main", "pw-main"); }, 0, kWait);
    backup->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-backup", "pw-backup"); }, 0,
                           kWait);
  }
  static void TearDownTestSuite() {
    SharedPlugin<PairPicker>::TearDownTestSuite();
    main.reset();
    backup.reset();
  }

 protected:
  static json Entry(const std::string& id, uint16_t port) {
    return {{"id", id}, {"name", id}, {"host", "127.0.0.1"}, {"port", port}, {"username", "user-" + id},
            {"password", "pw-" + id}};
  }
  static std::string Library(const std::string& id, const std::string& name) {
    return R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":[)"
           R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[{"isGroup":true,"name":"Show","data":[)"
           R"({"isGroup":false,"name":"Opening","id":"o-1","type":3},)"
           R"({"isGroup":false,"name":")" + name + R"(","id":")" + id + R"(","type":3}]}]}]})";
  }
  static std::string PlanCommand(const std::string& id) {
    return R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":")" + id +
           R"(","onlySetReal":true}})";
  }
  void Dial(const std::string& event, const json& extra = json::object()) {
    json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}},
                    {"settings", {{"controller", "main"}}}};
    for (const auto& item : extra.items()) payload[item.key()] = item.value();
    S().SendHost({{"event", event}, {"action", "net.quorvel.zentriq.dialpreplan.sdplugin"}, {"context", "picker"},
                  {"device", "E2E-DEVICE-PLUS"}, {"payload", payload}});
  }
  long Sync(StandInServer& peer) {
    const std::string token = "e2e-picker-barrier-" + std::to_string(++barriers);
    const std::size_t from = S().Host().MessageCount();
    EXPECT_TRUE(peer.SendText(token));
    const long echoed = S().WaitHost(LogLine(kManagerFile, token), from);
    return echoed < 0 ? -1 : S().WaitHost(LogLine(kManagerFile, kDataError), static_cast<std::size_t>(echoed + 1));
  }

  static inline std::unique_ptr<StandInServer> main;
  static inline std::unique_ptr<StandInServer> backup;
  int barriers = 0;
};

TEST_F(PairPicker, APairsPickerAlonePlaysTheBackupsOwnIdForTheSameName) {
  const std::size_t atBackup = backup->MessageCount();
  Dial("willAppear");
  ASSERT_GE(backup->WaitForMessage([](const std::string& t) { return t == kQueryMediaLibs; }, atBackup, kWait), 0);
  EXPECT_TRUE(main->SendText(Library("m-7", "Finale")));
  EXPECT_TRUE(backup->SendText(Library("b-9", "Finale")));
  ASSERT_GE(Sync(*main), 0);
  ASSERT_GE(Sync(*backup), 0);
  const std::size_t atMain = main->MessageCount();
  // The picker shows the main's library: its second plan is "Finale".
  Dial("dialRotate", {{"ticks", 1}, {"pressed", false}});
  Dial("dialDown");
  Dial("dialUp");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == PlanCommand("m-7"); }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == PlanCommand("b-9"); }, atBackup, kWait), 0);
  EXPECT_EQ(CountOf(backup->Messages(), PlanCommand("m-7")), 0);
}

}  // namespace
}  // namespace zq::e2e
