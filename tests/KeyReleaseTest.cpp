/*
 * Checks how a key event turns into the exact command text for a controller, with constant inputs
 * and no timers or hooks. A row's settings go through KeySettings::Parse and its event payload
 * through KeyRelease::Press::Of; both results, with the values reported so far, go to
 * KeyRelease::Command. StateNeeded gets the same parsed inputs and names the value, if any, that a
 * press has to wait for. The volume arithmetic and the fallbacks for unusable settings are then
 * tested on their own. The tests share only constants and pure helpers, so rows can be added or
 * reordered freely.
 */
#include "bridge/KeyRelease.h"

#include <gtest/gtest.h>

#include "bridge/ZentriqActions.h"

namespace zq {
namespace {

using json = nlohmann::json;

// The expected commands are compared as text, so member order and spacing count. Building them
// with a default nlohmann::json object would not do: it sorts its members, which puts "id" before
// "isGlobalTurnPage" in the page commands.
const std::string kPlay = R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kPause = R"({"ZentriqMsg":"ZentriqMsg_Pause","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kStop = R"({"ZentriqMsg":"ZentriqMsg_Stop","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kMuteOn = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":true}})";
const std::string kMuteOff = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":false}})";
const std::string kBlackOn =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":true}})";
const std::string kBlackOff =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":false}})";
// Next and previous differ in the message name alone; the params are the same, with "id" fixed at
// 0.
const std::string kNext =
    R"({"ZentriqMsg":"ZentriqMsg_NextPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";
const std::string kPrev =
    R"({"ZentriqMsg":"ZentriqMsg_PrevPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";
const std::string kOutputsOn =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":true}})";
const std::string kOutputsOff =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":false}})";

// The number goes out unquoted even when the key's settings hold the level as a string:
// "level":"70" must give "volume":70.
std::string Volume(int n) {
  return R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":)" + std::to_string(n) + "}}";
}

// The id is spliced in as it stands, so the caller passes it already escaped for JSON. The "plan
// escaped" row does so: its setting parses to an id with a quote, a backslash and a line break,
// and the command must carry all three escaped again.
std::string Plan(const std::string& id) {
  return R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":")" + id +
         R"(","onlySetReal":true}})";
}

// A multi-action step's payload as the host sends it: no coordinates.
std::string Step(const std::string& state) {
  // The state is raw JSON text, not a value, so a row can also pass what is no usable state:
  // Step("\"1\"") makes a string, Step("1.5") a fraction and Step("null") a null.
  return R"({"settings":{},"isInMultiAction":true,"state":0,"userDesiredState":)" + state + "}";
}

// Rows fill this by position, so a new field belongs at the end, or every row has to change. The
// payload and the command are std::string because helpers such as Step and Volume return
// temporaries, which a const char* would outlive.
struct Case {
  const char* name;
  const char* action;
  const char* settings;  // the key's settings
  std::string payload;   // the key event's payload
  KeyRelease::Values values;
  // Empty means nothing is to be sent: the action has no command, or the press depends on a value
  // that was not reported. A plan key without a plan is different, as it still sends a command
  // with an empty id.
  std::string command;
};

// Sets all three values together, so a row also states ones its action does not read, such as the
// volume of 100 in the mute rows.
KeyRelease::Values Reported(bool muted, int volume, bool black) {
  KeyRelease::Values values;
  values.muted = muted;
  values.volume = volume;
  values.blackScreen = black;
  return values;
}

// A row that pairs this with a command shows that the command needs no reported value. One that
// pairs it with an empty command shows that a toggle or a volume step is dropped rather than
// worked out from an assumed value.
const KeyRelease::Values kFresh;  // nothing reported on this connection
const KeyRelease::Values kUnmuted = Reported(false, 100, false);
const std::string kKey = R"({"settings":{},"coordinates":{"column":1,"row":0},"state":0})";

