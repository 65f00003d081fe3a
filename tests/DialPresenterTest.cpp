/*
 * Feeds dial events and controller reports to a DialPresenter on a fake clock, then checks what it
 * sent. The fixture keeps two logs, host for messages to the deck and controller for command
 * texts, both filled by the callbacks in Outputs(). A test first makes a dial appear, which sends
 * queries, then often reports a state and clears the controller log so that later checks see just
 * the commands under test. Advancing the clock lets paced sends and waits run out. DialGesture,
 * PrePlanDial and LockedStrips are also tested on their own, without the presenter.
 */
#include "bridge/DialPresenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/GuardLooks.h"
#include "bridge/KeyRelease.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"
#include "FakeDialClock.h"

namespace zq {
namespace {

using json = nlohmann::json;

using testing::FakeDialClock;

// Builds a library report with two groups, of which only the second holds the given plans. The
// item "v" in the first group is there to be left out: three plans must show as "1/3", and
// Library({}) must count as a library without plans.
json Library(const std::vector<std::pair<std::string, std::string>>& plans) {
  json items = json::array();
  for (const auto& plan : plans) items.push_back({{"id", plan.first}, {"name", plan.second}});
  return {{"ZentriqMsg", "ZentriqMsg_GetMediaLibs"},
          {"MediaLibs",
           {{{"MediaGroup", "视频"}, {"MediaGrouptype", 1}, {"data", {{{"data", {{{"id", "v"}, {"name", "no"}}}}}}}},
            {{"MediaGroup", "播放预案"}, {"MediaGrouptype", 8}, {"data", {{{"isGroup", true}, {"data", items}}}}}}}};
}

// Records what the dials send: host messages parsed, controller texts as they are.
class DialPresenterTest : public ::testing::Test {
 protected:
  // The callbacks capture this, so the returned outputs must not outlive the fixture. Host texts
  // are parsed as they arrive, so a message that is not valid JSON throws instead of being
  // recorded. While controllerUp is false the controller callback returns false and records
  // nothing.
  KeyPresenter::Outputs Outputs() {
    KeyPresenter::Outputs outputs;
    outputs.sendHost = [this](const std::string& text) { host.push_back(json::parse(text)); };
    outputs.sendController = [this](const char* text) {
      if (!controllerUp) return false;
      controller.push_back(text);
      return true;
    };
    return outputs;
  }

  // Stamps the event with the current fake time, as if it were read and handled at the same
  // moment. RotateReadAt is the variant for turns handled later than they were read.
  void Event(const std::string& event, const std::string& action, const std::string& context, json payload) {
    dials.HostEvent(event, action, context, payload, clock.now);
  }
  void Appear(const std::string& action, const std::string& context, const json& settings = json::object()) {
    Event("willAppear", action, context, {{"controller", "Encoder"}, {"settings", settings}});
  }
  // Takes ticks as JSON so that tests can pass texts, fractions or null as well as whole numbers.
  // The action is left empty because a dial that has appeared is found by its context alone.
  void Rotate(const std::string& context, json ticks) {
    Event("dialRotate", "", context, {{"ticks", ticks}, {"pressed", false}});
  }
  // A turn the host link read at atMs, handled now.
  void RotateReadAt(const std::string& context, int ticks, int64_t atMs) {
    dials.HostEvent("dialRotate", "", context, {{"ticks", ticks}, {"pressed", false}}, atMs);
  }
  void RotatePressed(const std::string& context, json ticks) {
    Event("dialRotate", "", context, {{"ticks", ticks}, {"pressed", true}});
  }
  // A press as the host sends it: down, then up when the dial is let go.
  void Press(const std::string& context) {
    Event("dialDown", "", context, json::object());
    Event("dialUp", "", context, json::object());
  }
  // The strip payloads sent to a context, oldest first.
  std::vector<json> Strips(const std::string& context) const {
    std::vector<json> out;
    for (const json& m : host) {
      if (m["event"] == "setFeedback" && m["context"] == context) out.push_back(m["payload"]);
    }
    return out;
  }
  // Gives null JSON when nothing was sent to the context, so comparing with an expected strip
  // fails cleanly instead of reading from an empty list.
  json LastStrip(const std::string& context) const {
    std::vector<json> all = Strips(context);
    return all.empty() ? json() : all.back();
  }
  // Compares the whole message, so an alert with any further member would not be counted. Each
  // match adds 1 through the conversion from bool.
  int Alerts(const std::string& context) const {
    int count = 0;
    for (const json& m : host) count += m == json{{"context", context}, {"event", "showAlert"}};
    return count;
  }
  std::vector<std::string> Volumes() const {
    std::vector<std::string> out;
    for (const std::string& text : controller) {
      if (text.find("\"volume\":") != std::string::npos) out.push_back(text);
    }
    return out;
  }

