/*
 * Feeds controller reports straight into the manager's session and compares the texts the Stream
 * host then receives, with no controller running. A fixture first records a set of keys through
 * host events, so that a report has contexts to update. A test then passes a report to Report(),
 * which uses a log text as an end marker and returns what arrived before it. Tests that depend on
 * which event came last use LatestEvent() instead of HostEvent(), because the plugin's record of
 * the latest event decides which property inspector is addressed. The plugin's own state is read
 * through its snapshot or under its mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "bridge/ControllerSession.h"
#include "bridge/KeyRelease.h"
#include "bridge/ZentriqActions.h"
#include "ManagerHarness.h"
#include "controller/ControllerProtocol.h"
#include "tools/LargeMediaLibrary.h"

namespace zq {
namespace {

using testing::Event;
using testing::IsLog;
using testing::ManagerHarness;

// Builds the exact text to compare with, so key order and spacing matter: "m1" and 1 give
// {"context":"m1","event":"setState","payload":{"state":1}}. The context goes in unescaped, so
// pass plain names.
std::string SetStateText(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}

// Keys recorded by host events, then controller reports handed to the
// manager as the link worker would hand them.
class ControllerFeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.registered);
    // m2 is sent before m1 on purpose: expected texts list m1 first, which shows that contexts are
    // sorted and not kept in order of arrival.
    struct {
      const char* action;
      const char* context;
    } keys[] = {
        {actions::kGlobalMute, "m2"},       {actions::kGlobalMute, "m1"},      {actions::kGlobalPlay, "g1"},
        {actions::kGlobalPause, "g2"},      {actions::kGlobalStop, "g3"},      {actions::kOutputOpen, "o1"},
        {actions::kOutputClose, "o2"},      {actions::kBlackScreen, "b1"},     {actions::kGlobalVolume, "v1"},
    };
    // Sent without waiting; the HostEvent calls below end in a barrier, which comes after these.
    for (const auto& k : keys) h.host.SendText(Event("willAppear", k.action, k.context));
    h.HostEvent(Event("willAppear", actions::kPlayPrePlan, "p1", R"({"settings":{"planIdentifier":"A"}})"));
    // p2 has no planIdentifier, which later matches a report whose plan id is empty.
    h.HostEvent(Event("willAppear", actions::kPlayPrePlan, "p2", R"({"settings":{}})"));
    // p3 is made known by its settings alone, without a willAppear, and still receives states.
    h.HostEvent(Event("didReceiveSettings", actions::kPlayPrePlan, "p3", R"({"settings":{"planIdentifier":"B"}})"));
  }

  // Feeds one controller text and returns the host texts it caused.
  std::vector<std::string> Report(const std::string& text) {
    // Taken before the report goes in, so texts left over from earlier steps are not returned.
    std::size_t from = h.host.MessageCount();
    h.Session().OnControllerMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 1);
    // Marks the end of the report's texts. Without it, a report that causes no text could not be
    // told from one whose texts are still on the way.
    h.manager->LogMessage("end-of-report");
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(h.host.WaitForMessage([](const std::string& t) { return IsLog(t, "end-of-report"); }, from), 0);
    // The last text is taken to be the marker and is dropped from the result, so nothing else may
    // reach the host after it.
    std::vector<std::string> texts = h.host.Messages();
    return std::vector<std::string>(texts.begin() + from, texts.end() - 1);
  }

  // Sends a host event and waits until the bridge holds it as the latest
  // (HostEvent's barrier would be the latest instead).
  void LatestEvent(const std::string& text, const std::string& context) {
    h.host.SendText(text);
    // Waits up to 30 seconds (3000 times 10 ms). If the context is already the latest, the loop
    // ends at once and proves nothing about the new event.
    for (int i = 0; i < 3000 && h.plugin.SnapshotForTest().lastContext != context; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A failure here leaves this helper but not the calling test, which goes on.
    ASSERT_EQ(h.plugin.SnapshotForTest().lastContext, context);
  }

  ManagerHarness h{/*withController=*/false};
};

