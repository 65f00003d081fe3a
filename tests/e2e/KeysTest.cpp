// The keys with the controller up: what an appearing key asks the controller
// for, the command each key release sends, the property inspector's messages,
// the log lines, and the key states that controller reports set.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

// ---------------------------------------------------------------------------
// Queries, commands, inspector messages and logs, with the controller up.

class PluginKeys : public SharedPlugin<PluginKeys> {
 public:
  static constexpr char kName[] = "keys";
  static constexpr bool kControllerUp = true;
};

TEST_F(PluginKeys, AppearingKeyAsksControllerForTheStateItShows) {
  struct Case {
    const char* name;
    std::string action;
    std::string query;  // empty: the key asks for nothing
  };
  const Case cases[] = {
      {"play pre-plan", kPlayPrePlan, kQueryPrePlanMark}, {"play", kGlobalPlay, kQueryGlobalState},
      {"pause", kGlobalPause, kQueryGlobalState},         {"stop", kGlobalStop, kQueryGlobalState},
      {"mute", kGlobalMute, kQueryMute},                  {"volume", kGlobalVolume, kQueryVolume},
      {"page turn", kGlobalTurnPage, ""},                 {"black screen", kBlackScreen, kQueryBlackScreen},
      {"outputs on", kOutputOpen, kQueryAllMonitor},      {"outputs off", kOutputClose, kQueryAllMonitor},
  };
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    S().WillAppear(c.action, std::string("appear-") + c.name);
    if (!c.query.empty()) expected.push_back(c.query);
    // The media library is not known yet: the pre-plan key asks for it too (its title shows the plan's name).
    if (c.action == kPlayPrePlan) expected.push_back(kQueryMediaLibs);
  }
  // The last key asks too, so once its query is in, any extra text or a
  // query from the page-turn key would show up in the list.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + expected.size(), kWait));
  EXPECT_EQ(S().ControllerSince(controllerMark), expected);
  // The page-turn key logs its selection instead.
  EXPECT_GE(S().WaitHost(LogLine(kManagerFile, "***turnpage_map*** 0"), hostMark), 0);
}

TEST_F(PluginKeys, KeyReleaseSendsItsCommand) {
  struct Case {
    const char* context;
    std::string action;
    json appearSettings;     // null: the key released without having appeared
    std::string appearQuery;  // what the appearance sends first, if anything
    std::string command;
    std::vector<std::string> hostAfter;  // host texts after the key-release lines
  };
  const Case cases[] = {
      {"cmd-play", kGlobalPlay, nullptr, "", kCommandPlay, {}},
      {"cmd-pause", kGlobalPause, nullptr, "", kCommandPause, {}},
      {"cmd-stop", kGlobalStop, nullptr, "", kCommandStop, {}},
      {"cmd-outputs-on", kOutputOpen, nullptr, "", kCommandOutputsOn, {}},
      {"cmd-outputs-off", kOutputClose, nullptr, "", kCommandOutputsOff, {}},
      {"cmd-page-prev", kGlobalTurnPage, {{"GlobalTurnPageselect", "0"}}, "", kCommandPrevPage,
       {SetState("cmd-page-prev", 0)}},
      {"cmd-page-next", kGlobalTurnPage, {{"GlobalTurnPageselect", "1"}}, "", kCommandNextPage,
       {SetState("cmd-page-next", 1)}},
      // The identifier holds a quotation mark and a backslash: both escaped.
      {"cmd-plan", kPlayPrePlan, {{"planIdentifier", "pl\"an\\7"}}, kQueryPrePlanMark,
       R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"pl\"an\\7","onlySetReal":true}})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::size_t controllerMark = S().Controller().MessageCount();
    std::size_t hostMark = S().Host().MessageCount();
    if (!c.appearSettings.is_null()) S().WillAppear(c.action, c.context, c.appearSettings);
    S().KeyUp(c.action, c.context);
    ASSERT_GE(S().WaitController(c.command, controllerMark), 0);
    std::vector<std::string> expected = {c.command};
    if (!c.appearQuery.empty()) expected.insert(expected.begin(), c.appearQuery);
    EXPECT_EQ(S().ControllerSince(controllerMark), expected);
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(c.action, c.context), c.hostAfter)), 0);
  }
}