  // Governs just the sending callback. The presenter learns about the link through LinkDown and
  // LinkUp, so a test of an outage sets both.
  bool controllerUp = true;
  std::vector<json> host;
  std::vector<std::string> controller;
  FakeDialClock clock;
  std::set<std::string> lockedOut;  // dials the show lock keeps out
  // The set is looked up at each call, so changing lockedOut takes effect at the next drawing. The
  // change alone sends nothing; a test calls Redraw to have the strip drawn.
  LockedStrips strips{[this](const std::string& context) { return lockedOut.count(context) != 0; }};
  // Must stay the last member: members are built in the order declared, so the logs, the clock and
  // the strips exist before the presenter and are destroyed after it.
  DialPresenter dials{Outputs(), DialTexts(), clock, strips};
};

// The text and the bar level are separate because they can differ: a muted dial shows "Muted"
// while its bar keeps the level, for example 60, at opacity 0.35.
json VolumeStrip(const std::string& value, int level, double opacity = 1) {
  return {{"indicator", {{"opacity", opacity}, {"value", level}}}, {"title", "Volume"}, {"value", value}};
}

// ---------------------------------------------------------------------------
// Ticks

TEST(DialTicks, BadTicksCountAsNoneAndHugeOnesAreClamped) {
  // A fraction counts as no ticks and is not cut to 1. The two longest numbers are the largest
  // unsigned and the smallest signed 64-bit values: the first does not fit a signed integer and
  // the second cannot be negated, yet both must end at the limit on their own side.
  const struct {
    const char* payload;
    int32_t ticks;
  } kCases[] = {
      {R"({})", 0},
      {R"({"ticks":"3"})", 0},
      {R"({"ticks":null})", 0},
      {R"({"ticks":0})", 0},
      {R"({"ticks":1.5})", 0},
      {R"({"ticks":-2})", -2},
      {R"({"ticks":7})", 7},
      {R"({"ticks":1000000})", DialPresenter::kMaxTicks},
      {R"({"ticks":-1000000})", -DialPresenter::kMaxTicks},
      {R"({"ticks":18446744073709551615})", DialPresenter::kMaxTicks},
      {R"({"ticks":-9223372036854775808})", -DialPresenter::kMaxTicks},
      {R"([1])", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(DialPresenter::TicksOf(json::parse(c.payload)), c.ticks) << c.payload;
}

// ---------------------------------------------------------------------------
// Volume dial

TEST_F(DialPresenterTest, VolumeStripFollowsReportsAndAppearAsksForThem) {
  Appear(actions::kDialVolume, "v");
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryVolume, protocol::kQueryMute}));
  EXPECT_EQ(LastStrip("v"), VolumeStrip("", 0));
  dials.VolumeReported(60);
  EXPECT_EQ(LastStrip("v"), VolumeStrip("60%", 60));
  // Muting changes the text and dims the bar but keeps the level of 60, so unmuting can show it
  // again without a new report.
  dials.MuteReported(true);
  EXPECT_EQ(LastStrip("v"), VolumeStrip("Muted", 60, 0.35));
  std::size_t sent = host.size();
  dials.MuteReported(true);
  EXPECT_EQ(host.size(), sent) << "an unchanged strip is not sent again";
}

TEST_F(DialPresenterTest, VolumeStepComesFromTheSettingAndTheValueStaysInRange) {
  // The step must be one of the accepted texts. Both "7" and the number 10 fall back to the
  // default of 5, so one tick from 50 gives 55. Results are held within 0 and 100: 95 plus 10
  // gives 100, and 3 minus 10 gives 0.
  const struct {
    json settings;
    int start;
    json ticks;
    int expected;
  } kCases[] = {
      {json::object(), 50, 1, 55},
      {{{"step", "1"}}, 50, 3, 53},
      {{{"step", "2"}}, 50, -2, 46},
      {{{"step", "10"}}, 50, 4, 90},
      {{{"step", "7"}}, 50, 1, 55},
      {{{"step", 10}}, 50, 1, 55},
      {{{"step", "10"}}, 95, 1, 100},
      {{{"step", "10"}}, 3, -1, 0},
      {{{"step", "10"}}, 50, 1000000, 100},
      {{{"step", "10"}}, 50, -1000000, 0},
  };
  for (const auto& c : kCases) {
    // Each row gets its own clock and presenter, so no send interval or recent turn from the row
    // before can delay a command or make the starting report be ignored.
    FakeDialClock caseClock;
    std::vector<std::string> sent;
    KeyPresenter::Outputs outputs = Outputs();
    outputs.sendController = [&sent](const char* text) {
      sent.push_back(text);
      return true;
    };
    LockedStrips noLock([](const std::string&) { return false; });
    DialPresenter caseDials(outputs, DialTexts(), caseClock, noLock);
    caseDials.HostEvent("willAppear", actions::kDialVolume, "v", {{"settings", c.settings}}, caseClock.now);
    caseDials.VolumeReported(c.start);
    caseDials.HostEvent("dialRotate", "", "v", {{"ticks", c.ticks}}, caseClock.now);
    // Appearing has already sent its queries, so the log is not empty here, and the volume command
    // is the last text because a first turn leaves at once.
    EXPECT_EQ(sent.back(), protocol::VolumeCommand(c.expected)) << c.settings.dump() << " " << c.ticks;
  }
}

TEST_F(DialPresenterTest, FastSpinShowsEveryTickButSendsOncePerIntervalEndingWithTheFinalValue) {
  Appear(actions::kDialVolume, "v", {{"step", "1"}});
  dials.VolumeReported(20);
  controller.clear();
  // 50 ticks, one every 2 ms: 100 ms of spinning.
  for (int i = 0; i < 50; ++i) {
    Rotate("v", 1);
    // The strip is checked after every tick, before time moves on: with a step of 1 from 20, tick
    // 0 shows 21% and tick 49 shows 70%. Pacing holds back commands, not the display.
    EXPECT_EQ(LastStrip("v"), VolumeStrip(std::to_string(21 + i) + "%", 21 + i)) << "tick " << i;
    clock.Advance(2);
  }
  // The last ticks may fall inside a running interval. One more full interval lets the value still
  // owed leave, so the controller ends on 70 and not on an intermediate value.
  clock.Advance(VolumeDial::kSendIntervalMs);
  std::vector<std::string> sent = Volumes();
  ASSERT_LE(sent.size(), 3u);
  EXPECT_EQ(sent.front(), protocol::VolumeCommand(21)) << "the first tick leaves at once";
  EXPECT_EQ(sent.back(), protocol::VolumeCommand(70));
  clock.Advance(1000);
  EXPECT_EQ(Volumes().size(), sent.size()) << "nothing more once the final value is out";
}

TEST_F(DialPresenterTest, SlowTurnsSendEveryValueAndStaleReportsDoNotMoveTheDialBack) {
  Appear(actions::kDialVolume, "v", {{"step", "5"}});
  dials.VolumeReported(50);
  controller.clear();
  Rotate("v", 1);
  clock.Advance(100);
  Rotate("v", 1);
  EXPECT_EQ(Volumes(), (std::vector<std::string>{protocol::VolumeCommand(55), protocol::VolumeCommand(60)}));
  // Without this rule the dial would jump from 60 back to 55 and the next tick would start from
  // the wrong value. Reports are believed again once the settle time after the last turn has
  // passed, as the 40 below shows.
  dials.VolumeReported(55);  // the answer to the first command, overtaken
  EXPECT_EQ(LastStrip("v"), VolumeStrip("60%", 60));
  clock.Advance(VolumeDial::kSettleMs);
  dials.VolumeReported(40);  // someone else changed it since
  EXPECT_EQ(LastStrip("v"), VolumeStrip("40%", 40));
}

// A busy plugin handles turns late, all at once (Stall): they are paced by
// when the host link read them.
TEST_F(DialPresenterTest, VolumeTurnsArePacedByWhenTheyWereRead) {
  Appear(actions::kDialVolume, "v", {{"step", "1"}});
  dials.VolumeReported(20);
  controller.clear();
  // Read 60 ms apart: each leaves, though handled together.
  const int64_t spaced = clock.now;
  clock.Stall(500);
  // Handled at one moment, these turns would leave as a first and a trailing value if paced by the
  // clock. Their read times are 60 ms apart, which is enough for 21, 22 and 23 to leave
  // separately.
  for (int i = 0; i < 3; ++i) RotateReadAt("v", 1, spaced + 60 * i);
  EXPECT_EQ(Volumes(), (std::vector<std::string>{protocol::VolumeCommand(21), protocol::VolumeCommand(22),
                                                 protocol::VolumeCommand(23)}));
  // Read 10 ms apart: the first leaves, the last follows as the trailing one.
  const int64_t close = clock.now;
  clock.Stall(500);
  // The value 24 leaves at once, since it was read long after 23. The value 25 comes only 10 ms
  // later and is held, then replaced by 26, which leaves when the interval ends; 25 is never sent.
  for (int i = 0; i < 3; ++i) RotateReadAt("v", 1, close + 10 * i);
  clock.Advance(VolumeDial::kSendIntervalMs);
  EXPECT_EQ(Volumes(), (std::vector<std::string>{protocol::VolumeCommand(21), protocol::VolumeCommand(22),
                                                 protocol::VolumeCommand(23), protocol::VolumeCommand(24),
                                                 protocol::VolumeCommand(26)}));
}

TEST_F(DialPresenterTest, TurningBeforeAnyVolumeIsKnownWaitsForTheAnswerInsteadOfGuessing) {
  Appear(actions::kDialVolume, "v");
  // Removes the queries sent on appearing. The query expected below is therefore a new one, sent
  // by the first turn although the earlier one is still unanswered; the second turn joins the same
  // wait.
  controller.clear();
  Rotate("v", 3);
  Rotate("v", -1);
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryVolume})) << "asked once, nothing guessed";
  clock.Advance(100);
  // The waiting ticks add up to 3 - 1 = 2, so with the default step of 5 the command is 40 + 10 =
  // 50. The answer comes after 100 ms, before the wait runs out, so no alert follows.
  dials.VolumeReported(40);
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryVolume, protocol::VolumeCommand(50)}))
      << "the ticks, added up, from the answer";
  EXPECT_EQ(Alerts("v"), 0);
}

