#include "StreamDeckSDK/ESDPlugin.h"

#include <gtest/gtest.h>

#include <atomic>

#include "bridge/ControllerSession.h"
#include "bridge/ZentriqActions.h"
#include "ManagerHarness.h"
#include "example/MyPlugin.h"

namespace zq {
namespace {

using testing::Event;
using testing::IsLog;
using testing::ManagerHarness;

// What each key sends is KeyRelease's (tests/KeyReleaseTest.cpp); here, the
// plugin around it.
TEST(KeyUpCommands, APluginNotYetAttachedSendsNothing) {
  // No manager is constructed around this plugin, so the session stays null and the key release
  // has to return without using one.
  MyPlugin plugin;
  plugin.KeyUp(actions::kGlobalPlay, "C", nlohmann::json::object(), "D");
  EXPECT_EQ(plugin.Session(), nullptr);
}

// Forwarding, seen from the host's log and the stand-in controller.
class ForwardingTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no registry entry or message count carries
  // over from one test to the next.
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
  // The sizes must match before the loop, which indexes texts by the length of lines.
  ASSERT_EQ(texts.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(IsLog(texts[i], lines[i])) << texts[i];
  // Two messages: the authentication at index 0, which SetUp waited for, and the command at index
  // 1.
  ASSERT_TRUE(h.controller->WaitForMessageCount(2));
  EXPECT_EQ(h.controller->Messages()[1],
            R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})");
}

TEST_F(ForwardingTest, TheCommandLeavesBeforeTheLinesLoggedAheadOfItAreFramed) {
  // What the host's batch of this event holds when the command is sent.
  std::atomic<std::size_t> framedAtTheCommand{HostOutbox::kNoBatch};  // set on the event loop thread
  // Stands in for the real send, so the test can look at the host's batch at the very moment the
  // command goes out.
  h.plugin.SetCommandSend([&](ControllerSession&, const std::string&) {
    framedAtTheCommand = h.manager->GetHostOutbox().BatchEnd();
    return false;  // the link is down: the key gets the alert mark
  });
  h.Report(R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":false}})");
  std::size_t from = h.host.MessageCount();
  h.HostEvent(Event("keyUp", actions::kGlobalMute, "M"));
  // This is read before any wait on the host's texts, so it relies on HostEvent returning only
  // once the event has been handled. A callback that never ran would leave kNoBatch here.
  EXPECT_EQ(framedAtTheCommand.load(), 0u);
  // The host sees the lines where they were logged: before the handler's
  // own line and the alert.
  std::vector<std::string> texts = h.HostTextsSince(from);
  // Five lines as for the play key, then the mute state at index 5 and the alert at index 6.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_TRUE(IsLog(texts[0], "MyPlugin.cpp: Asked to get or create unknown action: " + std::string(actions::kGlobalMute)));
  EXPECT_TRUE(IsLog(texts[2], "ESDPlugin.cpp: M"));
  EXPECT_TRUE(IsLog(texts[5], "ESDPlugin.cpp: ASDFASD----------false")) << texts[5];
  EXPECT_EQ(texts[6], R"({"context":"M","event":"showAlert"})");
}

// A report of false must log false: were the line written after the toggle, it would show the
// opposite value. Both values are tried, so a fixed text cannot pass.
TEST_F(ForwardingTest, MuteReleaseLogsTheStateBeforeTheToggle) {
  for (const char* muted : {"false", "true"}) {
    h.Report(std::string(R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":)") + muted + "}}");
    std::size_t from = h.host.MessageCount();
    h.HostEvent(Event("keyUp", actions::kGlobalMute, "M"));
    std::vector<std::string> texts = h.HostTextsSince(from);
    ASSERT_FALSE(texts.empty());
    // The state line comes last because the command is sent here; a failed send would put a
    // showAlert after it.
    EXPECT_TRUE(IsLog(texts.back(), std::string("ESDPlugin.cpp: ASDFASD----------") + muted)) << texts.back();
  }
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
  // Still only the authentication.
  EXPECT_EQ(h.controller->MessageCount(), 1u);
  EXPECT_EQ(h.plugin.ActionRegistry.count("D1"), 1u);
}

// All rows use context K on one harness. The unknown-action line returns on each row that looks
// the action up, which shows that no object was stored for K; willDisappear logs nothing at all.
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

// The order of the rows matters: the first creates the object for context D without a log line,
// and the later ones reach that same object. The sendToPlugin row passes z before a and expects a
// before z, since the payload is logged with sorted keys.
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
  // Written out by hand to leave the payload out. The action must equal kDemoAction, or the
  // unknown-action lines would upset the count of three.
  h.HostEvent(R"({"event":"keyUp","action":"com.tovrik.kitsdk.demo.myaction","context":"D2"})");
  std::vector<std::string> texts = h.HostTextsSince(from);
  ASSERT_EQ(texts.size(), 3u);  // the three key-up lines, then the failure
  h.HostEvent(Event("keyUp", MyPlugin::kDemoAction, "D2"));
  // Only the second release can have produced this mark, as the first one left nothing but its
  // three log lines.
  EXPECT_GE(h.host.WaitForMessage([](const std::string& t) { return t == R"({"context":"D2","event":"showOk"})"; }), 0);
}

}  // namespace
}  // namespace zq