TEST_F(PluginKeys, MuteAndBlackScreenKeysAskForTheOppositeOfTheReportedState) {
  std::size_t queries = S().Controller().MessageCount();
  S().WillAppear(kGlobalMute, "toggle-mute");
  S().WillAppear(kBlackScreen, "toggle-black");
  // The keys must be known before their reports come.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(queries + 2, kWait));
  struct Case {
    const char* name;
    std::string report;
    std::string action;
    std::string context;
    int keyState;  // what the report shows on the key
    std::string command;
    std::vector<std::string> logAfter;  // log lines after the key-release lines
  };
  const Case cases[] = {
      {"muted", Report("ZentriqMsg_Mute", R"({"mute":true})"), kGlobalMute, "toggle-mute", 1, kCommandMuteOff,
       {LogLine(kPluginFile, "ASDFASD----------true")}},
      {"unmuted", Report("ZentriqMsg_Mute", R"({"mute":false})"), kGlobalMute, "toggle-mute", 0, kCommandMuteOn,
       {LogLine(kPluginFile, "ASDFASD----------false")}},
      {"black screen on", Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true,"blackscreenSwitching":false})"),
       kBlackScreen, "toggle-black", 0, kCommandBlackOff, {}},
      {"black screen off",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":false})"), kBlackScreen,
       "toggle-black", 2, kCommandBlackOn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.report);
    // Once the key shows the report, the plugin holds the state: the report
    // is handled under the same lock as the key release.
    ASSERT_GE(S().WaitHost(SetState(c.context, c.keyState), hostMark), 0);
    std::size_t controllerMark = S().Controller().MessageCount();
    hostMark = S().Host().MessageCount();
    S().KeyUp(c.action, c.context);
    ASSERT_GE(S().WaitController(c.command, controllerMark), 0);
    EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{c.command});
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(c.action, c.context), c.logAfter)), 0);
  }
}

TEST_F(PluginKeys, VolumeKeyStepsTenFromTheReportedVolume) {
  std::size_t queries = S().Controller().MessageCount();
  S().WillAppear(kGlobalVolume, "volume-up", {{"volumevalue", "0"}});
  S().WillAppear(kGlobalVolume, "volume-down", {{"volumevalue", "1"}});
  ASSERT_TRUE(S().Controller().WaitForMessageCount(queries + 2, kWait));
  struct Case {
    int reported;
    const char* context;
    int direction;
    int sent;
  };
  const Case cases[] = {
      {100, "volume-up", 0, 100}, {95, "volume-up", 0, 100},   {90, "volume-up", 0, 100},
      {15, "volume-down", 1, 5},  {10, "volume-down", 1, 10},  {5, "volume-down", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " from " + std::to_string(c.reported));
    S().SendController(Report("ZentriqMsg_Volume", R"({"volume":)" + std::to_string(c.reported) + "}"));
    ASSERT_GE(S().SyncController(), 0);  // a volume report changes no key: wait for the worker instead
    std::size_t controllerMark = S().Controller().MessageCount();
    std::size_t hostMark = S().Host().MessageCount();
    S().KeyUp(kGlobalVolume, c.context);
    ASSERT_GE(S().WaitController(VolumeCommand(c.sent), controllerMark), 0);
    EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{VolumeCommand(c.sent)});
    // After the release the key shows its direction again.
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(kGlobalVolume, c.context),
                                                    {SetState(c.context, c.direction)})),
              0);
  }
}

TEST_F(PluginKeys, InspectorLearnsLinkStatusAndPrePlanInspectorAsksForMediaLibraries) {
  struct Case {
    std::string action;
    const char* context;
  };
  const Case cases[] = {{kGlobalMute, "inspect-mute"}, {kPlayPrePlan, "inspect-plan"}};
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    S().InspectorAppears(c.action, c.context);
    expected = Concat(expected, InspectorLines(c.action, c.context, LinkStatus("0")));
  }
  EXPECT_GE(S().WaitHostSequence(hostMark, expected), 0);
  // Only the pre-plan inspector asks; it came second, so a query from the
  // mute inspector would stand before it.
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kQueryMediaLibs});
}

