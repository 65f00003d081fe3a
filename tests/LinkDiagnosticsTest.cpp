/*
 * Checks how link events turn into news, chatter, a report and a reason message. Each test feeds
 * one LinkDiagnostics object AttemptFailed, Connected and Lost calls with made-up times, so no
 * test waits or depends on the clock. The returned News value says whether an event is worth
 * telling, and the events list in the report leaves chatter out. The times rise from call to call,
 * since how long a connection lasted decides between news and chatter.
 */
#include "bridge/LinkDiagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zq {
namespace {

using Clock = LinkDiagnostics::Clock;
using json = nlohmann::json;

const Clock::time_point kT0{std::chrono::milliseconds(1797502530123)};  // 2026-12-17T10:15:30.123Z
Clock::time_point At(int seconds) { return kT0 + std::chrono::seconds(seconds); }

// The repeated refusal at 2 s is chatter: it adds no event but still counts, giving three attempts
// and two failed events. The offline time stays that of the first failure, while lastFailure moves
// to the newest one.
TEST(LinkDiagnostics, KeepsEachControllersStatusAttemptsAndLastFailure) {
  LinkDiagnostics diagnostics;
  using News = LinkDiagnostics::News;
  EXPECT_EQ(diagnostics.AttemptFailed("hall-b", {LinkReason::kRefused, 0}, At(0)), News::kNews);
  EXPECT_EQ(diagnostics.AttemptFailed("hall-b", {LinkReason::kRefused, 0}, At(2)), News::kChatter)
      << "the same again is chatter";
  EXPECT_EQ(diagnostics.AttemptFailed("hall-b", {LinkReason::kRejected, 403}, At(4)), News::kNews);
  diagnostics.Connected("default", At(5));
  // The caller supplies the controllers' names and addresses, and the report joins each to its
  // recorded state by id.
  const json report = diagnostics.Report({{"default", "This computer", "127.0.0.1:1702"}, {"hall-b", "Hall B", "10.0.0.2:1702"}},
                                         "1.0.0.0", "/logs/zentriq-plugin.log", {"a line"});
  const json expected = json::parse(R"({"diagnostics":{
    "version":"1.0.0.0","logFile":"/logs/zentriq-plugin.log","log":["a line"],
    "controllers":[
      {"id":"default","name":"This computer","address":"127.0.0.1:1702","status":"connected",
       "since":"2026-12-17T10:15:35.123Z","attempts":0,"lastFailure":null},
      {"id":"hall-b","name":"Hall B","address":"10.0.0.2:1702","status":"offline",
       "since":"2026-12-17T10:15:30.123Z","attempts":3,
       "lastFailure":{"reason":"rejected","detail":"403","at":"2026-12-17T10:15:34.123Z"}}],
    "events":[
      {"at":"2026-12-17T10:15:30.123Z","controller":"hall-b","event":"failed","reason":"refused","detail":""},
      {"at":"2026-12-17T10:15:34.123Z","controller":"hall-b","event":"failed","reason":"rejected","detail":"403"},
      {"at":"2026-12-17T10:15:35.123Z","controller":"default","event":"connected","reason":"","detail":""}]}})");
  EXPECT_EQ(report, expected);
}

