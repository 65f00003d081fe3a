#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/LogFile.h"

#include "bridge/ZentriqActions.h"
#include "ManagerHarness.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using testing::Event;
using testing::IsLog;
using testing::ManagerHarness;

class OnMessageTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs against an
  // unregistered plugin. Clearing comes after the wait: done earlier, the authentication could
  // still arrive late and shift each index that the tests use.
  void SetUp() override {
    ASSERT_TRUE(h.registered);
    ASSERT_TRUE(h.controller->WaitForMessageCount(1));  // the authentication
    h.controller->ClearMessages();
  }

  // Keeps the host texts after the first `from` whose serialized form contains the setState event,
  // in arrival order. The match is on raw text, so it depends on the JSON being written without a
  // space after the colon. Callers must take `from` before sending the event.
  std::vector<std::string> SetStatesSince(std::size_t from) {
    std::vector<std::string> out;
    for (const std::string& t : h.HostTextsSince(from)) {
      if (t.find("\"event\":\"setState\"") != std::string::npos) out.push_back(t);
    }
    return out;
  }

  // GoogleTest builds a new fixture object per test, so the maps, settings and message lists start
  // afresh each time.
  ManagerHarness h{/*withController=*/true};
};

// Each action maps to the one query its key sends on appearing, or to none for the page-turn key
// and for an action outside the plugin's own set.
TEST_F(OnMessageTest, AppearingKeysQueryTheirState) {
  struct {
    const char* action;
    const char* query;  // null: none
  } cases[] = {
      {actions::kPlayPrePlan, protocol::kQueryGetPrePlanUsingMark},
      {actions::kGlobalPlay, protocol::kQueryGetGlobalState},
      {actions::kGlobalPause, protocol::kQueryGetGlobalState},
      {actions::kGlobalStop, protocol::kQueryGetGlobalState},
      {actions::kGlobalMute, protocol::kQueryMute},
      {actions::kOutputOpen, protocol::kQueryGetAllMonitor},
      {actions::kOutputClose, protocol::kQueryGetAllMonitor},
      {actions::kGlobalVolume, protocol::kQueryVolume},
      {actions::kBlackScreen, protocol::kQueryGetBlackScreen},
      {actions::kGlobalTurnPage, nullptr},
      {"com.tovrik.kitsdk.demo.myaction", nullptr},
  };
  for (const auto& c : cases) {
    h.controller->ClearMessages();
    std::size_t from = h.host.MessageCount();
    h.HostEvent(Event("willAppear", c.action, std::string("ctx-") + c.action));
    // A marker query shows that everything sent before it has arrived.
    h.Session().Link().Send("marker");
    ASSERT_GE(h.controller->WaitForMessage([](const std::string& t) { return t == "marker"; }), 0);
    std::vector<std::string> sent = h.controller->Messages();
    // The marker has to be the last entry. If a query arrived after it, this would remove that
    // query instead and leave the marker in the list, and the comparison below would fail.
    sent.pop_back();
    if (c.query == nullptr) {
      EXPECT_TRUE(sent.empty()) << c.action;
    } else {
      // Vector equality checks number and order as well as content, so a duplicate query fails,
      // and so does a library request that comes before the state query.
      std::vector<std::string> expected{c.query};
      // While the media library is unknown, a pre-plan key also asks for it (its title shows the plan's name).
      if (std::string(c.action) == actions::kPlayPrePlan) expected.push_back(protocol::kQueryGetMediaLibs);
      EXPECT_EQ(sent, expected) << c.action;
    }
    EXPECT_TRUE(SetStatesSince(from).empty()) << c.action;
  }
}