TEST_F(PluginKeys, MediaLibraryAnswerReachesOpenPrePlanPagesAndTheLatestEventsPage) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kPlayPrePlan, "libs-plan-b", {{"planIdentifier", "p-2"}});
  S().WillAppear(kPlayPrePlan, "libs-plan-a", {{"planIdentifier", "p-1"}});
  S().WillAppear(kPlayPrePlan, "libs-plan-c", {{"planIdentifier", "p-3"}});
  // a's page opens (it asks for the library); b's stays closed; a release of
  // c is the latest event, seen at the controller.
  S().InspectorAppears(kPlayPrePlan, "libs-plan-a");
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);
  controllerMark = S().Controller().MessageCount();
  S().KeyUp(kPlayPrePlan, "libs-plan-c");
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + 1, kWait));

  // A pre-plan group with entries of three and zero items, and a group of
  // another kind whose item must not count.
  const std::string answer =
      R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":[)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"isGroup":true,"name":"Show","data":[{"isGroup":false,"name":"Opening","id":"p-1","type":3},)"
      R"({"isGroup":false,"name":"Keynote","id":"p-2","type":3},{"isGroup":false,"name":"Finale","id":"p-3","type":3}]},)"
      R"({"isGroup":true,"name":"Empty","data":[]}]},)"
      R"({"MediaGroup":"视频","MediaGrouptype":1,"data":[{"isGroup":true,"name":"Clips","data":[)"
      R"({"isGroup":false,"name":"intro.mp4","id":"v-1","type":1}]}]}]})";
  // The answer as the host receives it: the same value, keys in byte order.
  const std::string forwarded =
      R"({"MediaLibs":[)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"data":[{"id":"p-1","isGroup":false,"name":"Opening","type":3},)"
      R"({"id":"p-2","isGroup":false,"name":"Keynote","type":3},{"id":"p-3","isGroup":false,"name":"Finale","type":3}],)"
      R"("isGroup":true,"name":"Show"},)"
      R"({"data":[],"isGroup":true,"name":"Empty"}]},)"
      R"({"MediaGroup":"视频","MediaGrouptype":1,"data":[{"data":[)"
      R"({"id":"v-1","isGroup":false,"name":"intro.mp4","type":1}],"isGroup":true,"name":"Clips"}]}],)"
      R"("ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10"})";

  std::size_t hostMark = S().Host().MessageCount();
  S().SendController(answer);
  std::vector<std::string> expected(3, LogLine(kManagerFile, kPrePlanItem));
  expected = Concat(expected, InspectorLines(kPlayPrePlan, "libs-plan-a", forwarded));
  expected = Concat(expected, InspectorLines(kPlayPrePlan, "libs-plan-c", forwarded));
  EXPECT_GE(S().WaitHostSequence(hostMark, expected), 0);

  long synced = S().SyncController();
  ASSERT_GE(synced, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(std::count(since.begin(), since.end(), LogLine(kManagerFile, kPrePlanItem)), 3);
  // A closed page gets none: it asks when it opens.
  EXPECT_EQ(std::count(since.begin(), since.end(), ToInspector(kPlayPrePlan, "libs-plan-b", forwarded)), 0);
}

TEST_F(PluginKeys, ControllerTextThatIsNotJsonIsLoggedAsDataError) {
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
    std::string logged;  // JSON string content of the first log line
  };
  const Case cases[] = {
      {"plain words", "hello controller", false, "hello controller"},
      {"report cut off", R"({"ZentriqMsg": "ZentriqMsg_Mute")", false, R"({\"ZentriqMsg\": \"ZentriqMsg_Mute\")"},
      // Not UTF-8 (so it can only come as a binary message): each bad byte
      // becomes U+FFFD in the log line.
      {"bytes that are not UTF-8", "\xff\xfe tail", true, "\xEF\xBF\xBD\xEF\xBF\xBD tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    EXPECT_TRUE(c.binary ? S().Controller().SendBinary(c.bytes) : S().Controller().SendText(c.bytes));
    long text = S().WaitHost(LogLine(kManagerFile, c.logged), hostMark);
    ASSERT_GE(text, 0);
    // Both lines come from the link worker, one right after the other.
    ASSERT_TRUE(S().Host().WaitForMessageCount(static_cast<std::size_t>(text) + 2, kWait));
    EXPECT_EQ(S().Host().Messages()[static_cast<std::size_t>(text) + 1], LogLine(kManagerFile, kDataError));
  }
}

TEST_F(PluginKeys, DemoActionKeyReleaseIsConfirmedWithOkMark) {
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp(kDemoAction, "demo-key");
  S().KeyUp(kGlobalPlay, "demo-after");  // its command shows that the demo key's release has been handled
  long ok = S().WaitHostSequence(hostMark, {LogLine(kPluginFile, "******"), LogLine(kPluginFile, "demo-key"),
                                            LogLine(kPluginFile, "******"), LogLine(kMyActionFile, "KeyUp"),
                                            ShowOk("demo-key")});
  EXPECT_GE(ok, 0);
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
  std::vector<std::string> since = S().HostSince(hostMark);
  const std::string unknown = LogLine(kMyPluginFile, "Asked to get or create unknown action: " + kDemoAction);
  EXPECT_EQ(std::count(since.begin(), since.end(), unknown), 0) << "the demo action has an action object";
}

// ---------------------------------------------------------------------------
// Key states from controller reports.