TEST(LinkDiagnostics, TheReasonGoesBesideTheStatusOnlyWhileDown) {
  LinkDiagnostics diagnostics;
  EXPECT_TRUE(diagnostics.ReasonMessage("default").is_null()) << "nothing known yet";
  diagnostics.Connected("default", At(0));
  diagnostics.Lost("default", {LinkReason::kClosed, 1001}, At(1));
  EXPECT_EQ(diagnostics.ReasonMessage("default"),
            json::parse(R"({"linkReason":{"controller":"default","reason":"closed","detail":"1001",
                                          "at":"2026-12-17T10:15:31.123Z"}})"));
  diagnostics.Connected("default", At(2));
  EXPECT_TRUE(diagnostics.ReasonMessage("default").is_null());
  // The code is shown only when it is not 0: ReasonText then adds it in parentheses, and the JSON
  // detail is otherwise empty.
  EXPECT_EQ(LinkDiagnostics::ReasonText({LinkReason::kSilent, 0}), "silent");
  EXPECT_EQ(LinkDiagnostics::ReasonText({LinkReason::kClosed, 0}), "closed");
  EXPECT_EQ(LinkDiagnostics::ReasonText({LinkReason::kEndsEveryConnection, 1008}), "endsEvery (1008)");
  EXPECT_EQ(LinkDiagnostics::ReasonText({LinkReason::kTooLarge, 0}), "tooLarge");
  diagnostics.Lost("default", {LinkReason::kTooLarge, 0}, At(3));
  EXPECT_EQ(diagnostics.ReasonMessage("default"),
            json::parse(R"({"linkReason":{"controller":"default","reason":"tooLarge","detail":"",
                                          "at":"2026-12-17T10:15:33.123Z"}})"));
}

// Five connections open 100 ms apart and last 10 ms each. The first five calls are news, the loss
// of the third connection is flapping, and the four calls after it are chatter, which leaves 5 + 1
// = 6 events.
TEST(LinkDiagnostics, AControllerThatEndsEveryConnectionAtOnceBecomesChatterUntilOneLasts) {
  using News = LinkDiagnostics::News;
  LinkDiagnostics diagnostics;
  const LinkFailure closed{LinkReason::kClosed, 4001};
  const Clock::time_point start = At(0);
  std::vector<News> news;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point opened = start + std::chrono::milliseconds(100 * i);
    news.push_back(diagnostics.Connected("bye", opened));
    news.push_back(diagnostics.Lost("bye", closed, opened + std::chrono::milliseconds(10)));
  }
  EXPECT_EQ(news, (std::vector<News>{News::kNews, News::kNews, News::kNews, News::kNews, News::kNews,
                                     News::kFlapping, News::kChatter, News::kChatter, News::kChatter,
                                     News::kChatter}));
  EXPECT_EQ(diagnostics.Report({}, "", "", {})["diagnostics"]["events"].size(), 6u) << "chatter is no event";
  // One that lasts ends the flapping.
  EXPECT_EQ(diagnostics.Connected("bye", At(10)), News::kChatter);
  // This connection lasted from 10 s to 20 s, so its loss counts as news again, and so does the
  // next connect.
  EXPECT_EQ(diagnostics.Lost("bye", closed, At(20)), News::kNews);
  EXPECT_EQ(diagnostics.Connected("bye", At(21)), News::kNews);
}

TEST(LinkDiagnostics, KeepsTheLatestTwentyEventsAndForgetsARemovedController) {
  LinkDiagnostics diagnostics;
  for (int i = 0; i < 30; ++i) {
    diagnostics.Connected("hall-c", At(5 * i));
    diagnostics.Lost("hall-c", {LinkReason::kReset, 0}, At(5 * i + 3));
  }
  json events = diagnostics.Report({}, "", "", {})["diagnostics"]["events"];
  ASSERT_EQ(events.size(), LinkDiagnostics::kMaxEvents);
  // The last loss is at 5 * 29 + 3 = 148 s, which is 2 min 28 s after kT0. Finding it at the back
  // shows that the oldest events are the ones dropped.
  EXPECT_EQ(events.back()["at"], "2026-12-17T10:17:58.123Z");
  diagnostics.Forget("hall-c");
  EXPECT_EQ(diagnostics.Find("hall-c"), nullptr);
  // Forget drops the controller's state but keeps its past events in the list.
  EXPECT_EQ(diagnostics.Report({}, "", "", {})["diagnostics"]["events"].size(), LinkDiagnostics::kMaxEvents);
}

}  // namespace
}  // namespace zq