// The cases share one fixture and run in order, yet a repeated state is sent again: the second and
// third mute reports both yield 0 for m1 and m2.
TEST_F(ControllerFeedbackTest, ReportsSetKeyStatesInContextOrder) {
  // Values are read strictly: the string "true" or missing data counts as not muted. Global states
  // 0, 1 and 2 give 0 to g1, g2 or g3 and 1 to the other two, while 5 yields nothing. For the
  // black screen, a switch in progress gives 1 even with blackscreen true; otherwise true gives 0
  // and false gives 2.
  struct {
    const char* report;
    std::vector<std::string> states;
  } cases[] = {
      {R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":true}})", {SetStateText("m1", 1), SetStateText("m2", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":"true"}})", {SetStateText("m1", 0), SetStateText("m2", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_Mute"})", {SetStateText("m1", 0), SetStateText("m2", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetGlobalState","data":{"state":0}})",
       {SetStateText("g1", 0), SetStateText("g2", 1), SetStateText("g3", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetGlobalState","data":{"state":1}})",
       {SetStateText("g1", 1), SetStateText("g2", 0), SetStateText("g3", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetGlobalState","data":{"state":2}})",
       {SetStateText("g1", 1), SetStateText("g2", 1), SetStateText("g3", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetGlobalState","data":{"state":5}})", {}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetAllMonitor","data":{"state":0}})", {SetStateText("o1", 1), SetStateText("o2", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetAllMonitor","data":{"state":1}})", {SetStateText("o1", 0), SetStateText("o2", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetAllMonitor","data":{"state":2}})", {SetStateText("o1", 1), SetStateText("o2", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetAllMonitor","data":{"state":3}})", {SetStateText("o1", 1), SetStateText("o2", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetAllMonitor","data":{"state":4}})", {}},
      {R"({"ZentriqMsg":"ZentriqMsg_GetBlackScreen","data":{"blackscreen":true,"blackscreenSwitching":false}})",
       {SetStateText("b1", 0)}},
      {R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","data":{"blackscreen":true,"blackscreenSwitching":true}})",
       {SetStateText("b1", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","data":{"blackscreen":false,"blackscreenSwitching":false}})",
       {SetStateText("b1", 2)}},
      {R"({"ZentriqMsg":"ZentriqMsg_UpdatePrePlanUsingMark","data":{"outPutingPrePlanId":"B","editingPrePlanId":"x"}})",
       {SetStateText("p1", 0), SetStateText("p2", 0), SetStateText("p3", 1)}},
      {R"({"ZentriqMsg":"ZentriqMsg_UpdatePrePlanUsingMark","data":{"outPutingPrePlanId":""}})",
       {SetStateText("p1", 0), SetStateText("p2", 1), SetStateText("p3", 0)}},
      // No key state for the volume; the volume key shows it as its title.
      {R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":40}})",
       {R"({"context":"v1","event":"setTitle","payload":{"target":0,"title":"40%"}})"}},
      {R"({"ZentriqMsg":"zentriqmsg_mute","data":{"mute":true}})", {}},
      {R"({"data":{"mute":true}})", {}},
      {"{\"ZentriqMsg\":\"ZentriqMsg_Mute\",\"data\":{\"mute\":true}} // trailing comment",
       {SetStateText("m1", 1), SetStateText("m2", 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Report(c.report), c.states) << c.report;
}

TEST_F(ControllerFeedbackTest, ReportsMoveThePluginsStartingValues) {
  Report(R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":40}})");
  Report(R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":true}})");
  Report(R"({"ZentriqMsg":"ZentriqMsg_GetBlackScreen","data":{"blackscreen":true}})");
  // Reads the values afresh at each call, holding the plugin's mutex as the session's state is
  // shared with other threads.
  auto values = [this] {
    MutexLock lock(&h.plugin.mutex);
    return h.Session().ReleaseValues();
  };
  EXPECT_EQ(values().volume, 40);
  EXPECT_TRUE(values().muted);
  EXPECT_TRUE(values().blackScreen);
  // A key press starts from the reported volume: 40 becomes 50 with default settings.
  EXPECT_EQ(KeyRelease::Command(actions::kGlobalVolume, KeySettings(), KeyRelease::Press(), values()),
            R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":50}})");

  // The earlier 40 must not survive this report, nor may 35.0 be converted to 35.
  Report(R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":35.0}})");
  EXPECT_EQ(values().volume, 0);  // a floating-point volume reads as missing
  Report(R"({"ZentriqMsg":"ZentriqMsg_Volume"})");
  EXPECT_EQ(values().volume, 0);
}

TEST_F(ControllerFeedbackTest, TextsThatAreNotJsonAreLoggedAsDataErrors) {
  const std::string notJson = "not json {";
  // Two log texts in this order: the received text itself, then the fixed error line.
  EXPECT_EQ(Report(notJson), (std::vector<std::string>{
                                 R"({"event":"logMessage","payload":{"message":"ESDConnectionManager.cpp: not json {"}})",
                                 R"({"event":"logMessage","payload":{"message":"ESDConnectionManager.cpp: 数据错误---"}})"}));
  // 0xFF and 0xFE cannot occur in UTF-8, and the log text has to be valid JSON.
  std::vector<std::string> texts = Report("\xff\xfe{");
  ASSERT_EQ(texts.size(), 2u);
  // Both bad bytes become U+FFFD, written EF BF BD in UTF-8, and the brace after them is kept.
  EXPECT_EQ(texts[0],
            "{\"event\":\"logMessage\",\"payload\":{\"message\":\"ESDConnectionManager.cpp: \xEF\xBF\xBD\xEF\xBF\xBD{\"}}");
}

TEST_F(ControllerFeedbackTest, MediaLibrariesAreLoggedAndForwardedToOpenPrePlanPages) {
  // No more attempts of the unreachable link: an open page would get their
  // news between the report's texts.
  h.Session().Stop();
  // p1's page is open, p2's is not, and p3's is the latest event's.
  h.HostEvent(Event("propertyInspectorDidAppear", actions::kPlayPrePlan, "p1"));
  LatestEvent(Event("didReceiveSettings", actions::kPlayPrePlan, "p3", R"({"settings":{"planIdentifier":"B"}})"), "p3");
  // Both groups have MediaGrouptype 8, so it is the group's name that decides which plans are
  // logged. The second group holds three plans, all in e1, and two of them have no name; e2 is
  // empty and the last entry has no data. That makes three lines, and the plan in the first group
  // adds none.
  const std::string answer =
      R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","MediaLibs":[)"
      R"({"MediaGroup":"其他","MediaGrouptype":8,"data":[{"isGroup":true,"name":"x","data":[{"id":"1"}]}]},)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"isGroup":true,"name":"e1","data":[{"isGroup":false,"name":"a","id":"1","type":1},{"id":"2"},{"id":"3"}]},)"
      R"({"isGroup":true,"name":"e2","data":[]},{"name":"no data"}]}]})";
  // Parsing and dumping sorts the object keys, so "MediaLibs" comes before "ZentriqMsg" in the
  // forwarded payload, unlike in the answer.
  const std::string forwarded = nlohmann::json::parse(answer).dump();
  // Lists the plan lines first, then five texts per context: the forwarded payload and four log
  // lines. Three plans and two contexts make 3 + 2 * 5 = 13 texts.
  auto expectedFor = [&forwarded](std::size_t planLines, std::vector<std::string> contexts) {
    std::vector<std::string> expected(planLines,
                                      R"({"event":"logMessage","payload":{"message":"ESDConnectionManager.cpp: 有名称预案数据---"}})");
    for (const std::string& context : contexts) {
      expected.push_back(R"({"action":"net.quorvel.zentriq.playpreplan.sdplugin","context":")" + context +
                         R"(","event":"sendToPropertyInspector","payload":)" + forwarded + "}");
      for (const std::string& line : {std::string("inContext"), context, std::string(actions::kPlayPrePlan),
                                      std::string(actions::kPlayPrePlan)}) {
        expected.push_back("{\"event\":\"logMessage\",\"payload\":{\"message\":\"ESDConnectionManager.cpp: " + line +
                           "\"}}");
      }
    }
    return expected;
  };
  EXPECT_EQ(Report(answer), expectedFor(3, {"p1", "p3"}));

  // A page that closed gets no more; the latest event's still does.
  h.HostEvent(Event("propertyInspectorDidDisappear", actions::kPlayPrePlan, "p1"));
  // Sent again because the barrier of the HostEvent above has replaced p3 as the latest event.
  LatestEvent(Event("didReceiveSettings", actions::kPlayPrePlan, "p3", R"({"settings":{"planIdentifier":"B"}})"), "p3");
  EXPECT_EQ(Report(answer), expectedFor(3, {"p3"}));

  // The latest event's page of another kind of key gets none.
  LatestEvent(Event("didReceiveSettings", actions::kGlobalMute, "m1"), "m1");
  EXPECT_EQ(Report(answer), expectedFor(3, {}));

  // Without "MediaLibs" the answer is still forwarded, and nothing is logged
  // about pre-plans.
  h.HostEvent(Event("propertyInspectorDidAppear", actions::kPlayPrePlan, "p2"));
  std::vector<std::string> texts = Report(R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs"})");
  // One forwarded text for p2 and its four log lines; a plan line would make it six.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_NE(texts[0].find("sendToPropertyInspector"), std::string::npos);
  EXPECT_NE(texts[0].find("\"context\":\"p2\""), std::string::npos);
}

TEST_F(ControllerFeedbackTest, HostEventsAreHandledWhileALibraryIsMadeReady) {
  h.HostEvent(Event("propertyInspectorDidAppear", actions::kPlayPrePlan, "p1"));
  const std::string library = tools::LargeMediaLibrary(200000);
  // The worker has read the library and not yet applied it: a host event
  // that needs the plugin's lock is handled meanwhile (HostEvent's barrier
  // also takes that lock on this thread, the worker's).
  bool handled = false;
  // Runs inside Report(), on the test's own thread. The session is given a pointer to it, so it
  // has to outlive that call.
  const std::function<void()> seam = [this, &handled] {
    // Held here, the lock would also stop the host event thread.
    bool free = false;
    // TryLock returns at once if the mutex is taken, where a plain lock would wait.
    if (h.plugin.mutex.TryLock()) {
      free = true;
      h.plugin.mutex.Unlock();
    }
    // Leaves only the lambda on failure, before HostEvent could block on the held lock; handled
    // then stays false and fails the test below.
    ASSERT_TRUE(free);
    // v9 is not among the keys of SetUp, so finding it proves that this event was handled.
    h.HostEvent(Event("willAppear", actions::kGlobalVolume, "v9"));
    handled = h.plugin.SnapshotForTest().contextActions.count("v9") == 1;
  };
  h.Session().SetLibraryReadySeamForTest(&seam);
  const std::vector<std::string> texts = Report(library);
  h.Session().SetLibraryReadySeamForTest(nullptr);
  EXPECT_TRUE(handled);

  // The library still went out whole: a line per plan, then the open page.
  const std::string planLine = R"({"event":"logMessage","payload":{"message":"ESDConnectionManager.cpp: 有名称预案数据---"}})";
  // Looks for the start of the text instead of comparing the whole list: the link is not stopped
  // here, so its news for p1 may stand among the report's texts.
  const auto forward = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
    return text.rfind(R"({"action":"net.quorvel.zentriq.playpreplan.sdplugin","context":"p1","event":"sendToPropertyInspector","payload":{"MediaLibs")",
                       0) == 0;
  });
  ASSERT_NE(forward, texts.end());
  // The argument must equal the one that built the library, or the two counts do not belong
  // together.
  EXPECT_EQ(static_cast<std::size_t>(std::count(texts.begin(), forward, planLine)), tools::LargeMediaLibraryPlans(200000));
  EXPECT_EQ(std::count(forward, texts.end(), planLine), 0);
}

// A willDisappear does not remove the key from those a report updates: m1 still gets its state
// along with m2.
TEST_F(ControllerFeedbackTest, KeysThatDisappearedStillGetReports) {
  h.HostEvent(Event("willDisappear", actions::kGlobalMute, "m1"));
  EXPECT_EQ(Report(R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":true}})"),
            (std::vector<std::string>{SetStateText("m1", 1), SetStateText("m2", 1)}));
}

TEST_F(ControllerFeedbackTest, LinkStatusGoesToTheLatestPropertyInspector) {
  // No property inspector named by the latest event: nothing to the host.
  std::size_t from = h.host.MessageCount();
  h.Session().OnLinkStatus(-1);
  h.manager->LogMessage("after");
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return IsLog(t, "after"); }, from), 0);
  // The one additional text is the "after" marker itself.
  EXPECT_EQ(h.host.MessageCount(), from + 1);

  // SendText and not HostEvent, whose barrier would become the latest event and take p1's place.
  h.host.SendText(Event("propertyInspectorDidAppear", actions::kPlayPrePlan, "p1"));
  // Seeing a status text shows that p1's event has been handled before the test reports a status
  // of its own.
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return t.find("\"nLinkStatus\":\"-1\"") != std::string::npos; }, from), 0);
  // Moved forward so that the text just found cannot satisfy the next wait.
  from = h.host.MessageCount();
  h.Session().OnLinkStatus(-1);
  EXPECT_GE(h.host.WaitForMessage(
                [](const std::string& t) {
                  return t == R"({"action":"net.quorvel.zentriq.playpreplan.sdplugin","context":"p1","event":"sendToPropertyInspector","payload":{"ZentriqMsg":"linkstatus","identificationID":"10","params":{"nLinkStatus":"-1"}}})";
                },
                from),
            0);
  const ControllerBridge::Snapshot bridge = h.plugin.SnapshotForTest();
  EXPECT_EQ(bridge.linkStatus, -1);
}

}  // namespace
}  // namespace zq