class KeyFeedback : public SharedPlugin<KeyFeedback> {
 public:
  static constexpr char kName[] = "feedback";
  static constexpr bool kControllerUp = true;
};

TEST_F(KeyFeedback, ReportSetsEveryKeyOfItsActionsInContextOrder) {
  // Appearing in reverse: the states must still come in ascending context order.
  struct Key {
    const char* context;
    std::string action;
    json settings;
  };
  const Key keys[] = {
      {"K14", kGlobalVolume, {{"volumevalue", "1"}}},
      {"K13", kBlackScreen, json::object()},
      {"K12", kPlayPrePlan, json::object()},
      {"K11", kGlobalMute, json::object()},
      {"K10", kGlobalPlay, json::object()},
      {"K09", kBlackScreen, json::object()},
      {"K08", kPlayPrePlan, {{"planIdentifier", "plan-B"}}},
      {"K07", kGlobalStop, json::object()},
      {"K06", kOutputOpen, json::object()},
      {"K05", kGlobalPause, json::object()},
      {"K04", kGlobalMute, json::object()},
      {"K03", kPlayPrePlan, {{"planIdentifier", "plan-A"}}},
      {"K02", kGlobalPlay, json::object()},
      {"K01", kOutputClose, json::object()},
  };
  std::size_t controllerMark = S().Controller().MessageCount();
  for (const Key& key : keys) S().WillAppear(key.action, key.context, key.settings);
  // Every key has appeared once its query is in.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + std::size(keys), kWait));

  struct Case {
    const char* name;
    std::string report;
    std::vector<std::string> states;
  };
  const Case cases[] = {
      {"global state 0 (playing)", Report("ZentriqMsg_GetGlobalState", R"({"state":0})"),
       {SetState("K02", 0), SetState("K05", 1), SetState("K07", 1), SetState("K10", 0)}},
      {"global state 1 (paused)", Report("ZentriqMsg_GetGlobalState", R"({"state":1})"),
       {SetState("K02", 1), SetState("K05", 0), SetState("K07", 1), SetState("K10", 1)}},
      {"global state 2 (stopped)", Report("ZentriqMsg_GetGlobalState", R"({"state":2})"),
       {SetState("K02", 1), SetState("K05", 1), SetState("K07", 0), SetState("K10", 1)}},
      {"global state 5", Report("ZentriqMsg_GetGlobalState", R"({"state":5})"), {}},
      {"outputs 0", Report("ZentriqMsg_GetAllMonitor", R"({"state":0})"), {SetState("K01", 0), SetState("K06", 1)}},
      {"outputs 1", Report("ZentriqMsg_GetAllMonitor", R"({"state":1})"), {SetState("K01", 1), SetState("K06", 0)}},
      {"outputs 2", Report("ZentriqMsg_GetAllMonitor", R"({"state":2})"), {SetState("K01", 1), SetState("K06", 1)}},
      {"outputs 3", Report("ZentriqMsg_GetAllMonitor", R"({"state":3})"), {SetState("K01", 0), SetState("K06", 1)}},
      {"muted", Report("ZentriqMsg_Mute", R"({"mute":true})"), {SetState("K04", 1), SetState("K11", 1)}},
      {"unmuted, with a comment", Report("ZentriqMsg_Mute", R"({"mute":false})") + " // from the console",
       {SetState("K04", 0), SetState("K11", 0)}},
      {"black screen on", Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true,"blackscreenSwitching":false})"),
       {SetState("K09", 0), SetState("K13", 0)}},
      {"black screen switching",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":true})"),
       {SetState("K09", 1), SetState("K13", 1)}},
      {"black screen off",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":false})"),
       {SetState("K09", 2), SetState("K13", 2)}},
      {"pre-plan B in use",
       Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"plan-B","editingPrePlanId":"plan-A"})"),
       {SetState("K03", 0), SetState("K08", 1), SetState("K12", 0)}},
      {"no pre-plan in use", Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":""})"),
       {SetState("K03", 0), SetState("K08", 0), SetState("K12", 1)}},
      {"volume", Report("ZentriqMsg_Volume", R"({"volume":40})"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.report);
    long synced = S().SyncController();
    ASSERT_GE(synced, 0);
    std::vector<std::string> states;
    std::vector<std::string> all = S().Host().Messages();
    for (std::size_t i = hostMark; i < static_cast<std::size_t>(synced); ++i) {
      if (all[i].find(R"("event":"setState")") != std::string::npos) states.push_back(all[i]);
    }
    EXPECT_EQ(states, c.states);
  }
}

}  // namespace
}  // namespace zq::e2e