// The order of precedence under test: a set mode ("on", "off", "set") wins, then the picked state
// of a multi-action step, then the key's own toggle or direction. With mode "on", step 0 still
// mutes; with mode "toggle", step 0 turns the black screen on although it is on already.
TEST(KeyRelease, CommandFromActionModePressAndReportedValues) {
  using namespace actions;
  // Picked states do not mean the same for each action. State 0 is sound on for mute but black on
  // for the black screen, and it is louder for volume and previous for pages. A picked state
  // counts only if isInMultiAction is the boolean true and the state is the integer 0 or 1;
  // otherwise the press acts like a plain one, so state 2 on a muted room toggles to unmuted.
  const Case cases[] = {
      // Each key as it always was.
      {"play", kGlobalPlay, "{}", kKey, kFresh, kPlay},
      {"pause", kGlobalPause, "{}", kKey, kFresh, kPause},
      {"stop", kGlobalStop, "{}", kKey, kFresh, kStop},
      {"outputs on", kOutputOpen, "{}", kKey, kFresh, kOutputsOn},
      {"outputs off", kOutputClose, "{}", kKey, kFresh, kOutputsOff},
      {"plan", kPlayPrePlan, R"({"planIdentifier":"plan-7"})", kKey, kFresh, Plan("plan-7")},
      {"plan without one", kPlayPrePlan, "{}", kKey, kFresh, Plan("")},
      {"plan escaped", kPlayPrePlan, R"({"planIdentifier":"a\"b\\c\nd"})", kKey, kFresh, Plan(R"(a\"b\\c\nd)")},
      {"mute toggles on", kGlobalMute, "{}", kKey, kUnmuted, kMuteOn},
      {"mute toggles off", kGlobalMute, "{}", kKey, Reported(true, 100, false), kMuteOff},
      {"black toggles on", kBlackScreen, "{}", kKey, kUnmuted, kBlackOn},
      {"black toggles off", kBlackScreen, "{}", kKey, Reported(false, 100, true), kBlackOff},
      {"page previous", kGlobalTurnPage, "{}", kKey, kFresh, kPrev},
      {"page next", kGlobalTurnPage, R"({"GlobalTurnPageselect":"1"})", kKey, kFresh, kNext},
      {"louder", kGlobalVolume, R"({"volumevalue":"0"})", kKey, Reported(false, 40, false), Volume(50)},
      {"quieter", kGlobalVolume, R"({"volumevalue":"1"})", kKey, Reported(false, 40, false), Volume(30)},
      {"unknown action", "net.quorvel.zentriq.other.sdplugin", "{}", kKey, kFresh, ""},
      {"case matters", "NET.QUORVEL.ZENTRIQ.GLOBALPLAY.SDPLUGIN", "{}", kKey, kFresh, ""},
      {"the link key", kControllerLink, "{}", kKey, kFresh, ""},
      // A multi-action step does the state that was picked for it.
      {"step 1 mutes a muted room", kGlobalMute, "{}", Step("1"), Reported(true, 100, false), kMuteOn},
      {"step 0 sound on", kGlobalMute, "{}", Step("0"), kFresh, kMuteOff},
      {"step 0 black on", kBlackScreen, "{}", Step("0"), Reported(false, 100, true), kBlackOn},
      {"step 1 black off stays off", kBlackScreen, "{}", Step("1"), kFresh, kBlackOff},
      {"step 0 louder", kGlobalVolume, R"({"volumevalue":"1"})", Step("0"), Reported(false, 40, false), Volume(50)},
      {"step 1 quieter", kGlobalVolume, R"({"volumevalue":"0"})", Step("1"), Reported(false, 40, false), Volume(30)},
      {"step 0 previous", kGlobalTurnPage, R"({"GlobalTurnPageselect":"1"})", Step("0"), kFresh, kPrev},
      {"step 1 next", kGlobalTurnPage, "{}", Step("1"), kFresh, kNext},
      {"step play", kGlobalPlay, "{}", Step("1"), kFresh, kPlay},
      {"step outputs off", kOutputClose, "{}", Step("0"), kFresh, kOutputsOff},
      {"step plan", kPlayPrePlan, R"({"planIdentifier":"p"})", Step("1"), kFresh, Plan("p")},
      // A picked state outside a multi-action, or one a step cannot have.
      {"state outside a step", kGlobalMute, "{}", R"({"settings":{},"userDesiredState":1})", Reported(true, 100, false),
       kMuteOff},
      {"isInMultiAction false", kGlobalMute, "{}", R"({"isInMultiAction":false,"userDesiredState":1})",
       Reported(true, 100, false), kMuteOff},
      {"isInMultiAction 1", kGlobalMute, "{}", R"({"isInMultiAction":1,"userDesiredState":1})",
       Reported(true, 100, false), kMuteOff},
      {"isInMultiAction \"true\"", kGlobalMute, "{}", R"({"isInMultiAction":"true","userDesiredState":1})",
       Reported(true, 100, false), kMuteOff},
      {"state 2", kGlobalMute, "{}", Step("2"), Reported(true, 100, false), kMuteOff},
      {"state -1", kGlobalMute, "{}", Step("-1"), Reported(true, 100, false), kMuteOff},
      {"state \"1\"", kGlobalMute, "{}", Step("\"1\""), Reported(true, 100, false), kMuteOff},
      {"state 1.5", kGlobalMute, "{}", Step("1.5"), Reported(true, 100, false), kMuteOff},
      {"state null", kGlobalMute, "{}", Step("null"), Reported(true, 100, false), kMuteOff},
      {"state missing", kGlobalMute, "{}", R"({"isInMultiAction":true})", Reported(true, 100, false), kMuteOff},
      {"payload not an object", kGlobalMute, "{}", "[1]", kUnmuted, kMuteOn},
      // Set modes, stronger than the step's state.
      {"mute on", kGlobalMute, R"({"mode":"on"})", kKey, Reported(true, 100, false), kMuteOn},
      {"mute off", kGlobalMute, R"({"mode":"off"})", kKey, kFresh, kMuteOff},
      {"mute toggle named", kGlobalMute, R"({"mode":"toggle"})", kKey, Reported(true, 100, false), kMuteOff},
      {"mute on beats step 0", kGlobalMute, R"({"mode":"on"})", Step("0"), kFresh, kMuteOn},
      {"black on", kBlackScreen, R"({"mode":"on"})", kKey, Reported(false, 100, true), kBlackOn},
      {"black off", kBlackScreen, R"({"mode":"off"})", kKey, kFresh, kBlackOff},
      {"black off beats step 0", kBlackScreen, R"({"mode":"off"})", Step("0"), kFresh, kBlackOff},
      {"toggle mode lets the step decide", kBlackScreen, R"({"mode":"toggle"})", Step("0"), Reported(false, 100, true),
       kBlackOn},
      {"volume set", kGlobalVolume, R"({"mode":"set","level":35})", kKey, Reported(false, 80, false), Volume(35)},
      {"volume set string", kGlobalVolume, R"({"mode":"set","level":"70"})", kKey, kFresh, Volume(70)},
      {"volume set clamped high", kGlobalVolume, R"({"mode":"set","level":150})", kKey, kFresh, Volume(100)},
      {"volume set clamped low", kGlobalVolume, R"({"mode":"set","level":"-5"})", kKey, kFresh, Volume(0)},
      {"volume set unreadable", kGlobalVolume, R"({"mode":"set","level":"loud"})", kKey, kFresh, Volume(50)},
      {"volume set fraction", kGlobalVolume, R"({"mode":"set","level":12.5})", kKey, kFresh, Volume(50)},
      {"volume set missing level", kGlobalVolume, R"({"mode":"set"})", kKey, kFresh, Volume(50)},
      {"volume set beats step 1", kGlobalVolume, R"({"mode":"set","level":20})", Step("1"), kFresh, Volume(20)},
      {"volume step named", kGlobalVolume, R"({"mode":"step","volumevalue":"1"})", kKey, Reported(false, 40, false),
       Volume(30)},
      // A mode that is not one of the action's: the default.
      {"mute mode set", kGlobalMute, R"({"mode":"set"})", kKey, Reported(true, 100, false), kMuteOff},
      {"mute mode ON", kGlobalMute, R"({"mode":"ON"})", kKey, kUnmuted, kMuteOn},
      {"mute mode number", kGlobalMute, R"({"mode":1})", kKey, Reported(true, 100, false), kMuteOff},
      {"volume mode on", kGlobalVolume, R"({"mode":"on","level":5})", kKey, Reported(false, 40, false), Volume(50)},
      {"play mode off", kGlobalPlay, R"({"mode":"off"})", kKey, kFresh, kPlay},
      // Keys for all controllers: the values are whether every connected
      // one is muted or blacked out.
      {"* all muted", kGlobalMute, "{}", kKey, Reported(true, 100, false), kMuteOff},
      {"* not all muted", kGlobalMute, "{}", kKey, kUnmuted, kMuteOn},
      {"* mute on", kGlobalMute, R"({"mode":"on","controller":"*"})", kKey, Reported(true, 100, false), kMuteOn},
      {"* black step 1", kBlackScreen, R"({"controller":"*"})", Step("1"), kFresh, kBlackOff},
      // A toggle or a step without its state reported: nothing made up.
      {"mute toggle, nothing said", kGlobalMute, "{}", kKey, kFresh, ""},
      {"black toggle, nothing said", kBlackScreen, R"({"mode":"toggle"})", kKey, kFresh, ""},
      {"louder, nothing said", kGlobalVolume, R"({"volumevalue":"0"})", kKey, kFresh, ""},
      {"step quieter, nothing said", kGlobalVolume, "{}", Step("1"), kFresh, ""},
      {"mute step state 2, nothing said", kGlobalMute, "{}", Step("2"), kFresh, ""},
  };
  for (const Case& c : cases) {
    // The action is needed for parsing because it decides which modes are accepted: "on" is a mode
    // for mute, but for volume it falls back to a step. That is why mode "on" with level 5 at
    // volume 40 gives 50, the level being ignored.
    const KeySettings settings = KeySettings::Parse(c.action, json::parse(c.settings));
    // The payload has to be valid JSON for the parse, but it need not be an object: the "[1]" row
    // must come out as a plain press.
    const KeyRelease::Press press = KeyRelease::Press::Of(json::parse(c.payload));
    EXPECT_EQ(KeyRelease::Command(c.action, settings, press, c.values), c.command) << c.name;
  }
}

