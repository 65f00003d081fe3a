#include "StreamDeckSDK/ESDPlugin.h"

#include <gtest/gtest.h>

#include <atomic>

#include "bridge/ZentriqActions.h"
#include "ManagerHarness.h"
#include "example/MyPlugin.h"

namespace zq {
namespace {

using testing::Event;
using testing::IsLog;
using testing::ManagerHarness;

// A plugin without a connection manager whose controller sends are recorded.
struct RecordingPlugin {
  RecordingPlugin() {
    plugin.SetControllerSend([this](const char* text) {
      sent.push_back(text);
      return linkUp;
    });
  }
  std::string Release(const std::string& action, const std::string& context = "CTX") {
    sent.clear();
    plugin.KeyUp(action, context, nlohmann::json::object(), "DEV");
    return sent.size() == 1 ? sent[0] : "<" + std::to_string(sent.size()) + " sends>";
  }
  MyPlugin plugin;
  std::vector<std::string> sent;
  bool linkUp = true;
};

TEST(KeyUpCommands, EachControllerKeySendsItsCommand) {
  RecordingPlugin r;
  r.plugin.SetPlanIdentifiers({{"CTX", "plan-7"}});
  struct {
    const char* action;
    const char* text;
  } cases[] = {
      {actions::kPlayPrePlan,
       R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"plan-7","onlySetReal":true}})"},
      {actions::kGlobalPlay, R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})"},
      {actions::kGlobalPause, R"({"ZentriqMsg":"ZentriqMsg_Pause","identificationID":"10","params":{"onlySetReal":true}})"},
      {actions::kGlobalStop, R"({"ZentriqMsg":"ZentriqMsg_Stop","identificationID":"10","params":{"onlySetReal":true}})"},
      {actions::kGlobalMute, R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":true}})"},
      {actions::kGlobalVolume, R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":100}})"},
      {actions::kGlobalTurnPage,
       R"({"ZentriqMsg":"ZentriqMsg_PrevPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})"},
      {actions::kBlackScreen,
       R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":true}})"},
      {actions::kOutputOpen, R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":true}})"},
      {actions::kOutputClose, R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":false}})"},
      {"net.quorvel.zentriq.other.sdplugin", ""},
      {"NET.QUORVEL.ZENTRIQ.GLOBALPLAY.SDPLUGIN", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Release(c.action), c.text) << c.action;
}

TEST(KeyUpCommands, TogglesAndSelectionsFollowThePluginState) {
  RecordingPlugin r;
  r.plugin.Muted = true;
  r.plugin.BlackScreen = true;
  r.plugin.SetTurnPageSelections({{"CTX", 1}});
  EXPECT_EQ(r.Release(actions::kGlobalMute),
            R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":false}})");
  EXPECT_EQ(r.Release(actions::kBlackScreen),
            R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":false}})");
  EXPECT_EQ(r.Release(actions::kGlobalTurnPage),
            R"({"ZentriqMsg":"ZentriqMsg_NextPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})");
  // The toggles do not move the state: that waits for the controller's report.
  EXPECT_TRUE(r.plugin.Muted);
  EXPECT_TRUE(r.plugin.BlackScreen);
}

TEST(KeyUpCommands, VolumeStepsByTenWithinTenToHundred) {
  struct {
    int32_t volume;
    int32_t direction;
    int32_t sent;
  } cases[] = {{100, 0, 100}, {95, 0, 100}, {90, 0, 100}, {40, 0, 50},  {15, 1, 5},
               {10, 1, 10},   {5, 1, 10},   {40, 1, 30},  {40, -1, 30}, {0, 0, 10}};
  for (const auto& c : cases) {
    RecordingPlugin r;
    r.plugin.Volume = c.volume;
    r.plugin.SetVolumeDirections({{"CTX", c.direction}});
    EXPECT_EQ(r.Release(actions::kGlobalVolume),
              R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":)" +
                  std::to_string(c.sent) + "}}")
        << "volume " << c.volume << " direction " << c.direction;
  }
}