TEST_F(DialPresenterTest, AWaitingTurnOrPressWithoutAnAnswerGetsTheAlertAndSendsNothing) {
  Appear(actions::kDialVolume, "v");
  controller.clear();
  Rotate("v", 2);
  Press("v");
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryVolume, protocol::kQueryMute}));
  // The turn waits for the volume and the press for the mute state. They are separate waits, so
  // each one that runs out gives its own alert, two in all.
  clock.Advance(KeyRelease::kStateWaitMs);
  EXPECT_EQ(Alerts("v"), 2);
  // These late answers update the known states but must not set off the turn or the press: the
  // user has already been told that they failed.
  dials.VolumeReported(40);
  dials.MuteReported(false);
  EXPECT_EQ(controller.size(), 2u) << "never sent after the alert";

  // The link going down ends a wait the same way.
  Appear(actions::kDialVolume, "w");
  // The reports above made volume and mute known, so a press would act at once. Taking the link
  // down and up makes the presenter forget both, and the press on "w" has to wait again.
  dials.LinkDown();
  dials.LinkUp();
  controller.clear();
  Press("w");
  dials.LinkDown();
  EXPECT_EQ(Alerts("w"), 1);
  dials.LinkUp();
  dials.MuteReported(true);
  // The first query comes from the press, the other two from the link coming back. Two volume
  // dials are present, "v" and "w", yet each state is asked for once.
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryMute, protocol::kQueryVolume, protocol::kQueryMute}))
      << "only the asks of the new connection, no replayed press";
}

TEST_F(DialPresenterTest, APressBeforeTheMuteIsKnownIsDecidedOnTheAnswer) {
  Appear(actions::kDialVolume, "v");
  dials.VolumeReported(30);
  controller.clear();
  Press("v");
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryMute}));
  // The report says muted, so the press turns into a command to unmute. Deciding before the answer
  // could have sent the opposite of what the user wanted.
  dials.MuteReported(true);
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryMute, protocol::MuteCommand(false)}));
  EXPECT_EQ(Alerts("v"), 0);
}

