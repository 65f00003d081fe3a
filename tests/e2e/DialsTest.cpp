// The dials of the model with dials and a touch strip: the strips' values,
// paced volume commands, mute, the page-turn limit, the pre-plan picker, and
// the offline strip with alerts while the controller is away.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

const std::string kDialVolume = "net.quorvel.zentriq.dialvolume.sdplugin";
const std::string kDialTurnPage = "net.quorvel.zentriq.dialturnpage.sdplugin";
const std::string kDialPrePlan = "net.quorvel.zentriq.dialpreplan.sdplugin";

// Entries in extra are copied in after the defaults, so an extra key of the same name would
// replace the default. Every event has the same coordinates and device, so the tests' dials differ
// only by action and context.
json DialEvent(const std::string& event, const std::string& action, const std::string& context,
               const json& extra = json::object(), const json& settings = json::object()) {
  json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}}, {"settings", settings}};
  for (const auto& item : extra.items()) payload[item.key()] = item.value();
  return {{"event", event}, {"action", action}, {"context", context}, {"device", "E2E-DEVICE-PLUS"}, {"payload", payload}};
}
// A turn with the dial not held down. Held turns are built with DialEvent directly, with pressed
// set to true.
json Rotate(const std::string& action, const std::string& context, int ticks) {
  return DialEvent("dialRotate", action, context, {{"ticks", ticks}, {"pressed", false}});
}
// Expected strips are serialized to text because the waits take strings, so the fields and number
// formats built here have to match what the plugin writes.
std::string Feedback(const std::string& context, const json& payload) {
  return json({{"context", context}, {"event", "setFeedback"}, {"payload", payload}}).dump();
}
// Muting leaves the level alone: a dial at 20 is expected as "Muted" with the bar still at 20,
// only dimmed.
std::string VolumeStrip(const std::string& context, const std::string& value, int level, bool dimmed = false) {
  json indicator = {{"value", level}};
  if (dimmed) {
    indicator["opacity"] = 0.35;
  } else {
    // An integer on purpose: it serializes as 1, where a double would give 1.0 and a different
    // text.
    indicator["opacity"] = 1;
  }
  return Feedback(context, {{"indicator", indicator}, {"title", "Volume"}, {"value", value}});
}
std::string PageStrip(const std::string& context, const std::string& value) {
  return Feedback(context, {{"title", "Page"}, {"value", value}});
}
// The mark field is there even when empty, so a strip without the output mark is a different text
// from one that has it.
std::string PickerStrip(const std::string& context, const std::string& name, const std::string& position,
                        const std::string& mark = "") {
  return Feedback(context, {{"mark", mark}, {"name", name}, {"position", position}, {"title", "Pre-plan"}});
}
// The id goes into the text as it is, so the caller passes it already escaped for JSON: the id
// pp-"3 is given as pp-\"3.
std::string PlayPlanCommand(const std::string& escapedId) {
  return R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":")" + escapedId +
         R"(","onlySetReal":true}})";
}
// A name with markup, a line break and more than 20 characters, as the strip shows it.
const std::string kFinaleShown = "<i>Finale</i> & mor…";

