// The pairs of controllers: the rules that make a pairing or leave it out,
// who is in charge, what differs, the badge a key wears, the command a press
// sends to both and the backup's plan for the main's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/ControllerPairs.h"
#include "bridge/KeyImages.h"
#include "bridge/KeyPresenter.h"
#include "bridge/PairFeedback.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using json = nlohmann::json;
using Charge = ControllerPairs::Charge;

// The ids Parse treats as configured. "default" is the controller set under "controller", the
// others are entries of "controllers"; "zz" and "x" must stay out of this list, because cases
// below rely on them being unknown.
const std::vector<std::string> kIds = {"default", "a", "b", "c", "d"};

// Appends each line Parse logs to *log, so a test can compare the whole sequence; log is held as a
// plain pointer and has to be valid for the call.
std::vector<ControllerPair> Parse(const json& settings, std::vector<std::string>* log) {
  return ControllerPairs::Parse(settings, kIds, [log](const std::string& line) { log->push_back(line); });
}
// A null argument leaves its key out, while an empty text is still written: Entry("b", "") tests a
// "backup" that is present but empty, and Entry("b", nullptr) one that is absent.
json Entry(const std::string& id, const json& backup, const json& delay = nullptr) {
  json entry{{"id", id}};
  if (!backup.is_null()) entry["backup"] = backup;
  if (!delay.is_null()) entry["backupDelayMs"] = delay;
  return entry;
}

// Each case pins the surviving pairs and the exact log, so an extra line fails as much as a
// missing one. In a chain such as a to b and b to c, the pair at the end, b to c, stays and a is
// left alone. When two mains name one backup, the earlier entry keeps it.
TEST(ControllerPairsRules, APairingThatBreaksARuleIsLeftOutWithOneLineNamingEntryAndReason) {
  struct Case {
    const char* name;
    json settings;
    std::vector<ControllerPair> pairs;
    // Empty both for settings that are accepted and for an entry whose id is not configured, which
    // is skipped without a line.
    std::vector<std::string> log;
  } cases[] = {
      {"no backup anywhere", {{"controllers", {Entry("a", nullptr), Entry("b", "")}}}, {}, {}},
      {"a plain pair", {{"controllers", {Entry("a", "b"), Entry("b", nullptr)}}}, {{"a", "b", 0}}, {}},
      {"the default's backup", {{"controller", {{"backup", "c"}}}, {"controllers", {Entry("c", nullptr)}}},
       {{"default", "c", 0}}, {}},
      {"a list entry backed by the default", {{"controllers", {Entry("a", "default")}}}, {{"a", "default", 0}}, {}},
      {"unknown id", {{"controllers", {Entry("a", "zz")}}}, {},
       {"Backup of controller \"a\" ignored: no controller has the id \"zz\"; it works alone"}},
      {"not an id", {{"controllers", {Entry("a", "bad id!")}}}, {},
       {"Backup of controller \"a\" ignored: \"backup\" is not a controller's id; it works alone"}},
      {"not a text", {{"controllers", {Entry("a", 7)}}}, {},
       {"Backup of controller \"a\" ignored: \"backup\" is not a controller's id; it works alone"}},
      {"itself", {{"controllers", {Entry("a", "a")}}}, {},
       {"Backup of controller \"a\" ignored: a controller cannot be its own backup; it works alone"}},
      {"the default as its own backup", {{"controller", {{"backup", "default"}}}}, {},
       {"Backup of controller \"default\" ignored: a controller cannot be its own backup; it works alone"}},
      {"every controller", {{"controllers", {Entry("a", "*")}}}, {},
       {"Backup of controller \"a\" ignored: \"*\" is every controller, not a backup; it works alone"}},
      {"already a backup", {{"controllers", {Entry("a", "c"), Entry("b", "c")}}}, {{"a", "c", 0}},
       {"Backup of controller \"b\" ignored: \"c\" is already the backup of \"a\"; it works alone"}},
      {"a backup with a backup", {{"controllers", {Entry("a", "b"), Entry("b", "c")}}}, {{"b", "c", 0}},
       {"Backup of controller \"a\" ignored: \"b\" has a backup of its own; it works alone"}},
      {"a main that is a backup", {{"controllers", {Entry("b", "c"), Entry("c", "d")}}}, {{"c", "d", 0}},
       {"Backup of controller \"b\" ignored: \"c\" has a backup of its own; it works alone"}},
      {"an entry not configured", {{"controllers", {Entry("x", "a")}}}, {}, {}},
  };
  // The log is new for each case, so a line from one case cannot satisfy or spoil the next.
  for (const Case& c : cases) {
    std::vector<std::string> log;
    EXPECT_EQ(Parse(c.settings, &log), c.pairs) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
  }
}