// What each sequence of a dial's events amounts to, event by event.
TEST(DialGesture, SequencesOfEventsAndTheGesturesTheyMake) {
  using G = DialGesture::Gesture;
  // One event and the gesture expected for it at once. An empty payload {} in the table is null
  // JSON, not an empty object, so these rows also show that down and up need nothing from their
  // payload.
  struct Step {
    const char* event;
    json payload;
    G gesture;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const json turn = {{"ticks", 1}, {"pressed", false}};
  const json heldTurn = {{"ticks", 1}, {"pressed", true}};
  // A press is reported on release, and only if a down was seen and no held or unreadable turn
  // came after it; a second down does not bring a spoiled press back. Unclear input leads to the
  // gesture that does less: a hold that is not a boolean counts as a long touch, and a pressed
  // that is not a boolean gives nothing.
  const Case cases[] = {
      {"down, up: a press on release", {{"dialDown", {}, G::kNone}, {"dialUp", {}, G::kPress}}},
      {"down, turn held, up: a pressed turn and no press",
       {{"dialDown", {}, G::kNone}, {"dialRotate", heldTurn, G::kPressedTurn}, {"dialRotate", heldTurn, G::kPressedTurn},
        {"dialUp", {}, G::kNone}}},
      {"a turn not held between down and up leaves the press",
       {{"dialDown", {}, G::kNone}, {"dialRotate", turn, G::kTurn}, {"dialUp", {}, G::kPress}}},
      {"up alone: the plugin started while the dial was held", {{"dialUp", {}, G::kNone}}},
      {"turn held, then up, without a down", {{"dialRotate", heldTurn, G::kPressedTurn}, {"dialUp", {}, G::kNone}}},
      {"down, down, up: one press", {{"dialDown", {}, G::kNone}, {"dialDown", {}, G::kNone}, {"dialUp", {}, G::kPress},
                                     {"dialUp", {}, G::kNone}}},
      {"down, turn held, down, up: still no press",
       {{"dialDown", {}, G::kNone}, {"dialRotate", heldTurn, G::kPressedTurn}, {"dialDown", {}, G::kNone},
        {"dialUp", {}, G::kNone}}},
      {"pressed that is not a boolean: nothing, and no press after",
       {{"dialDown", {}, G::kNone}, {"dialRotate", {{"ticks", 1}, {"pressed", "true"}}, G::kNone},
        {"dialRotate", {{"ticks", 1}, {"pressed", 1}}, G::kNone}, {"dialUp", {}, G::kNone}}},
      {"a turn without pressed is a plain turn", {{"dialRotate", {{"ticks", 1}}, G::kTurn}}},
      {"taps and long touches",
       {{"touchTap", {{"hold", false}}, G::kTap}, {"touchTap", json::object(), G::kTap},
        {"touchTap", {{"hold", true}}, G::kLongTouch}, {"touchTap", {{"hold", "no"}}, G::kLongTouch},
        {"touchTap", {{"hold", nullptr}}, G::kLongTouch}, {"touchTap", {{"hold", 0}}, G::kLongTouch}}},
      {"payloads that are not objects", {{"dialRotate", json::array(), G::kTurn}, {"touchTap", 7, G::kTap}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same context "d", so each needs a new object, or a press left open by
    // one case would change the next.
    DialGesture gestures;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(gestures.Feed(c.steps[i].event, "d", c.steps[i].payload), c.steps[i].gesture) << "event " << i;
    }
  }
}

// A remembered press must end with its dial, or a dial appearing later under the same context
// could report a press on a lone up. The number remembered has a limit too, so that downs without
// an up cannot grow the memory; the test fixes which ones survive but not the limit itself.
TEST(DialGesture, ADialThatLeavesLosesItsPressAndHeldDialsAreBounded) {
  DialGesture gestures;
  gestures.Feed("dialDown", "d", json::object());
  gestures.Forget("d");
  EXPECT_EQ(gestures.Feed("dialUp", "d", json::object()), DialGesture::Gesture::kNone);
  // 1,000 dials held and never let go: the oldest are forgotten, the newest kept.
  for (int i = 0; i < 1000; ++i) gestures.Feed("dialDown", "d" + std::to_string(i), json::object());
  EXPECT_EQ(gestures.Feed("dialUp", "d0", json::object()), DialGesture::Gesture::kNone);
  EXPECT_EQ(gestures.Feed("dialUp", "d999", json::object()), DialGesture::Gesture::kPress);
}

TEST_F(DialPresenterTest, VolumeTurnedWhileHeldMovesByOneATickAndDoesNotMute) {
  Appear(actions::kDialVolume, "v", {{"step", "10"}});
  dials.VolumeReported(30);
  controller.clear();
  // Held turns ignore the step of 10 and move by 1 a tick: 30 + 1 = 31, then 31 - 3 = 28. The
  // pauses of 100 ms let both values leave on their own.
  Event("dialDown", "", "v", json::object());
  RotatePressed("v", 1);
  EXPECT_EQ(LastStrip("v"), VolumeStrip("31%", 31));
  clock.Advance(100);
  RotatePressed("v", -3);
  EXPECT_EQ(LastStrip("v"), VolumeStrip("28%", 28));
  clock.Advance(100);
  Event("dialUp", "", "v", json::object());
  // The mute state was never reported, so if the release counted as a press it would add a mute
  // query here. The exact list rules that out as well as a mute command.
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::VolumeCommand(31), protocol::VolumeCommand(28)}));
  // Not held: the dial's own step again.
  Rotate("v", 1);
  EXPECT_EQ(LastStrip("v"), VolumeStrip("38%", 38));
}