TEST(KeyUpCommands, MissingEntriesAreInsertedAndEscaped) {
  RecordingPlugin r;
  EXPECT_EQ(r.Release(actions::kGlobalVolume, "V"),
            R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":100}})");
  EXPECT_EQ(r.plugin.VolumeDirections.at("V"), 0);
  r.Release(actions::kGlobalTurnPage, "T");
  EXPECT_EQ(r.plugin.TurnPageSelections.at("T"), 0);
  EXPECT_EQ(r.Release(actions::kPlayPrePlan, "P"),
            R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"","onlySetReal":true}})");
  EXPECT_EQ(r.plugin.PlanIdentifiers.at("P"), "");

  r.plugin.SetPlanIdentifiers({{"Q", "a\"b\\c\nd"}});
  std::string text = r.Release(actions::kPlayPrePlan, "Q");
  EXPECT_EQ(text,
            R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"a\"b\\c\nd","onlySetReal":true}})");
  EXPECT_EQ(nlohmann::json::parse(text)["params"]["id"], "a\"b\\c\nd");
}

TEST(KeyUpCommands, AnEmptyControllerSendRaises) {
  MyPlugin plugin;
  EXPECT_THROW(plugin.KeyUp(actions::kGlobalPlay, "C", nlohmann::json::object(), "D"), std::bad_function_call);
}

// Forwarding, seen from the host's log and the stand-in controller.
class ForwardingTest : public ::testing::Test {
 protected:
  ManagerHarness h{/*withController=*/true};
  void SetUp() override {
    ASSERT_TRUE(h.registered);
    ASSERT_TRUE(h.controller->WaitForMessageCount(1));  // the authentication
  }
};

TEST_F(ForwardingTest, ControllerKeyReleaseLogsThenSendsItsCommand) {
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", actions::kGlobalPlay, "K1"));
  std::vector<std::string> texts = h.HostTextsSince(from);
  std::vector<std::string> lines = {
      "MyPlugin.cpp: Asked to get or create unknown action: net.quorvel.zentriq.globalplay.sdplugin",
      "ESDPlugin.cpp: ******", "ESDPlugin.cpp: K1", "ESDPlugin.cpp: ******",
      "ESDPlugin.cpp: No action for keyup - net.quorvel.zentriq.globalplay.sdplugin K1"};
  ASSERT_EQ(texts.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(IsLog(texts[i], lines[i])) << texts[i];
  ASSERT_TRUE(h.controller->WaitForMessageCount(2));
  EXPECT_EQ(h.controller->Messages()[1],
            R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})");
}

TEST_F(ForwardingTest, TheCommandLeavesBeforeTheLinesLoggedAheadOfItAreFramed) {
  // What the host's batch of this event holds when the command is sent.
  std::atomic<std::size_t> framedAtTheCommand{HostOutbox::kNoBatch};  // set on the event loop thread
  h.plugin.SetControllerSend([&](const char*) {
    framedAtTheCommand = h.manager->GetHostOutbox().BatchEnd();
    return false;  // the link is down: the key gets the alert mark
  });
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", actions::kGlobalMute, "M"));
  EXPECT_EQ(framedAtTheCommand.load(), 0u);
  // The host sees the lines where they were logged: before the handler's
  // own line and the alert.
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_TRUE(IsLog(texts[0], "MyPlugin.cpp: Asked to get or create unknown action: " + std::string(actions::kGlobalMute)));
  EXPECT_TRUE(IsLog(texts[2], "ESDPlugin.cpp: M"));
  EXPECT_TRUE(IsLog(texts[5], "ESDPlugin.cpp: ASDFASD----------false")) << texts[5];
  EXPECT_EQ(texts[6], R"({"context":"M","event":"showAlert"})");
}

TEST_F(ForwardingTest, MuteReleaseLogsTheStateBeforeTheToggle) {
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", actions::kGlobalMute, "M"));
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(IsLog(texts.back(), "ESDPlugin.cpp: ASDFASD----------false")) << texts.back();
}