// Which presses need a reported state first, and which go at once.
TEST(KeyRelease, TheStateAPressNeedsFirst) {
  using namespace actions;
  using Needs = KeyRelease::Needs;
  // A volume step needs the current volume even when a multi-action picked its direction, since
  // the command carries an absolute level. A picked mute or black state is absolute itself and can
  // go at once, unless it is out of range like 7, which leaves a toggle.
  const struct {
    const char* action;
    const char* settings;
    std::string payload;
    Needs needs;
  } cases[] = {
      {kGlobalMute, "{}", kKey, Needs::kMute},
      {kGlobalMute, R"({"mode":"on"})", kKey, Needs::kNothing},
      {kGlobalMute, R"({"mode":"off"})", kKey, Needs::kNothing},
      {kGlobalMute, "{}", Step("0"), Needs::kNothing},
      {kGlobalMute, "{}", Step("7"), Needs::kMute},
      {kBlackScreen, "{}", kKey, Needs::kBlackScreen},
      {kBlackScreen, "{}", Step("1"), Needs::kNothing},
      {kGlobalVolume, "{}", kKey, Needs::kVolume},
      {kGlobalVolume, "{}", Step("1"), Needs::kVolume},
      {kGlobalVolume, R"({"mode":"set","level":20})", kKey, Needs::kNothing},
      {kGlobalPlay, "{}", kKey, Needs::kNothing},
      {kGlobalTurnPage, "{}", kKey, Needs::kNothing},
      {kOutputOpen, "{}", kKey, Needs::kNothing},
      {kPlayPrePlan, R"({"planIdentifier":"p"})", kKey, Needs::kNothing},
  };
  for (const auto& c : cases) {
    const KeySettings settings = KeySettings::Parse(c.action, json::parse(c.settings));
    // This has to agree with Command. If kNothing were returned for a plain mute toggle, the press
    // would not wait for a value, and Command gives an empty string for it when nothing is
    // reported.
    EXPECT_EQ(KeyRelease::StateNeeded(c.action, settings, KeyRelease::Press::Of(json::parse(c.payload))), c.needs)
        << c.action << " " << c.settings << " " << c.payload;
  }
  // Both the update message and the answer to a get count as a report of the black screen, so
  // either can satisfy a press that needs it.
  EXPECT_TRUE(KeyRelease::Answers(Needs::kBlackScreen, "ZentriqMsg_UpdateBlackScreen"));
  EXPECT_TRUE(KeyRelease::Answers(Needs::kBlackScreen, "ZentriqMsg_GetBlackScreen"));
  // A message about another value must not satisfy the need: a volume report says nothing about
  // mute.
  EXPECT_FALSE(KeyRelease::Answers(Needs::kMute, "ZentriqMsg_Volume"));
}