// Counts texts, not occurrences: a text that holds the part twice counts once.
long CountContaining(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<long>(
      std::count_if(texts.begin(), texts.end(), [&part](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// The tests build on one another: the volume, page and picker dials appear in the first three, and
// the later ones send events to those same contexts with no willAppear of their own. The picker's
// cursor and the page arrow carry over too, so the order of the tests matters.
class Dials : public SharedPlugin<Dials> {
 public:
  static constexpr char kName[] = "dials";
  static constexpr bool kControllerUp = true;

 protected:
  // Returns once the main thread has handled every host event sent before:
  // a play key's release behind them reaches the controller.
  void SyncHostEvents(std::size_t controllerMark) {
    // This leaves a play command of its own in the controller's record, which exact comparisons
    // have to allow for. A failed ASSERT here only leaves the helper; the calling test goes on.
    S().KeyUp(kGlobalPlay, "dial-sync");
    ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  }
};

TEST_F(Dials, VolumeStripFollowsReportsAndAFastSpinEndsWithTheFinalVolume) {
  // Marks are taken before the event is sent, so that a quick answer cannot arrive ahead of the
  // mark and be missed.
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialVolume, "dial-vol", json::object(), {{"step", "1"}}));
  EXPECT_GE(S().WaitController(kQueryVolume, controllerMark), 0);
  EXPECT_GE(S().WaitController(kQueryMute, controllerMark), 0);
  // No volume has been reported yet, so the strip has an empty value and a level of 0.
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "", 0), hostMark), 0);

  // The order matters: the mute reports carry no volume, so the last two strips show that the 20
  // from the first report is kept through muting and comes back after it.
  const struct {
    const char* kind;
    const char* data;
    std::string strip;
  } kReports[] = {
      {"ZentriqMsg_Volume", R"({"volume":20})", VolumeStrip("dial-vol", "20%", 20)},
      {"ZentriqMsg_Mute", R"({"mute":true})", VolumeStrip("dial-vol", "Muted", 20, true)},
      {"ZentriqMsg_Mute", R"({"mute":false})", VolumeStrip("dial-vol", "20%", 20)},
  };
  for (const auto& report : kReports) {
    // The first and third reports expect the very same strip text. Without a fresh mark in each
    // round, the third wait would be met by the first strip.
    hostMark = S().Host().MessageCount();
    S().SendController(Report(report.kind, report.data));
    EXPECT_GE(S().WaitHost(report.strip, hostMark), 0) << report.data;
  }

  // 50 ticks sent back to back: well within 100 ms.
  hostMark = S().Host().MessageCount();
  controllerMark = S().Controller().MessageCount();
  Clock::time_point start = Clock::now();
  // The volume stands at 20 and the step is 1, so 50 single ticks end at 70.
  for (int i = 0; i < 50; ++i) S().SendHost(Rotate(kDialVolume, "dial-vol", 1));
  RecordProperty("spin_send_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - start).count()));
  ASSERT_GE(S().WaitController(VolumeCommand(70), controllerMark), 0);
  // Turns and their commands are all through before the count is taken; otherwise a late command
  // could escape it.
  SyncHostEvents(controllerMark);
  std::vector<std::string> sent = S().ControllerSince(controllerMark);
  long volumes = CountContaining(sent, R"("ZentriqMsg":"ZentriqMsg_Volume")");
  RecordProperty("spin_volume_commands", static_cast<int>(volumes));
  EXPECT_GE(volumes, 1);
  // Pacing folds the 50 ticks into a few commands that carry the latest volume; one command a tick
  // would give 50.
  EXPECT_LE(volumes, 3);
  EXPECT_EQ(CountOf(sent, VolumeCommand(70)), 1);
  // Every tick showed on the strip.
  for (int v = 21; v <= 70; ++v) EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", std::to_string(v) + "%", v), hostMark), 0);

  // Press (on release) and tap toggle mute.
  controllerMark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialVolume, "dial-vol"));
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  ASSERT_GE(S().WaitController(kCommandMuteOn, controllerMark), 0);
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "Muted", 70, true), hostMark), 0);
  // The dial is muted by now, so the same toggle gives mute off, and the strip returns to 70% with
  // no new volume report.
  S().SendHost(DialEvent("touchTap", kDialVolume, "dial-vol", {{"tapPos", {100, 50}}, {"hold", false}}));
  ASSERT_GE(S().WaitController(kCommandMuteOff, controllerMark), 0);
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "70%", 70), hostMark), 0);

  // Held and turned: 1 a tick whatever the step, and the release mutes nothing.
  controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialVolume, "dial-vol"));
  S().SendHost(DialEvent("dialRotate", kDialVolume, "dial-vol", {{"ticks", -1}, {"pressed", true}}));
  // Waiting between the two turns keeps pacing from merging them: -1 and -2 taken together could
  // go out as 67 alone, and 69 would never be seen.
  ASSERT_GE(S().WaitController(VolumeCommand(69), controllerMark), 0);
  S().SendHost(DialEvent("dialRotate", kDialVolume, "dial-vol", {{"ticks", -2}, {"pressed", true}}));
  ASSERT_GE(S().WaitController(VolumeCommand(67), controllerMark), 0);
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  // A long touch mutes nothing either.
  S().SendHost(DialEvent("touchTap", kDialVolume, "dial-vol", {{"tapPos", {100, 50}}, {"hold", true}}));
  SyncHostEvents(controllerMark);
  sent = S().ControllerSince(controllerMark);
  EXPECT_EQ(CountContaining(sent, "ZentriqMsg_Mute"), 0);
  // The two sides are equal only if every volume command sent was 69, 68 or 67. 68 is allowed but
  // not required, since the second turn goes from 69 to 67 in one event.
  EXPECT_EQ(CountOf(sent, VolumeCommand(69)) + CountOf(sent, VolumeCommand(68)) + CountOf(sent, VolumeCommand(67)),
            CountContaining(sent, R"("ZentriqMsg":"ZentriqMsg_Volume")"));
}