TEST_F(DialPresenterTest, PressAndTapToggleMute) {
  Appear(actions::kDialVolume, "v");
  dials.VolumeReported(30);
  dials.MuteReported(false);
  controller.clear();
  Event("dialDown", actions::kDialVolume, "v", json::object());
  Event("dialUp", actions::kDialVolume, "v", json::object());
  // The strip changes as soon as the command is sent, without waiting for a report. The tap that
  // follows relies on this: it reads the new state and sends the opposite command.
  EXPECT_EQ(LastStrip("v"), VolumeStrip("Muted", 30, 0.35));
  Event("touchTap", actions::kDialVolume, "v", json::object());  // no tapPos
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::MuteCommand(true), protocol::MuteCommand(false)}));
  EXPECT_EQ(LastStrip("v"), VolumeStrip("30%", 30));
  // A long touch toggles nothing.
  Event("touchTap", actions::kDialVolume, "v", {{"tapPos", {100, 50}}, {"hold", true}});
  EXPECT_EQ(controller.size(), 2u);
}

// ---------------------------------------------------------------------------
// Page-turn dial

TEST_F(DialPresenterTest, PageTurnSendsOneCommandPerTickAtMostTenPerSecond) {
  Appear(actions::kDialTurnPage, "p");
  EXPECT_EQ(LastStrip("p"), json({{"title", "Page"}, {"value", "↔"}}));
  // A turn of 2 gives two commands in the same direction and a turn of -1 gives one in the other,
  // so three commands already count when the long spin begins.
  Rotate("p", 2);
  Rotate("p", -1);
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::TurnPageCommand(true), protocol::TurnPageCommand(true),
                                                  protocol::TurnPageCommand(false)}));
  EXPECT_EQ(LastStrip("p"), json({{"title", "Page"}, {"value", "←"}}));
  for (int i = 0; i < 30; ++i) {
    Rotate("p", 1);
    clock.Advance(10);
  }
  // The spin covers 300 ms, inside the window of the first three commands. Of its 30 ticks only
  // seven leave, since 3 + 7 reaches the limit of ten; the arrow still follows the direction
  // turned.
  EXPECT_EQ(controller.size(), PageTurnDial::kMaxPerWindow) << "a spin cannot run away";
  EXPECT_EQ(LastStrip("p"), json({{"title", "Page"}, {"value", "→"}}));
  // After a full window none of the earlier commands count any more. The huge turn then gets one
  // fresh allowance of ten and no more.
  clock.Advance(PageTurnDial::kWindowMs);
  Rotate("p", 1000000);
  EXPECT_EQ(controller.size(), 2 * PageTurnDial::kMaxPerWindow);
}

TEST_F(DialPresenterTest, PageTurnsAreCountedByWhenTheyWereRead) {
  Appear(actions::kDialTurnPage, "p");
  // Fifteen ticks read 100 ms apart and handled together: never ten in a second.
  const int64_t spaced = clock.now;
  clock.Stall(2000);
  // The eleventh tick is read 1,000 ms after the first, which by then no longer counts. Each later
  // tick frees a place in the same way, so all fifteen leave although they are handled together.
  for (int i = 0; i < 15; ++i) RotateReadAt("p", 1, spaced + 100 * i);
  EXPECT_EQ(controller.size(), 15u);
  // Fifteen read within 150 ms, long after: ten leave.
  controller.clear();
  clock.Stall(3000);
  const int64_t close = clock.now;
  clock.Stall(500);
  // These fifteen read times span 140 ms, so none of them drops out of the window and the last
  // five find no place.
  for (int i = 0; i < 15; ++i) RotateReadAt("p", 1, close + 10 * i);
  EXPECT_EQ(controller.size(), PageTurnDial::kMaxPerWindow);
}

// ---------------------------------------------------------------------------
// Pre-plan picker

json PickerStrip(const std::string& name, const std::string& position, const std::string& mark = "") {
  return {{"mark", mark}, {"name", name}, {"position", position}, {"title", "Pre-plan"}};
}

