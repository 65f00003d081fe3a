// The controller list of the global settings: which entries are used, which
// are left out and the line that says why.

#include "bridge/ControllerRoster.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ManagerHarness.h"
#include "tools/OfflineLinkEnv.h"

namespace zq {
namespace {

using json = nlohmann::json;

struct ListCase {
  const char* name;
  const char* settings;
  std::vector<std::string> ids;    // the entries used, in order
  std::vector<std::string> lines;  // the log lines, in order
};

class ControllerRosterParse : public ::testing::TestWithParam<ListCase> {};

TEST_P(ControllerRosterParse, UsesTheGoodEntriesAndNamesEachBadOneByPosition) {
  const ListCase& c = GetParam();
  std::vector<ControllerEntry> entries;
  std::vector<std::string> lines;
  bool present = ControllerRoster::Parse(json::parse(c.settings), ControllerLinkSettings(), &entries,
                                         [&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(present);
  std::vector<std::string> ids;
  for (const ControllerEntry& entry : entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, c.ids);
  EXPECT_EQ(lines, c.lines);
  for (const std::string& line : lines) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerRosterParse,
    ::testing::Values(
        ListCase{"Empty", R"({"controllers":[]})", {}, {}},
        ListCase{"BadIds",
                 R"({"controllers":[7,{"name":"x"},{"id":""},{"id":"default"},{"id":"*"},{"id":"a b"},
                    {"id":"abcdefghijklmnopqrstuvwxyz0123456"},{"id":"ok-1_A","password":"S3cret"},{"id":"ok-1_A"}]})",
                 {"ok-1_A"},
                 {"Controller list entry 1 ignored: not an object", "Controller list entry 2 ignored: no \"id\" text",
                  "Controller list entry 3 ignored: the id is not 1-32 letters, digits, '-' or '_'",
                  "Controller list entry 4 ignored: the id \"default\" is the default controller's",
                  "Controller list entry 5 ignored: the id is not 1-32 letters, digits, '-' or '_'",
                  "Controller list entry 6 ignored: the id is not 1-32 letters, digits, '-' or '_'",
                  "Controller list entry 7 ignored: the id is not 1-32 letters, digits, '-' or '_'",
                  "Controller list entry 9 ignored: the id is repeated"}},
        ListCase{"BadMembersKeepTheEntry",
                 R"({"controllers":[{"id":"a","name":"line\nbreak","port":0,"host":"ws://x","password":5}]})",
                 {"a"},
                 {"Controller setting \"name\" of Controller list entry 1 (\"a\") ignored: not a text of 1-32 characters",
                  "Controller setting \"host\" of Controller list entry 1 (\"a\") ignored: not a host name or IPv4 "
                  "address (no scheme, port, path or blanks; at most 100 characters)",
                  "Controller setting \"port\" of Controller list entry 1 (\"a\") ignored: not a whole number in 1-65535",
                  "Controller setting \"password\" of Controller list entry 1 (\"a\") ignored: not a text"}},
        ListCase{"MoreThanSixteen",
                 R"({"controllers":[{"id":"c1"},{"id":"c2"},{"id":"c3"},{"id":"c4"},{"id":"c5"},{"id":"c6"},
                    {"id":"c7"},{"id":"c8"},{"id":"c9"},{"id":"c10"},{"id":"c11"},{"id":"c12"},{"id":"c13"},
                    {"id":"c14"},{"id":"c15"},{"id":"c16"},{"id":"c17"}]})",
                 {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15", "c16"},
                 {"Controller list entry 17 ignored: more than 16 controllers"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ControllerRoster, EntriesLayTheirMembersOverTheBaseAndTakeTheirIdAsName) {
  ControllerLinkSettings base;
  base.username = "from-file";
  std::vector<ControllerEntry> entries;
  ASSERT_TRUE(ControllerRoster::Parse(
      json::parse(R"({"controllers":[{"id":"hall","host":"10.0.0.2","port":"1800"},{"id":"b","name":"大厅 B"}]})"),
      base, &entries, [](const std::string&) {}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "hall");
  EXPECT_FALSE(entries[0].named);
  EXPECT_EQ(entries[0].settings.host, "10.0.0.2");
  EXPECT_EQ(entries[0].settings.port, 1800);
  EXPECT_EQ(entries[0].settings.username, "from-file");
  EXPECT_EQ(entries[1].name, "大厅 B");
  EXPECT_TRUE(entries[1].named);
}

TEST(ControllerRoster, AMissingListChangesNothing) {
  std::vector<ControllerEntry> entries;
  EXPECT_FALSE(ControllerRoster::Parse(json::parse(R"({"controller":{}})"), ControllerLinkSettings(), &entries,
                                       [](const std::string&) { ADD_FAILURE(); }));
}

// A list that is not an array is ignored as a missing one is: the
// controllers in use stay; only the log line tells.
TEST(ControllerRoster, AListThatIsNotAnArrayChangesNothingAndIsLogged) {
  for (const char* settings : {R"({"controllers":{"id":"a"}})", R"({"controllers":"a"})", R"({"controllers":7})",
                               R"({"controllers":null})", R"({"controllers":true})"}) {
    SCOPED_TRACE(settings);
    std::vector<ControllerEntry> entries;
    std::vector<std::string> lines;
    EXPECT_FALSE(ControllerRoster::Parse(json::parse(settings), ControllerLinkSettings(), &entries,
                                         [&lines](const std::string& line) { lines.push_back(line); }));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Controller list ignored: \"controllers\" of the global settings is not an array"});
  }
}

TEST(ControllerRoster, TheDefaultIsCalledThisComputerOnLoopbackAndByItsHostElsewhere) {
  ControllerLinkSettings settings;
  bool named = true;
  EXPECT_EQ(ControllerRoster::DefaultName(json::object(), settings, "本机", &named), "本机");
  EXPECT_FALSE(named);
  settings.host = "media-1.local";
  EXPECT_EQ(ControllerRoster::DefaultName(json::object(), settings, "本机", &named), "media-1.local");
  EXPECT_EQ(ControllerRoster::DefaultName(json::parse(R"({"name":"Stage"})"), settings, "本机", &named), "Stage");
  EXPECT_TRUE(named);
}

// The list changed many times in a row, as a user typing would: the links end
// on the last list, the removed ones closed, and nothing is left behind
// (threads joined at stop; the sanitizer builds see leaks and races).
TEST(ControllerList, ManyChangesInARowEndOnTheLastList) {
  tools::StandInServer a, b;
  testing::ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  auto entry = [](const char* id, const tools::StandInServer& server) {
    return json{{"id", id}, {"host", "127.0.0.1"}, {"port", server.Port()}};
  };
  const std::vector<json> lists = {json::array({entry("a", a)}), json::array({entry("a", a), entry("b", b)}),
                                   json::array(), json::array({entry("b", b)})};
  for (int i = 0; i < 40; ++i) {
    json event = {{"event", "didReceiveGlobalSettings"},
                  {"payload", {{"settings", {{"controllers", lists[static_cast<std::size_t>(i) % lists.size()]}}}}}};
    h.host.SendText(event.dump());
  }
  // Each of those is answered by a log line; the barrier below must not take
  // one of theirs for its own.
  long at = -1;
  for (int i = 0; i < 40; ++i) {
    at = h.host.WaitForMessage(
        [](const std::string& t) { return testing::IsLog(t, "MyPlugin.cpp: Received global settings"); },
        static_cast<std::size_t>(at + 1));
    ASSERT_GE(at, 0);
  }
  h.HostEvent(json({{"event", "didReceiveGlobalSettings"},
                    {"payload", {{"settings", {{"controllers", json::array({entry("b", b)})}}}}}})
                  .dump());
  EXPECT_EQ(h.plugin.SnapshotForTest().controllerIds, (std::vector<std::string>{"default", "b"}));
  // The stand-ins keep only their latest connection in view, and a removed
  // session's late connection may open after the kept one's: ask the link.
  ControllerSession* kept = h.plugin.SessionForTest("b");
  ASSERT_NE(kept, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kept->Link().GetReadyState() != MiniWebSocket::Open && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kept->Link().GetReadyState(), MiniWebSocket::Open);
  // "a" was last removed: its connection closes and stays closed.
  while (a.Connected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(a.Connected());
}

TEST(ControllerList, LinksGivenAnEnvironmentThatReachesNothingConnectNowhereWhateverTheListNames) {
  // How the host-message fuzzer runs the plugin: every host a list names,
  // loopback or not, goes to the environment and never to the system.
  tools::StandInServer listed;
  tools::OfflineLinkEnv offline;  // outlives the plugin's links
  testing::ManagerHarness h(/*withController=*/false, /*setLogTarget=*/true, &offline);
  ASSERT_TRUE(h.registered);
  const json list = json::array({{{"id", "hall-b"}, {"host", "127.0.0.1"}, {"port", listed.Port()}},
                                 {{"id", "far"}, {"host", "126.0.0.4"}},
                                 {{"id", "named"}, {"host", "media-server"}, {"port", 1800}}});
  h.HostEvent(json({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", {{"controllers", list}}}}}}).dump());
  EXPECT_EQ(h.plugin.SnapshotForTest().controllerIds, (std::vector<std::string>{"default", "hall-b", "far", "named"}));
  const std::set<std::string> wanted = {"127.0.0.1:1", "127.0.0.1:" + std::to_string(listed.Port()), "126.0.0.4:1702",
                                        "media-server:1800"};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (offline.Asked() != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(offline.Asked(), wanted);
  EXPECT_EQ(listed.ConnectionsOpened(), 0);
}

}  // namespace
}  // namespace zq