// The lower limit looks at the starting volume, not at the result: 10 and 5 going down give 10,
// while 15 goes down to 5. Upwards the result is capped, so 95 gives 100. Limiting the result to
// 10 as well would break the row for 15.
TEST(KeyRelease, VolumeStepsByTenWithinTenToHundred) {
  const struct {
    int32_t volume;
    // 0 is up; 1 and -1 are both down, as the two rows starting at 40 show.
    int32_t direction;
    int32_t sent;
  } cases[] = {{100, 0, 100}, {95, 0, 100}, {90, 0, 100}, {40, 0, 50},  {15, 1, 5},
               {10, 1, 10},   {5, 1, 10},   {40, 1, 30},  {40, -1, 30}, {0, 0, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(KeyRelease::NextVolume(c.volume, c.direction), c.sent) << "volume " << c.volume << " direction " << c.direction;
  }
}

// A member is named as unusable only if the action and mode read it. The level "x" is reported in
// set mode but passes without notice in step mode, and a play key ignores a bad mode. A null mode
// counts as unusable, whereas settings that are no object simply give the defaults.
TEST(KeySettings, UnusableMembersAreNamedAndFallBack) {
  const struct {
    const char* action;
    const char* settings;
    // The fallback depends on the action: kStep for volume, kToggle for the others here, including
    // the play key, which takes no mode.
    KeySettings::Mode mode;
    // 50 is the default. A whole number out of range is clamped instead of refused, even one too
    // large for 32 bits: 99999999999999 gives 100 and is not named as unusable. Spaces around a
    // number in a string are accepted, so " 42 " gives 42.
    int32_t level;
    std::vector<std::string> unusable;
  } cases[] = {
      {actions::kGlobalMute, R"({"mode":"loud"})", KeySettings::Mode::kToggle, 50, {"mode"}},
      {actions::kGlobalMute, R"({"mode":null})", KeySettings::Mode::kToggle, 50, {"mode"}},
      {actions::kBlackScreen, R"({"mode":"on"})", KeySettings::Mode::kOn, 50, {}},
      {actions::kGlobalVolume, R"({"mode":"set","level":"x"})", KeySettings::Mode::kSet, 50, {"level"}},
      {actions::kGlobalVolume, R"({"mode":"set","level":" 42 "})", KeySettings::Mode::kSet, 42, {}},
      {actions::kGlobalVolume, R"({"mode":"set","level":99999999999999})", KeySettings::Mode::kSet, 100, {}},
      {actions::kGlobalVolume, R"({"mode":["set"]})", KeySettings::Mode::kStep, 50, {"mode"}},
      {actions::kGlobalVolume, R"({"level":"x"})", KeySettings::Mode::kStep, 50, {}},
      // Keys that take no mode ignore the member, as they ignore any other.
      {actions::kGlobalPlay, R"({"mode":"loud"})", KeySettings::Mode::kToggle, 50, {}},
      {actions::kGlobalMute, "[]", KeySettings::Mode::kToggle, 50, {}},
  };
  for (const auto& c : cases) {
    const KeySettings parsed = KeySettings::Parse(c.action, json::parse(c.settings));
    // The mode, the level and the unusable names are checked apart, because a fallback value alone
    // looks the same as a setting that was never there.
    EXPECT_EQ(parsed.mode, c.mode) << c.settings;
    EXPECT_EQ(parsed.level, c.level) << c.settings;
    EXPECT_EQ(parsed.unusable, c.unusable) << c.settings;
  }
}

}  // namespace
}  // namespace zq