TEST_F(ForwardingTest, DemoKeyReleaseGetsItsActionAndTheOkMarkButNoCommand) {
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", MyPlugin::kDemoAction, "D1"));
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_TRUE(IsLog(texts[0], "ESDPlugin.cpp: ******"));
  EXPECT_TRUE(IsLog(texts[1], "ESDPlugin.cpp: D1"));
  EXPECT_TRUE(IsLog(texts[2], "ESDPlugin.cpp: ******"));
  EXPECT_TRUE(IsLog(texts[3], "MyAction.cpp: KeyUp"));
  EXPECT_EQ(texts[4], R"({"context":"D1","event":"showOk"})");
  EXPECT_EQ(h.controller->MessageCount(), 1u);
  EXPECT_EQ(h.plugin.ActionRegistry.count("D1"), 1u);
}

TEST_F(ForwardingTest, ForwardingTable) {
  const std::string play = actions::kGlobalPlay;
  const std::string unknown = "MyPlugin.cpp: Asked to get or create unknown action: " + play;
  struct {
    const char* event;
    std::vector<std::string> lines;
  } cases[] = {
      {"didReceiveSettings", {unknown, "ESDPlugin.cpp: No action for DidReceiveSettings: " + play + " K"}},
      {"keyDown", {unknown, "ESDPlugin.cpp: No action for keydown - " + play + " K"}},
      {"willAppear", {unknown}},
      {"sendToPlugin", {unknown, "ESDPlugin.cpp: Received plugin request for unknown action " + play + " K"}},
      {"willDisappear", {}},
  };
  for (const auto& c : cases) {
    std::size_t from = h.host.MessageCount();
    h.HostEvent(Event(c.event, play, "K"));
    std::vector<std::string> texts = h.HostTextsSince(from);
    ASSERT_EQ(texts.size(), c.lines.size()) << c.event;
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(IsLog(texts[i], c.lines[i])) << c.event << ": " << texts[i];
  }
}

TEST_F(ForwardingTest, DemoActionHandlersAndTheRegistry) {
  const std::string demo = MyPlugin::kDemoAction;
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {Event("didReceiveSettings", demo, "D"), {}},
      {Event("keyDown", demo, "D"), {"MyAction.cpp: KeyDown"}},
      {Event("willAppear", demo, "D"), {"MyAction.cpp: WillAppear"}},
      {Event("sendToPlugin", demo, "D", R"({"z":"中","a":[1,2]})"),
       {R"(MyAction.cpp: Received message from property inspector: {"a":[1,2],"z":"中"})"}},
      // A known context reaches its object whatever action UUID comes with it.
      {Event("keyDown", actions::kGlobalMute, "D"), {"MyAction.cpp: KeyDown"}},
      {Event("willDisappear", demo, "D"), {}},
  };
  for (const auto& c : cases) {
    std::size_t from = h.host.MessageCount();
    h.HostEvent(c.text);
    std::vector<std::string> texts = h.HostTextsSince(from);
    ASSERT_EQ(texts.size(), c.lines.size()) << c.text;
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(IsLog(texts[i], c.lines[i])) << texts[i];
  }
  EXPECT_EQ(h.plugin.ActionRegistry.count("D"), 1u);  // kept after willDisappear
}

TEST_F(ForwardingTest, AnEventWithoutPayloadObjectIsDroppedAtTheAction) {
  // The demo action needs the payload's settings; without a payload object the
  // event is contained and the next one is served.
  std::size_t from = h.host.MessageCount();
  h.HostEvent(R"({"event":"keyUp","action":"com.tovrik.kitsdk.demo.myaction","context":"D2"})");
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_EQ(texts.size(), 3u);  // the three key-up lines, then the failure
  h.HostEvent(Event("keyUp", MyPlugin::kDemoAction, "D2"));
  EXPECT_GE(h.host.WaitForMessage([](const std::string& t) { return t == R"({"context":"D2","event":"showOk"})"; }), 0);
}

}  // namespace
}  // namespace zq