// The range is 0 to 1000 ms: -5 becomes 0 and 5000 becomes 1000. A whole number written as text
// counts, so "400" gives 400, while "soon", 1.5 and true give 0. A bad delay costs neither the
// pair nor a log line. The null case tests a missing key, since Entry then writes none.
TEST(ControllerPairsRules, TheDelayIsClampedOrZero) {
  struct {
    json delay;
    int32_t ms;
  } cases[] = {{nullptr, 0}, {250, 250}, {"400", 400}, {-5, 0}, {5000, 1000}, {"soon", 0}, {1.5, 0}, {true, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> log;
    const auto pairs = Parse({{"controllers", {Entry("a", "b", c.delay)}}}, &log);
    // Has to stop the test here, because the next check reads pairs[0].
    ASSERT_EQ(pairs.size(), 1u) << c.delay;
    EXPECT_EQ(pairs[0].delayMs, c.ms) << c.delay;
    EXPECT_TRUE(log.empty()) << c.delay;
  }
}

// Use replaces the whole list and returns true only if the new one differs from the old. The delay
// counts too: the same a and b with 100 instead of 0 is a change.
TEST(ControllerPairsRules, UseTellsWhetherThePairsChangedAndFindsBothEnds) {
  ControllerPairs pairs;
  EXPECT_TRUE(pairs.Empty());
  EXPECT_TRUE(pairs.Use({{"a", "b", 0}}));
  EXPECT_FALSE(pairs.Use({{"a", "b", 0}}));
  EXPECT_TRUE(pairs.Use({{"a", "b", 100}}));
  // The lookups return a pointer that is null when the id does not have that role, so this is
  // asserted before the pointer is followed.
  ASSERT_NE(pairs.OfMain("a"), nullptr);
  EXPECT_EQ(pairs.OfMain("a")->backup, "b");
  EXPECT_EQ(pairs.OfBackup("b")->main, "a");
  // The roles are kept apart: "b" is known as a backup, yet asking for it as a main finds nothing.
  EXPECT_EQ(pairs.OfMain("b"), nullptr);
  // An empty list is a change as well when pairs were held, and the earlier lookups stop finding
  // them.
  EXPECT_TRUE(pairs.Use({}));
  EXPECT_EQ(pairs.OfMain("a"), nullptr);
}

// The sequence main up, backup up, main down, backup down, main up...: who
// is in charge and the badge of a key whose value differs or not.
TEST(ControllerPairsCharge, InChargeAndBadgesThroughLinksComingAndGoing) {
  // The last two columns are the badge for a key whose value agrees and for one whose value
  // differs. Only with both links up do they part, as a difference needs two live sides; with the
  // backup in charge both keys wear kBackup.
  struct {
    const char* step;
    bool mainUp;
    bool backupUp;
    Charge charge;
    PairBadge agreeing;
    PairBadge differing;
  } steps[] = {
      {"both away at start", false, false, Charge::kNeither, PairBadge::kNone, PairBadge::kNone},
      {"main up", true, false, Charge::kMain, PairBadge::kNone, PairBadge::kNone},
      {"backup up", true, true, Charge::kMain, PairBadge::kNone, PairBadge::kDiffers},
      {"main down", false, true, Charge::kBackup, PairBadge::kBackup, PairBadge::kBackup},
      {"backup down", false, false, Charge::kNeither, PairBadge::kNone, PairBadge::kNone},
      {"backup back", false, true, Charge::kBackup, PairBadge::kBackup, PairBadge::kBackup},
      {"main back", true, true, Charge::kMain, PairBadge::kNone, PairBadge::kDiffers},
      {"backup down again", true, false, Charge::kMain, PairBadge::kNone, PairBadge::kNone},
  };
  for (const auto& s : steps) {
    // Depends on the two link flags alone, with no memory of the step before: the main takes over
    // again as soon as it is up, even if the backup was in charge until then.
    const Charge charge = ControllerPairs::InCharge(s.mainUp, s.backupUp);
    EXPECT_EQ(charge, s.charge) << s.step;
    EXPECT_EQ(PairFeedback::Badge(charge, s.backupUp, false), s.agreeing) << s.step;
    EXPECT_EQ(PairFeedback::Badge(charge, s.backupUp, true), s.differing) << s.step;
  }
}

TEST(PairFeedbackRules, EachValueDiffersOnlyWhenBothReportedItAndTheyDisagree) {
  using Value = PairFeedback::Value;
  using Side = PairFeedback::Side;
  // The two libraries use different ids for plans of the same names, so a comparison by id alone
  // would call "m-2" and "b-2" different although both are "Finale".
  const std::vector<PrePlanEntry> mainPlans = {{"m-1", "Opening"}, {"m-2", "Finale"}};
  const std::vector<PrePlanEntry> backupPlans = {{"b-1", "Opening"}, {"b-2", "Finale"}};
  const std::vector<PrePlanEntry> noPlans;
  // The side keeps a pointer to the list, not a copy, so the lists have to outlive the cases; that
  // is why they are locals of the test. A known plan with an empty id is a report that nothing is
  // output, which is not the same as no report.
  auto plan = [](const std::string& id, const std::vector<PrePlanEntry>& plans) {
    Side side;
    side.planKnown = true;
    side.planId = id;
    side.plans = &plans;
    return side;
  };
  // Nothing is set on this side, so it stands for a controller that has reported nothing; against
  // it no value may differ.
  Side unknown;
  Side playing, paused, muted, sounding, loud, quiet, black, lit, allOn, allOff;
  playing.playState = 0;
  paused.playState = 1;
  // Mute, volume and black screen have a separate known flag that has to be set along with the
  // value. The sides named sounding and lit set only the flag and rely on the value being false by
  // default.
  muted.muteKnown = sounding.muteKnown = true;
  muted.muted = true;
  loud.volumeKnown = quiet.volumeKnown = true;
  loud.volume = 80;
  quiet.volume = 30;
  black.blackScreenKnown = lit.blackScreenKnown = true;
  black.blackScreen = true;
  allOn.outputState = 1;
  allOff.outputState = 0;
  // For plans, equal ids agree even if the backup's list lacks that id. Other ids are then
  // compared by name: "m-2" and "b-1" are "Finale" and "Opening", so they differ. With empty lists
  // there is no name to match, and other ids count as a difference.
  struct {
    const char* name;
    Value value;
    Side main;
    Side backup;
    bool differs;
  } cases[] = {
      {"play state differs", Value::kPlayState, playing, paused, true},
      {"play state agrees", Value::kPlayState, paused, paused, false},
      {"play state not reported by the backup", Value::kPlayState, playing, unknown, false},
      {"mute differs", Value::kMute, muted, sounding, true},
      {"mute agrees", Value::kMute, muted, muted, false},
      {"mute not reported", Value::kMute, unknown, muted, false},
      {"volume differs", Value::kVolume, loud, quiet, true},
      {"volume agrees", Value::kVolume, quiet, quiet, false},
      {"volume not reported", Value::kVolume, loud, unknown, false},
      {"black screen differs", Value::kBlackScreen, black, lit, true},
      {"black screen agrees", Value::kBlackScreen, lit, lit, false},
      {"outputs differ", Value::kOutputs, allOn, allOff, true},
      {"outputs agree", Value::kOutputs, allOff, allOff, false},
      {"plan: the same id", Value::kPlan, plan("m-2", mainPlans), plan("m-2", backupPlans), false},
      {"plan: other ids, the same name", Value::kPlan, plan("m-2", mainPlans), plan("b-2", backupPlans), false},
      {"plan: other names", Value::kPlan, plan("m-2", mainPlans), plan("b-1", backupPlans), true},
      {"plan: one outputs nothing", Value::kPlan, plan("m-2", mainPlans), plan("", backupPlans), true},
      {"plan: names not known", Value::kPlan, plan("m-2", noPlans), plan("b-2", noPlans), true},
      {"plan: not reported", Value::kPlan, plan("m-2", mainPlans), unknown, false},
      {"page turning shows no value", Value::kNone, muted, sounding, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PairFeedback::Differs(c.value, c.main, c.backup), c.differs) << c.name;

  // Both sides report the same volume and opposite mutes, so the list must hold "mute" alone;
  // values that neither side reported must not turn up in it.
  Side main = muted;
  main.volumeKnown = true;
  main.volume = 50;
  Side backup = sounding;
  backup.volumeKnown = true;
  backup.volume = 50;
  EXPECT_EQ(PairFeedback::Differences(main, backup), std::vector<std::string>{"mute"});
  EXPECT_EQ(PairFeedback::ShownBy(actions::kGlobalStop), Value::kPlayState);
  EXPECT_EQ(PairFeedback::ShownBy(actions::kOutputClose), Value::kOutputs);
  EXPECT_EQ(PairFeedback::ShownBy(actions::kGlobalTurnPage), Value::kNone);
}

TEST(PairFeedbackRules, APressIsDecidedOnceFromWhatTheKeyShows) {
  // The two sides hold opposite values, so the command itself tells which side it was worked out
  // from.
  KeyRelease::Values mainValues;
  mainValues.muted = true;
  mainValues.volume = 70;
  mainValues.blackScreen = false;
  KeyRelease::Values backupValues;
  backupValues.muted = false;
  backupValues.volume = 20;
  backupValues.blackScreen = true;
  // Left at its defaults, this makes the mute and black-screen keys toggle and the volume key step
  // up by 10: 70 gives 80 from the main, 20 gives 30 from the backup.
  KeySettings toggle;
  KeySettings on;
  on.mode = KeySettings::Mode::kOn;
  KeyRelease::Press plain;
  // A multi-action step carries the wanted state itself. The main is muted, so a toggle would send
  // false; desiredState 1 has to send true instead.
  KeyRelease::Press stepMute;
  stepMute.inMultiAction = true;
  stepMute.desiredState = 1;
  struct {
    const char* name;
    const char* action;
    // References, so the settings and presses have to be named locals that live as long as the
    // table.
    const KeySettings& settings;
    const KeyRelease::Press& press;
    Charge charge;
    std::string command;
  } cases[] = {
      {"a mute toggle turns from the main's state", actions::kGlobalMute, toggle, plain, Charge::kMain,
       protocol::MuteCommand(false)},
      {"with the backup in charge, from the backup's", actions::kGlobalMute, toggle, plain, Charge::kBackup,
       protocol::MuteCommand(true)},
      {"both away: from the main's (the press gets the alert)", actions::kGlobalMute, toggle, plain, Charge::kNeither,
       protocol::MuteCommand(false)},
      {"a black-screen toggle", actions::kBlackScreen, toggle, plain, Charge::kMain, protocol::BlackScreenCommand(true)},
      {"a black-screen toggle from the backup", actions::kBlackScreen, toggle, plain, Charge::kBackup,
       protocol::BlackScreenCommand(false)},
      {"a volume step from the main's volume", actions::kGlobalVolume, toggle, plain, Charge::kMain,
       protocol::VolumeCommand(80)},
      {"a volume step from the backup's", actions::kGlobalVolume, toggle, plain, Charge::kBackup,
       protocol::VolumeCommand(30)},
      {"an \"on\" key", actions::kGlobalMute, on, plain, Charge::kMain, protocol::MuteCommand(true)},
      {"a multi-action step's state", actions::kGlobalMute, toggle, stepMute, Charge::kMain,
       protocol::MuteCommand(true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairFeedback::PairCommand(c.action, c.settings, c.press, c.charge, mainValues, backupValues), c.command)
        << c.name;
  }
}

// The id is looked for in the backup's list first. Failing that, the main's list gives its name,
// and exactly one plan of the backup with that name replaces it: "m-2" is "Finale", which is
// "b-2". In every other case the id goes out unchanged.
TEST(PairFeedbackRules, TheBackupPlaysItsOnePlanOfTheSameName) {
  const std::vector<PrePlanEntry> mainPlans = {{"m-1", "Opening"}, {"m-2", "Finale"}, {"m-3", "Encore"}};
  // "Encore" is here twice to make the name ambiguous, and "m-9" is missing from the main's list,
  // so it can only be found by id.
  const std::vector<PrePlanEntry> backupPlans = {{"b-1", "Opening"}, {"b-2", "Finale"}, {"b-3", "Encore"},
                                                 {"b-4", "Encore"}, {"m-9", "Other"}};
  struct {
    const char* name;
    std::string planId;
    std::vector<PrePlanEntry> backup;
    std::string sent;
    bool byName;
  } cases[] = {
      {"the backup has the id", "m-9", backupPlans, "m-9", false},
      {"one plan of the same name", "m-2", backupPlans, "b-2", true},
      {"two plans of that name: the same id", "m-3", backupPlans, "m-3", false},
      {"no plan of that name", "m-x", backupPlans, "m-x", false},
      {"the backup's library not known", "m-2", {}, "m-2", false},
  };
  for (const auto& c : cases) {
    // Starts as true so that a call which forgets to write the result fails in the cases that
    // expect false.
    bool byName = true;
    EXPECT_EQ(PairFeedback::BackupPlanId(c.planId, mainPlans, c.backup, &byName), c.sent) << c.name;
    EXPECT_EQ(byName, c.byName) << c.name;
  }
}

// A key of a pair wears its badge over the picture of every state while the
// link is up; the offline look covers it while down, and it comes back.
TEST(PairBadges, APresenterWearsTheBadgeOverEveryStateAndUnderTheOfflineLook) {
  std::vector<std::string> sent;
  KeyPresenter::Outputs outputs;
  // Collects every text for the host in order; the test clears it before each step, so a check
  // sees only what that step sent.
  outputs.sendHost = [&sent](const std::string& text) { sent.push_back(text); };
  outputs.sendController = [](const char*) { return true; };
  KeyPresenter presenter(outputs, "offline");
  presenter.LinkUp("ws://127.0.0.1:1702", true);
  // The key has to appear before it can wear a badge. What its appearing sends is dropped by the
  // clear below.
  presenter.HostEvent("willAppear", actions::kBlackScreen, "black", {{"settings", json::object()}});
  sent.clear();
  // Builds the expected texts, one setImage for each state. They are compared as strings, which
  // works because the JSON library writes an object's members in alphabetical order.
  auto badged = [](PairBadge badge) {
    std::vector<std::string> texts;
    const std::vector<std::string>& images = PairedKeyImages(actions::kBlackScreen, badge);
    for (std::size_t state = 0; state < images.size(); ++state) {
      texts.push_back(json({{"context", "black"}, {"event", "setImage"},
                            {"payload", {{"image", images[state]}, {"state", state}}}})
                          .dump());
    }
    return texts;
  };
  // Guards the comparisons that follow: with no images, the expected list would be empty and would
  // match a presenter that sends nothing.
  ASSERT_EQ(badged(PairBadge::kBackup).size(), 3u);  // black screen has three states
  presenter.SetBadge("black", PairBadge::kBackup);
  EXPECT_EQ(sent, badged(PairBadge::kBackup));
  sent.clear();
  // Setting the badge a key already wears sends nothing.
  presenter.SetBadge("black", PairBadge::kBackup);
  EXPECT_TRUE(sent.empty());
  presenter.SetBadge("black", PairBadge::kDiffers);
  EXPECT_EQ(sent, badged(PairBadge::kDiffers));
  sent.clear();
  presenter.LinkDown();
  // A badge set while the link is down is kept but not sent, so the one text counted below comes
  // from LinkDown. The next LinkUp then sends kBackup, not the kDiffers that was shown before.
  presenter.SetBadge("black", PairBadge::kBackup);
  ASSERT_EQ(sent.size(), 1u);  // only the offline look
  sent.clear();
  presenter.LinkUp("ws://127.0.0.1:1702", true);
  EXPECT_EQ(sent, badged(PairBadge::kBackup));
  sent.clear();
  // Without a badge, a single setImage with an empty payload goes out, naming neither an image nor
  // a state, instead of one text per state.
  presenter.SetBadge("black", PairBadge::kNone);
  EXPECT_EQ(sent, std::vector<std::string>{R"({"context":"black","event":"setImage","payload":{}})"});
  sent.clear();
  // A key that never appeared gets no text.
  presenter.SetBadge("unseen", PairBadge::kBackup);
  EXPECT_TRUE(sent.empty());
  // The three looks never look alike.
  EXPECT_NE(PairedKeyImages(actions::kGlobalMute, PairBadge::kBackup)[0],
            PairedKeyImages(actions::kGlobalMute, PairBadge::kDiffers)[0]);
  EXPECT_NE(PairedKeyImages(actions::kGlobalMute, PairBadge::kBackup)[0], OfflineKeyImage(actions::kGlobalMute));
  // This action has no paired pictures, so code that indexes the result has to allow for an empty
  // list.
  EXPECT_TRUE(PairedKeyImages(actions::kControllerLink, PairBadge::kBackup).empty());
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// A press reaches main and backup one after the other, and their reports
// come back so: a difference shows only once it has lasted kSettleMs, and
// goes at once.
TEST(PairFeedbackRules, ADifferenceShowsOnceItHasLastedAndGoesAtOnce) {
  using Value = PairFeedback::Value;
  // Each value has a bit of its own, so one mask holds all values that differ and another those
  // that are shown.
  const uint32_t mute = PairFeedback::Bit(Value::kMute);
  const uint32_t volume = PairFeedback::Bit(Value::kVolume);
  const int64_t settle = PairFeedback::kSettleMs;
  // Kept across the steps, so their order matters and their times have to grow; with the numbers
  // below, kSettleMs must be at least 100 and under 1000.
  PairFeedback::Settling settling;
  struct {
    const char* step;
    int64_t atMs;
    uint32_t differing;
    uint32_t shown;
    // The time until Update has to be called again for a difference still settling, or -1 when
    // none is. A difference seen at 2000 and again 100 ms before its time is up gives 100.
    int64_t recheckInMs;
  } steps[] = {
      {"they agree", 0, 0, 0, -1},
      {"the main's report of a press came first", 1000, mute, 0, settle},
      {"the backup's followed", 1030, 0, 0, -1},
      {"a real difference begins", 2000, mute, 0, settle},
      {"still settling", 2000 + settle - 100, mute, 0, 100},
      {"settled: shown", 2000 + settle, mute, mute, -1},
      {"another value begins to differ", 3000, mute | volume, mute, settle},
      {"both shown", 3000 + settle, mute | volume, mute | volume, -1},
      {"the mute agrees again: gone at once", 3000 + settle + 1, volume, volume, -1},
  };
  // Each value settles on its own: volume starting at 3000 does not hide the mute already shown. A
  // difference that ended starts afresh, so the mute at 2000 is not counted from 1000.
  for (const auto& s : steps) {
    // A value no step expects, so a call that leaves it unwritten fails.
    int64_t recheck = -2;
    EXPECT_EQ(settling.Update(s.differing, s.atMs, &recheck), s.shown) << s.step;
    EXPECT_EQ(recheck, s.recheckInMs) << s.step;
  }
}

}  // namespace
}  // namespace zq