// Appearing stores the selection silently, whereas received settings both store it and send a
// setState. The same value "1" is sent by both routes to show the difference.
TEST_F(OnMessageTest, VolumeAndPageTurnKeysShowTheirSelection) {
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("willAppear", actions::kGlobalVolume, "V", R"({"settings":{"volumevalue":"1"}})"));
  EXPECT_TRUE(SetStatesSince(from).empty());
  EXPECT_EQ(h.plugin.SnapshotForTest().volumeDirections.at("V"), 1);

  from = h.host.MessageCount();
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalVolume, "V", R"({"settings":{"volumevalue":"1"}})"));
  std::vector<std::string> texts = h.HostTextsSince(from);
  // Asserted, not just expected, because the next checks index into the vector. For volume the log
  // line comes first and the state second; for the page-turn key below it is the reverse.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_TRUE(IsLog(texts[0], "ESDConnectionManager.cpp: ***volumevalue*** 1")) << texts[0];
  EXPECT_EQ(texts[1], R"({"context":"V","event":"setState","payload":{"state":1}})");

  // A number where a string belongs counts as missing.
  from = h.host.MessageCount();
  // The direction is 1 from the previous event, so reading 0 afterwards proves that the bad value
  // resets it to the default and does not leave the old one in place.
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalVolume, "V", R"({"settings":{"volumevalue":1}})"));
  EXPECT_EQ(SetStatesSince(from), std::vector<std::string>{R"({"context":"V","event":"setState","payload":{"state":0}})"});
  EXPECT_EQ(h.plugin.SnapshotForTest().volumeDirections.at("V"), 0);

  from = h.host.MessageCount();
  // The text is read leniently: the leading blank is skipped and reading stops at the "x", so "
  // 1x" selects 1.
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalTurnPage, "T", R"({"settings":{"GlobalTurnPageselect":" 1x"}})"));
  texts = h.HostTextsSince(from);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"context":"T","event":"setState","payload":{"state":1}})");
  EXPECT_TRUE(IsLog(texts[1], "ESDConnectionManager.cpp: ***turnpage_map*** 1")) << texts[1];
  EXPECT_EQ(h.plugin.SnapshotForTest().turnPageSelections.at("T"), 1);
}

// Keys with a selection get their state sent again on release, with 0 for a context that has no
// stored selection. The play key gets no setState at all.
TEST_F(OnMessageTest, KeyUpShowsTheSelectionAfterTheCommand) {
  struct {
    std::string action;
    std::string context;
    std::vector<std::string> states;
  } cases[] = {
      {actions::kGlobalTurnPage, "never-appeared", {R"({"context":"never-appeared","event":"setState","payload":{"state":0}})"}},
      {actions::kGlobalVolume, "vol", {R"({"context":"vol","event":"setState","payload":{"state":0}})"}},
      {actions::kGlobalPlay, "play", {}},
  };
  for (const auto& c : cases) {
    std::size_t from = h.host.MessageCount();
    h.HostEvent(Event("keyUp", c.action, c.context));
    std::vector<std::string> texts = h.HostTextsSince(from);
    EXPECT_EQ(SetStatesSince(from), c.states) << c.action;
    if (!c.states.empty()) {
      EXPECT_EQ(texts.back(), c.states.back()) << "the state follows the key-up lines";
    }
  }
  // The bridge keeps its maps as they were: the release inserted nothing.
  const ControllerBridge::Snapshot bridge = h.plugin.SnapshotForTest();
  EXPECT_EQ(bridge.turnPageSelections.count("never-appeared"), 0u);
}

TEST_F(OnMessageTest, PropertyInspectorsGetTheLinkStatusAndPrePlanOnesTheLibraries) {
  std::size_t from = h.host.MessageCount();
  // Both waits start from the same `from`, so the link status is found wherever it falls among the
  // messages to the property inspector. The status travels as a string: "0" here with a
  // controller, "-1" in the link-down test.
  h.host.SendText(Event("propertyInspectorDidAppear", actions::kPlayPrePlan, "P"));
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return t.find("sendToPropertyInspector") != std::string::npos; }, from), 0);
  EXPECT_GE(h.host.WaitForMessage(
                [](const std::string& t) {
                  return t == R"({"action":"net.quorvel.zentriq.playpreplan.sdplugin","context":"P","event":"sendToPropertyInspector","payload":{"ZentriqMsg":"linkstatus","identificationID":"10","params":{"nLinkStatus":"0"}}})";
                },
                from),
            0);
  ASSERT_TRUE(h.controller->WaitForMessageCount(1));
  EXPECT_EQ(h.controller->Messages()[0], protocol::kQueryGetMediaLibs);
}