TEST_F(Dials, PageTurnDialSendsAtMostTenPagesASecond) {
  std::size_t hostMark = S().Host().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialTurnPage, "dial-page"));
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "↔"), hostMark), 0);
  std::size_t controllerMark = S().Controller().MessageCount();
  for (int i = 0; i < 30; ++i) S().SendHost(Rotate(kDialTurnPage, "dial-page", 1));
  // One event with a huge tick count on top of 30 single ones: the limit has to hold for ticks
  // within an event as well as for separate events.
  S().SendHost(Rotate(kDialTurnPage, "dial-page", 1000000));
  SyncHostEvents(controllerMark);
  std::vector<std::string> sent = S().ControllerSince(controllerMark);
  // The spin took far less than a second.
  EXPECT_EQ(CountOf(sent, kCommandNextPage), 10);
  EXPECT_EQ(CountOf(sent, kCommandPrevPage), 0);
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "→"), hostMark), 0);
}

TEST_F(Dials, PickerBrowsesTheLibraryPlaysTheChosenPlanAndJumpsToTheOneBeingOutput) {
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialPrePlan, "dial-plan"));
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Loading…", ""), hostMark), 0);

  std::vector<std::pair<std::string, std::string>> plans;
  for (int i = 1; i <= 12; ++i) plans.push_back({"pp-" + std::to_string(i), "Plan " + std::to_string(i)});
  // The third plan, with a quote in its id to test escaping in the play command. Its name shows as
  // kFinaleShown: the line break becomes a space, 19 characters stay and the ellipsis is the 20th.
  plans[2] = {"pp-\"3", "<i>Finale</i>\n& more, with a name far too long"};
  hostMark = S().Host().MessageCount();
  S().SendController(PlanLibrary(plans));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Plan 1", "1/12"), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().SendHost(Rotate(kDialPrePlan, "dial-plan", 2));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12"), hostMark), 0);
  // Held and turned: it browses and plays nothing, on the turn or on the release.
  controllerMark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  S().SendHost(DialEvent("dialRotate", kDialPrePlan, "dial-plan", {{"ticks", 1}, {"pressed", true}}));
  S().SendHost(DialEvent("dialUp", kDialPrePlan, "dial-plan"));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Plan 4", "4/12"), hostMark), 0);
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  // Back from 4/12 to 3/12, so the press further down plays the third plan.
  S().SendHost(DialEvent("dialRotate", kDialPrePlan, "dial-plan", {{"ticks", -1}, {"pressed", true}}));
  SyncHostEvents(controllerMark);
  S().SendHost(DialEvent("dialUp", kDialPrePlan, "dial-plan"));
  SyncHostEvents(controllerMark);
  EXPECT_EQ(CountContaining(S().ControllerSince(controllerMark), "ZentriqMsg_PlayPrePlan"), 0);
  // Pressed and let go: it plays the plan under the cursor once, on the release.
  controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  // The press is handled before the count, so a zero shows that pressing alone plays nothing.
  SyncHostEvents(controllerMark);
  EXPECT_EQ(CountContaining(S().ControllerSince(controllerMark), "ZentriqMsg_PlayPrePlan"), 0);
  S().SendHost(DialEvent("dialUp", kDialPrePlan, "dial-plan"));
  EXPECT_GE(S().WaitController(PlayPlanCommand(R"(pp-\"3)"), controllerMark), 0);
  // A new mark is needed: the play command of the sync above already lies after controllerMark and
  // would satisfy a wait from there at once.
  SyncHostEvents(S().Controller().MessageCount());
  EXPECT_EQ(CountContaining(S().ControllerSince(controllerMark), "ZentriqMsg_PlayPrePlan"), 1);

  hostMark = S().Host().MessageCount();
  // The cursor is already on this plan, so the strip keeps its name and position and only gains
  // the mark.
  S().SendController(Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"pp-\"3"})"));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting"), hostMark), 0);
  // From 3, 100 ticks would lead to 103; the cursor stops at the last plan, 12, and does not wrap
  // round.
  S().SendHost(Rotate(kDialPrePlan, "dial-plan", 100));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Plan 12", "12/12"), hostMark), 0);
  S().SendHost(DialEvent("touchTap", kDialPrePlan, "dial-plan", {{"tapPos", {10, 90}}, {"hold", false}}));
  // The marked 3/12 strip was already sent once after hostMark, so a plain wait would find that
  // one. The sequence requires it again after the Plan 12 strip, which only the tap brings about.
  EXPECT_GE(S().WaitHostSequence(hostMark, {PickerStrip("dial-plan", "Plan 12", "12/12"),
                                            PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting")}),
            0);
}

TEST_F(Dials, StrayDialEventsAreIgnored) {
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  // This context never appeared, so its turn, release and tap belong to no dial the plugin knows.
  S().SendHost(Rotate(kDialVolume, "dial-never", 5));
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-never"));
  S().SendHost(DialEvent("touchTap", kDialPrePlan, "dial-never"));
  // These go to a dial that does exist, so it is the tick value that gets them ignored: a string,
  // zero, a fraction and null.
  for (const json& ticks : {json("x"), json(0), json(0.5), json(nullptr)}) {
    S().SendHost(DialEvent("dialRotate", kDialVolume, "dial-vol", {{"ticks", ticks}}));
  }
  // A release with no press before it must not toggle mute.
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  SyncHostEvents(controllerMark);
  // The one command allowed is the play key's from the sync.
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
  for (const std::string& text : S().HostSince(hostMark)) {
    EXPECT_EQ(text.find("setFeedback"), std::string::npos) << text;
    EXPECT_EQ(text.find("showAlert"), std::string::npos) << text;
  }
  EXPECT_TRUE(S().Alive()) << S().Problem();
}

TEST_F(Dials, WhileTheControllerIsAwayStripsShowOfflineAndTurnsAlert) {
  std::size_t hostMark = S().Host().MessageCount();
  S().StopController();
  // Going offline clears more than the value: the volume bar drops to 0 and the picker loses its
  // position.
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "offline", 0), hostMark), 0);
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "offline"), hostMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "offline", ""), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().SendHost(Rotate(kDialVolume, "dial-vol", 3));
  S().SendHost(DialEvent("dialDown", kDialVolume, "dial-vol"));
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  S().SendHost(Rotate(kDialTurnPage, "dial-page", -1));
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  S().SendHost(DialEvent("dialUp", kDialPrePlan, "dial-plan"));
  // One alert each for the volume turn, the volume press, the page turn and the picker press, in
  // the order they were sent.
  EXPECT_GE(S().WaitHostSequence(hostMark, {ShowAlert("dial-vol"), ShowAlert("dial-vol"), ShowAlert("dial-page"),
                                            ShowAlert("dial-plan")}),
            0);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  // Back: the strips show what the controller reports on the new connection,
  // not what it had before it went away.
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "", 0), hostMark), 0);
  // The arrow is still the one from the earlier spin to the right: the turn to the left made while
  // offline only alerted.
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "→"), hostMark), 0);
  // The test sends no library after the restart, yet the plan and the cursor's place are back.
  // Only the output mark waits for a new report.
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12"), hostMark), 0);
  // The reports below go out only once the plugin has asked on the new connection. Searching from
  // 0 covers everything the restarted controller received.
  ASSERT_GE(S().WaitController(kQueryVolume, 0), 0);
  ASSERT_GE(S().WaitController(kQueryMediaLibs, 0), 0);
  // 35 differs from the 70 and 67 used before the break, so the strip can only come from this
  // report.
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":35})"));
  S().SendController(Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"pp-\"3"})"));
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "35%", 35), hostMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting"), hostMark), 0);
  // Nothing of what was turned or pressed while away reached the controller.
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  ASSERT_GE(S().SyncController(), 0);
  std::vector<std::string> sent = S().Controller().Messages();
  EXPECT_EQ(CountContaining(sent, "ZentriqMsg_PlayPrePlan"), 0);
  // With its colon, the pattern matches commands that set a volume and not the volume query, which
  // was received above.
  EXPECT_EQ(CountContaining(sent, "\"volume\":"), 0);
}

}  // namespace
}  // namespace zq::e2e