TEST_F(DialPresenterTest, PickerAsksForTheLibraryAndSaysWhenItIsEmpty) {
  Appear(actions::kDialPrePlan, "c");
  EXPECT_EQ(controller,
            (std::vector<std::string>{protocol::kQueryGetMediaLibs, protocol::kQueryGetPrePlanUsingMark}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("Loading…", ""));
  // Without a list, a turn does nothing and a press alerts. Neither asks again, because the
  // queries sent on appearing are still unanswered.
  Rotate("c", 1);
  Press("c");
  EXPECT_EQ(controller.size(), 2u) << "a query on its way is not repeated";
  EXPECT_EQ(Alerts("c"), 1);
  // An empty library is an answer, so the strip changes from "Loading…" to "No pre-plans". A press
  // still has nothing to play and alerts again.
  dials.MediaLibsReported(Library({}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("No pre-plans", ""));
  Press("c");
  EXPECT_EQ(Alerts("c"), 2);
}

TEST_F(DialPresenterTest, PickerCursorMovesWithinTheLibraryAndPressPlaysThePlanUnderIt) {
  Appear(actions::kDialPrePlan, "c");
  // One id contains a quotation mark, so that the play command below shows it escaped within the
  // JSON text; pasted in raw, it would end the string early and break the command.
  dials.MediaLibsReported(Library({{"a", "Opening"}, {"b\"x", "Keynote"}, {"c", "Closing"}}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("Opening", "1/3"));
  Rotate("c", 1);
  EXPECT_EQ(LastStrip("c"), PickerStrip("Keynote", "2/3"));
  // The cursor stops at the last plan and does not wrap round, so one tick back leads to the
  // second plan, the one played below.
  Rotate("c", 1000000);
  EXPECT_EQ(LastStrip("c"), PickerStrip("Closing", "3/3"));
  Rotate("c", -1);
  controller.clear();
  Event("dialDown", "", "c", json::object());
  EXPECT_TRUE(controller.empty()) << "a press acts when the dial is let go";
  Event("dialUp", "", "c", json::object());
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::PlayPrePlanCommand("b\"x")}));
  EXPECT_NE(controller[0].find(R"("id":"b\"x")"), std::string::npos);
  dials.OutputtingReported("b\"x");
  EXPECT_EQ(LastStrip("c"), PickerStrip("Keynote", "2/3", "● Outputting"));
}

TEST_F(DialPresenterTest, TapJumpsToThePlanBeingOutput) {
  Appear(actions::kDialPrePlan, "c");
  dials.MediaLibsReported(Library({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  // With no plan being output there is nowhere to jump, so the cursor stays at 1/3 and the tap is
  // no error.
  Event("touchTap", "", "c", {{"tapPos", {10, 10}}, {"hold", false}});
  EXPECT_EQ(LastStrip("c"), PickerStrip("A", "1/3")) << "nothing is being output";
  dials.OutputtingReported("c");
  Event("touchTap", "", "c", json::object());
  EXPECT_EQ(LastStrip("c"), PickerStrip("C", "3/3", "● Outputting"));
}

TEST_F(DialPresenterTest, PickerTurnedWhileHeldBrowsesAndPlaysNothing) {
  Appear(actions::kDialPrePlan, "c");
  dials.MediaLibsReported(Library({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  controller.clear();
  Event("dialDown", "", "c", json::object());
  // Turning while held moves the cursor like a plain turn, from 1/3 to 3/3, but uses up the press,
  // so letting go plays nothing.
  RotatePressed("c", 2);
  Event("dialUp", "", "c", json::object());
  EXPECT_EQ(LastStrip("c"), PickerStrip("C", "3/3"));
  EXPECT_TRUE(controller.empty());
  // A long touch does not jump either.
  dials.OutputtingReported("a");
  Event("touchTap", "", "c", {{"tapPos", {10, 10}}, {"hold", true}});
  EXPECT_EQ(LastStrip("c"), PickerStrip("C", "3/3"));
}

TEST_F(DialPresenterTest, ALibraryThatChangesKeepsTheCursorOnItsPlan) {
  Appear(actions::kDialPrePlan, "c");
  dials.MediaLibsReported(Library({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}));
  Rotate("c", 2);
  // The cursor follows the id, not the place: "c" moves from third to fourth, so the strip shows
  // 4/4. Keeping the index would have put the cursor on "B", and a press would have played the
  // wrong plan.
  dials.MediaLibsReported(Library({{"new", "New"}, {"a", "A"}, {"b", "B"}, {"c", "C"}}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("C", "4/4"));
  // The plan "c" is gone and the old fourth place lies beyond the end, so the cursor moves to the
  // last plan of the shorter list.
  dials.MediaLibsReported(Library({{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("B", "2/2")) << "its plan is gone: the nearest place";
}

TEST(DialPickerNames, NamesArePlainTextCutToFit) {
  // The limit counts characters, not bytes, and includes the ellipsis: both long names end as 19
  // characters plus "…". Each control character becomes a blank, while markup and quotation marks
  // stay as they are.
  const struct {
    std::string name;
    std::string shown;
  } kCases[] = {
      {"Opening", "Opening"},
      {"<b>Bold</b> & \"q\"", "<b>Bold</b> & \"q\""},
      {"Line\nbreak\ttab\x7f", "Line break tab "},
      {"A very long pre-plan name indeed", "A very long pre-pla…"},
      {"开幕式开幕式开幕式开幕式开幕式开幕式开幕式", "开幕式开幕式开幕式开幕式开幕式开幕式开…"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PrePlanDial::StripText(c.name, PrePlanDial::kMaxNameCharacters), c.shown) << c.name;
  }
  // For a repeated id the first entry wins, and an entry with an empty id is left out. An empty
  // name is kept, so one plan remains of the three.
  std::vector<PrePlanDial::Plan> plans = PrePlanDial::PlansOf(Library({{"a", ""}, {"a", "again"}, {"", "x"}}));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].name, "");
}

TEST_F(DialPresenterTest, UnnamedPlansShowAPlaceholder) {
  Appear(actions::kDialPrePlan, "c");
  dials.MediaLibsReported(Library({{"a", ""}}));
  // The placeholder belongs to the strip alone; the plan itself keeps its empty name, as PlansOf
  // shows above.
  EXPECT_EQ(LastStrip("c"), PickerStrip("(no name)", "1/1"));
}

// ---------------------------------------------------------------------------
// The link and stray events

TEST_F(DialPresenterTest, LinkDownShowsTheOfflineStripAndAlertsInsteadOfSending) {
  Appear(actions::kDialVolume, "v");
  Appear(actions::kDialTurnPage, "p");
  Appear(actions::kDialPrePlan, "c");
  dials.VolumeReported(60);
  dials.MediaLibsReported(Library({{"a", "A"}}));
  dials.OutputtingReported("a");
  controller.clear();
  dials.LinkDown();
  // Set after LinkDown, because the two are independent: the presenter now knows that the link is
  // down, and the callback would refuse a text as well.
  controllerUp = false;
  EXPECT_EQ(LastStrip("v"), VolumeStrip("offline", 0));
  EXPECT_EQ(LastStrip("p"), json({{"title", "Page"}, {"value", "offline"}}));
  EXPECT_EQ(LastStrip("c"), PickerStrip("offline", ""));
  Rotate("v", 1);
  Press("v");
  Rotate("p", 1);
  Event("touchTap", "", "c", json::object());
  EXPECT_TRUE(controller.empty());
  EXPECT_EQ(Alerts("v"), 2);
  EXPECT_EQ(Alerts("p"), 1);
  EXPECT_EQ(Alerts("c"), 1);
  controllerUp = true;
  dials.LinkUp();
  // States the controller may have changed meanwhile wait for its reports.
  EXPECT_EQ(LastStrip("v"), VolumeStrip("", 0));
  // The library survives the outage and shows at once, but the volume and the plan being output
  // are forgotten: an old "● Outputting" mark could be wrong by now. The queries sent on
  // reconnecting bring them back.
  EXPECT_EQ(LastStrip("c"), PickerStrip("A", "1/1"));
  EXPECT_EQ(LastStrip("p"), json({{"title", "Page"}, {"value", "↔"}}));
  EXPECT_EQ(controller, (std::vector<std::string>{protocol::kQueryVolume, protocol::kQueryMute,
                                                  protocol::kQueryGetMediaLibs, protocol::kQueryGetPrePlanUsingMark}));
  dials.VolumeReported(45);
  dials.OutputtingReported("a");
  EXPECT_EQ(LastStrip("v"), VolumeStrip("45%", 45));
  EXPECT_EQ(LastStrip("c"), PickerStrip("A", "1/1", "● Outputting"));
}

TEST_F(DialPresenterTest, StrayEventsAreIgnored) {
  Rotate("never", 3);
  Event("dialDown", actions::kDialVolume, "never", json::object());
  Event("dialUp", actions::kDialVolume, "never", json::object());
  Event("touchTap", actions::kDialVolume, "never", json::object());
  Appear(actions::kDialVolume, "v");
  dials.VolumeReported(10);
  // The volume is known at this point, so any turn wrongly accepted below would send a command at
  // once and change the counts.
  std::size_t hostBefore = host.size(), controllerBefore = controller.size();
  Event("dialUp", "", "v", json::object());
  for (const char* ticks : {R"("x")", "0", "0.5", "null"}) Rotate("v", json::parse(ticks));
  Event("dialRotate", "", "v", json::array());
  // Once a dial is gone, even a well-formed turn for its context must do nothing.
  Event("willDisappear", "", "v", json::object());
  Rotate("v", 1);
  EXPECT_EQ(host.size(), hostBefore);
  EXPECT_EQ(controller.size(), controllerBefore);
}

}  // namespace
}  // namespace zq

namespace zq {
namespace {

TEST_F(DialPresenterTest, WithSeveralControllersEveryStripNamesItsControllerAndDrawsAgainWhenTheNameGoes) {
  Appear(actions::kDialVolume, "vol");
  Appear(actions::kDialTurnPage, "page");
  dials.VolumeReported(40);
  // Setting the name redraws the strips by itself, without an event from the dials. An empty name
  // gives the plain title back, with no separator left behind.
  dials.SetControllerName("Hall B");
  EXPECT_EQ(LastStrip("vol")["title"], "Volume · Hall B");
  EXPECT_EQ(LastStrip("page")["title"], "Page · Hall B");
  dials.SetControllerName("");
  EXPECT_EQ(LastStrip("vol"), VolumeStrip("40%", 40));
  EXPECT_EQ(LastStrip("page")["title"], "Page");
}

// ---------------------------------------------------------------------------
// Strips while the show lock keeps their dials out

// Every item of a strip as the locked look sends it: dimmed by opacity, with
// the badge in badgeItem.
json Dimmed(const json& strip, const char* badgeItem, const std::string& badge) {
  // Computes the expected locked look independently of the presenter. A plain text is wrapped as
  // an object with a value, so that it can carry an opacity; an item that is already an object
  // keeps its other members.
  json out = json::object();
  for (const auto& item : strip.items()) {
    json value = item.value().is_object() ? item.value() : json{{"value", item.value()}};
    const double own = value.contains("opacity") ? value["opacity"].get<double>() : 1.0;
    // Multiplies the item's own opacity instead of replacing it: a muted bar at 0.35 becomes 0.35
    // × 0.4 = 0.14. Rounding to two decimals makes the numbers comparable exactly.
    value["opacity"] = std::round(own * LockedStrips::kDimmed * 100) / 100;
    out[item.key()] = value;
  }
  // Added after the loop so that the badge stays a plain text and is not dimmed along with the
  // other items.
  out[badgeItem] = badge;
  return out;
}

TEST_F(DialPresenterTest, ALockedOutStripIsDimmedAndBadgedAndItsValuesKeepFollowingTheController) {
  // A strip is dimmed only while its controller is live, so the link comes up before the dials
  // appear.
  dials.LinkUp();
  lockedOut = {"v", "p", "c"};
  Appear(actions::kDialVolume, "v");
  Appear(actions::kDialTurnPage, "p");
  Appear(actions::kDialPrePlan, "c");
  const std::string volumeBadge = GuardLooks::LockedDialIcon(actions::kDialVolume);
  EXPECT_EQ(LastStrip("v"), Dimmed(VolumeStrip("", 0), "icon", volumeBadge));
  EXPECT_EQ(LastStrip("p"), Dimmed({{"title", "Page"}, {"value", "↔"}}, "icon",
                                   GuardLooks::LockedDialIcon(actions::kDialTurnPage)));
  // The picker has its own "lock" item for the badge alone, while the other two dials replace
  // their "icon" with a badged version of it.
  EXPECT_EQ(LastStrip("c"), Dimmed(PickerStrip("Loading…", ""), "lock", GuardLooks::StripBadge()));
  // Reports still show, in the locked look; the muted bar dimmer still.
  dials.VolumeReported(60);
  EXPECT_EQ(LastStrip("v"), Dimmed(VolumeStrip("60%", 60), "icon", volumeBadge));
  dials.MuteReported(true);
  EXPECT_EQ(LastStrip("v")["indicator"], json({{"opacity", 0.14}, {"value", 60}}));
  EXPECT_EQ(LastStrip("v")["value"], json({{"opacity", 0.4}, {"value", "Muted"}}));
  dials.MediaLibsReported(Library({{"a", "Opening"}, {"b", "Finale"}}));
  dials.OutputtingReported("a");
  EXPECT_EQ(LastStrip("c"), Dimmed(PickerStrip("Opening", "1/2", "● Outputting"), "lock", GuardLooks::StripBadge()));
  std::size_t sent = host.size();
  dials.MuteReported(true);
  EXPECT_EQ(host.size(), sent) << "an unchanged locked strip is not sent again";
  // The badges are the dial's own icon, dimmed and badged, and the badge alone.
  EXPECT_NE(volumeBadge, GuardLooks::DialIcon(actions::kDialVolume));
  // Searching backwards from position 0 can match only at the start, so this checks that the icon
  // begins with the data prefix.
  EXPECT_EQ(volumeBadge.rfind("data:image/svg+xml;base64,", 0), 0u);
}

TEST_F(DialPresenterTest, AStripDrawnBackAfterTheLockHasItsOwnLookOnceAndThenAsAlways) {
  dials.LinkUp();
  lockedOut = {"v", "c"};
  Appear(actions::kDialVolume, "v");
  Appear(actions::kDialPrePlan, "c");
  Appear(actions::kDialTurnPage, "works");  // works while locked: never dimmed
  dials.VolumeReported(30);
  EXPECT_EQ(Strips("works"), (std::vector<json>{{{"title", "Page"}, {"value", "↔"}}}));
  lockedOut.clear();
  dials.Redraw("v");
  dials.Redraw("c");
  dials.Redraw("works");
  // The deck keeps an item's opacity until a new one is sent, so a plain strip would stay dimmed.
  // The first strip after the lock therefore sets each opacity to 1 and puts the dial's own icon
  // back.
  EXPECT_EQ(LastStrip("v"), json({{"icon", GuardLooks::DialIcon(actions::kDialVolume)},
                                  {"indicator", {{"opacity", 1}, {"value", 30}}},
                                  {"title", {{"opacity", 1}, {"value", "Volume"}}},
                                  {"value", {{"opacity", 1}, {"value", "30%"}}}}));
  // The picker has no icon to restore, so its "lock" item is overwritten to remove the badge.
  EXPECT_EQ(LastStrip("c"), json({{"lock", GuardLooks::Nothing()},
                                  {"mark", {{"opacity", 1}, {"value", ""}}},
                                  {"name", {{"opacity", 1}, {"value", "Loading…"}}},
                                  {"position", {{"opacity", 1}, {"value", ""}}},
                                  {"title", {{"opacity", 1}, {"value", "Pre-plan"}}}}));
  // This dial was never dimmed, so Redraw finds its strip unchanged and sends nothing.
  EXPECT_EQ(Strips("works").size(), 1u);
  std::size_t sent = host.size();
  dials.VolumeReported(30);
  dials.Redraw("v");
  EXPECT_EQ(host.size(), sent) << "drawn back once; the same strip is not sent again";
  dials.VolumeReported(35);
  // The opacities have been restored by now, so later strips go back to the short form without
  // them.
  EXPECT_EQ(LastStrip("v"), VolumeStrip("35%", 35));
}

TEST_F(DialPresenterTest, ALockedOutDialKeepsTheOfflineStripAndIsDimmedWhenItsLinkReturns) {
  lockedOut = {"v"};
  dials.LinkDown();
  Appear(actions::kDialVolume, "v");
  // The offline strip is sent in its plain form although the dial is locked out, since dimming
  // applies to a live link alone.
  EXPECT_EQ(Strips("v"), std::vector<json>{VolumeStrip("offline", 0)});
  dials.Redraw("v");
  EXPECT_EQ(Strips("v").size(), 1u);
  dials.LinkUp();
  dials.VolumeReported(50);
  EXPECT_EQ(LastStrip("v"), Dimmed(VolumeStrip("50%", 50), "icon", GuardLooks::LockedDialIcon(actions::kDialVolume)));
  // Its link lost while locked: the offline strip, drawn back whole.
  dials.LinkDown();
  // The strip before this one was dimmed, so the offline strip cannot go out in its short form as
  // it did at first: it has to restore the opacities and the icon too.
  EXPECT_EQ(LastStrip("v"), json({{"icon", GuardLooks::DialIcon(actions::kDialVolume)},
                                  {"indicator", {{"opacity", 1}, {"value", 0}}},
                                  {"title", {{"opacity", 1}, {"value", "Volume"}}},
                                  {"value", {{"opacity", 1}, {"value", "offline"}}}}));
}

TEST(LockedStrips, TheSameStripIsDimmedWhereverItIsShownUntilItGoes) {
  bool locked = true;
  LockedStrips strips([&locked](const std::string&) { return locked; });
  const std::string plain = R"({"title":"Page","value":"→"})";
  EXPECT_FALSE(strips.Dims("p", /*live=*/false));
  ASSERT_TRUE(strips.Dims("p", /*live=*/true));
  // The last argument tells Look whether to dim this time. Look remembers per context that it did,
  // and that memory decides the form of the next strip.
  EXPECT_EQ(strips.Look(actions::kDialTurnPage, "p", plain, true), LockedStrips::Dimmed(actions::kDialTurnPage, plain));
  locked = false;
  // Another controller's dials show it now: still drawn back.
  EXPECT_EQ(strips.Look(actions::kDialTurnPage, "p", plain, false),
            LockedStrips::Restored(actions::kDialTurnPage, plain));
  // Restoring happens once. The same call as before now returns the text unchanged, because the
  // context no longer counts as dimmed.
  EXPECT_EQ(strips.Look(actions::kDialTurnPage, "p", plain, false), plain);
  // A dial that went and came again is new to the application.
  strips.Look(actions::kDialTurnPage, "p", plain, true);
  // Clears the memory of the dimmed look, so the strip after it is the plain text and not the
  // restoring form.
  strips.Forget("p");
  EXPECT_EQ(strips.Look(actions::kDialTurnPage, "p", plain, false), plain);
}

}  // namespace
}  // namespace zq