TEST_F(OnMessageTest, MalformedTextsChangeNothingAndTheTargetIsRecordedForEveryEvent) {
  // Even a disappearing key leaves its action in the map, and so does the unknown event for C4.
  // The unterminated text, the array and the binary frame record nothing.
  h.HostEvent(Event("willDisappear", "A1", "C1"));
  h.host.SendText(R"({"event":"willAppear","action":"A2","context":"C2")");  // unterminated
  h.host.SendText("[1,2]");                                                  // not an object
  h.host.SendBinary(Event("willAppear", "A3", "C3"));
  h.host.SendText(Event("noSuchEvent", "A4", "C4"));
  h.host.SendText(R"({"event":"systemDidWakeUp"})");
  // Wait for a log line that the next event surely writes.
  std::size_t from = h.host.MessageCount();
  h.host.SendText(Event("keyDown", "A5", "C5"));
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return t.find("No action for keydown - A5 C5") != std::string::npos; }, from), 0);
  // This event names neither action nor context. Sent after the key press for A5 and C5, it shows
  // that the last target is overwritten with empty strings and does not keep the previous one.
  h.host.SendText(R"({"event":"systemDidWakeUp"})");
  h.Barrier(h.host.MessageCount());

  const ControllerBridge::Snapshot bridge = h.plugin.SnapshotForTest();
  EXPECT_EQ(bridge.contextActions.count("C1"), 1u);
  EXPECT_EQ(bridge.contextActions.count("C2"), 0u);
  EXPECT_EQ(bridge.contextActions.count("C3"), 0u);
  EXPECT_EQ(bridge.contextActions.at("C4"), "A4");
  EXPECT_EQ(bridge.contextActions.at(""), "");
  EXPECT_EQ(bridge.lastAction, "");
  EXPECT_EQ(bridge.lastContext, "");
}

TEST(OnMessageLinkDown, QueriesAreDroppedAndThePropertyInspectorSeesMinusOne) {
  ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("willAppear", actions::kGlobalMute, "M"));
  // Exactly two texts are expected: the lookup line, then an image. Only the start of the image
  // message is compared, as its encoded content follows the prefix.
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_EQ(texts.size(), 2u);  // WillAppear still ran: the plugin's lookup line
  EXPECT_TRUE(IsLog(texts[0], "MyPlugin.cpp: Asked to get or create unknown action: net.quorvel.zentriq.globalmute.sdplugin"));
  // Then the key's offline look.
  EXPECT_EQ(texts[1].rfind(R"({"context":"M","event":"setImage","payload":{"image":"data:image/svg+xml;base64,)", 0), 0u)
      << texts[1];

  from = h.host.MessageCount();
  h.host.SendText(Event("propertyInspectorDidAppear", actions::kGlobalMute, "M"));
  EXPECT_GE(h.host.WaitForMessage(
                [](const std::string& t) {
                  return t == R"({"action":"net.quorvel.zentriq.globalmute.sdplugin","context":"M","event":"sendToPropertyInspector","payload":{"ZentriqMsg":"linkstatus","identificationID":"10","params":{"nLinkStatus":"-1"}}})";
                },
                from),
            0);
}

TEST(OnMessageLinkDown, AKeyReleaseWhoseCommandIsDroppedGetsTheAlertMark) {
  ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", actions::kGlobalStop, "S"));
  std::vector<std::string> texts = h.HostTextsSince(from);
  // The failed send wakes the link for an attempt at once, whose reason may
  // reach the key's page before the test looks: the alert need not be last.
  const auto alert = std::find(texts.begin(), texts.end(), R"({"context":"S","event":"showAlert"})");
  ASSERT_NE(alert, texts.end());
  // It follows the release's own lines.
  EXPECT_TRUE(IsLog(*(alert - 1), "ESDPlugin.cpp: No action for keyup - " + std::string(actions::kGlobalStop) + " S"))
      << *(alert - 1);

  // A release with no command (an unknown action) gets no alert.
  from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", "net.quorvel.zentriq.other.sdplugin", "X"));
  for (const std::string& t : h.HostTextsSince(from)) EXPECT_EQ(t.find("showAlert"), std::string::npos) << t;
}

// A multi-action step's key events carry the step's own settings: they are
// the key's settings for that press, kept quietly (no settings lines, no
// state), and a step whose settings are not an object keeps what was known.
TEST_F(OnMessageTest, AMultiActionStepPressesWithTheSettingsItCarries) {
  // No willAppear or settings event comes before this step, so the plan can only be taken from the
  // payload of the key events themselves.
  const std::string step =
      R"({"settings":{"planIdentifier":"plan-9"},"isInMultiAction":true,"state":0,"userDesiredState":1})";
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyDown", actions::kPlayPrePlan, "step-1", step));
  h.HostEvent(Event("keyUp", actions::kPlayPrePlan, "step-1", step));
  ASSERT_TRUE(h.controller->WaitForMessageCount(1));
  EXPECT_EQ(h.controller->Messages()[0], protocol::PlayPrePlanCommand("plan-9"));
  for (const std::string& text : h.HostTextsSince(from)) {
    EXPECT_EQ(text.find("setState"), std::string::npos) << text;
    EXPECT_EQ(text.find("volumevalue***"), std::string::npos) << text;
    EXPECT_EQ(text.find("turnpage_map***"), std::string::npos) << text;
  }

  // Steps go from the volume the controller reported.
  h.Report(R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":60}})");
  const std::string volumeStep = R"({"settings":{"volumevalue":"1"},"isInMultiAction":true,"userDesiredState":5})";
  h.HostEvent(Event("keyUp", actions::kGlobalVolume, "step-2", volumeStep));
  // The step's state is not one of the two, so its own settings decide: quieter.
  ASSERT_TRUE(h.controller->WaitForMessageCount(2));
  // The reported 60 goes down by one step of 10 to 50. Finding this command at index 1 also proves
  // that the plan's press and release together sent just one message.
  EXPECT_EQ(h.controller->Messages()[1], protocol::VolumeCommand(50));
  // A string, null and an array are all not objects, so the stored "1" stays in force. Each press
  // gives 50 again, not 40 and then 30, because the calculation starts from the reported 60 and no
  // new report arrives.
  for (const char* settings : {R"("none")", "null", "[1]"}) {
    h.HostEvent(Event("keyUp", actions::kGlobalVolume, "step-2",
                      std::string(R"({"isInMultiAction":true,"settings":)") + settings + "}"));
  }
  ASSERT_TRUE(h.controller->WaitForMessageCount(5));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(h.controller->Messages()[i], protocol::VolumeCommand(50)) << i;
}

// A mode the key does not take is named once in the log file, however often
// the settings come.
TEST_F(OnMessageTest, AnUnusableModeIsLoggedOncePerKey) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zq-mode-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".log");
  LogFile::Options options;
  options.path = path;
  LogFile log(options, [](const std::string&) {});
  // Declared after the log, so it is destroyed before it: the global pointer is cleared while the
  // log still exists, even if an assertion leaves the test early. The fixture's plugin outlives
  // both and must not be left with a dangling pointer.
  struct Restore {
    ~Restore() { SetLogFile(nullptr); }
  } restore;
  SetLogFile(&log);
  // Flushes, then counts the matching lines so far. The total is cumulative, which is why the
  // expectations run 1, 2, 3.
  auto modeLines = [&log] {
    log.Flush();
    int count = 0;
    for (const std::string& line : log.RecentLines()) count += line.find("setting \"mode\" ignored") != std::string::npos;
    return count;
  };
  const std::string loud = R"({"settings":{"mode":"loud"}})";
  h.HostEvent(Event("willAppear", actions::kGlobalMute, "m-1", loud));
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalMute, "m-1", loud));
  // The same bad mode now comes through a multi-action step, and the plain release after it
  // carries no settings. Neither adds a line to the one already written for m-1.
  h.HostEvent(Event("keyUp", actions::kGlobalMute, "m-1", R"({"settings":{"mode":"loud"},"isInMultiAction":true})"));
  h.HostEvent(Event("keyUp", actions::kGlobalMute, "m-1"));
  EXPECT_EQ(modeLines(), 1);
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalMute, "m-2", loud));
  EXPECT_EQ(modeLines(), 2) << "another key has a line of its own";
  // A usable mode writes no line itself but ends the silence for m-1, so the next "loud" is
  // reported again: 2 + 1 = 3.
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalMute, "m-1", R"({"settings":{"mode":"on"}})"));
  h.HostEvent(Event("didReceiveSettings", actions::kGlobalMute, "m-1", loud));
  EXPECT_EQ(modeLines(), 3) << "a key whose mode was mended and broken again";
  // Closed before removal because Windows normally refuses to delete a file that is still open.
  log.Close();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zq
