/*
 * Drives a ControllerEndpoint with host payloads and checks which controller settings end up in
 * use. Recorder hands the endpoint two callbacks, so its switches and log lines land in vectors
 * that the tests compare. Settings from the host are laid over those from the file, and a switch
 * is expected only when the merged result differs from the one in use. The last test covers the
 * number passed beside a payload, which decides whether a link status in hand belongs to the
 * present values.
 */
#include "bridge/ControllerEndpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

using json = nlohmann::json;

// Also embedded in the unusable values below, so a log line that echoed a value would fail the
// exact comparison.
const char kPassword[] = "s3cret-Pa55";

// An endpoint whose switches and log lines are recorded.
struct Recorder {
  // The URL is derived from the same base settings, so both starting values agree. The callbacks
  // capture this, so a copied or moved Recorder would go on writing into the old one.
  explicit Recorder(ControllerLinkSettings base = ControllerLinkSettings(), std::vector<IgnoredSetting> fileIgnored = {})
      : endpoint(
            base, ControllerUrl(base), std::move(fileIgnored),
            [this](const std::string& url, const ControllerLinkSettings& s) { switches.push_back({url, s}); },
            [this](const std::string& line) { lines.push_back(line); }) {}

  bool Receive(const json& controller) {
    return endpoint.OnGlobalSettings({{"settings", {{"controller", controller}}}}, 0);
  }

  struct Switch {
    std::string url;
    ControllerLinkSettings settings;
  };
  // Both vectors stand before endpoint because members are built in this order and destroyed in
  // reverse, so the callbacks find live vectors for as long as the endpoint exists.
  std::vector<Switch> switches;
  std::vector<std::string> lines;
  ControllerEndpoint endpoint;
};

TEST(ControllerEndpoint, AsksForTheGlobalSettingsAndReportsTheFileOnce) {
  Recorder r(ControllerLinkSettings(), {{"port", "not a whole number in 1-65535"}});
  // The JSON library keeps object members sorted by key, which is why "context" comes before
  // "event" in the text.
  EXPECT_EQ(r.endpoint.GlobalSettingsRequest("PLUGIN-7").dump(), R"({"context":"PLUGIN-7","event":"getGlobalSettings"})");
  EXPECT_EQ(r.lines, std::vector<std::string>{
                         "Controller setting \"port\" of zentriq-link.json ignored: not a whole number in 1-65535"});
  r.endpoint.GlobalSettingsRequest("PLUGIN-7");  // a second registration logs nothing new
  EXPECT_EQ(r.lines.size(), 1u);
}

// The steps share one endpoint and each starts from the values the previous one left in use, so
// their order matters.
TEST(ControllerEndpoint, SwitchesOnlyWhenTheEffectiveValuesChange) {
  ControllerLinkSettings file;
  file.username = "from-file";
  file.port = 1800;
  Recorder r(file);
  struct Step {
    const char* name;
    json payload;
    std::string url;       // empty: no switch
    std::string username;  // of the switch
  };
  // A payload replaces the previous one instead of adding to it, so later steps repeat the host to
  // keep it. A rejected port such as 99999 leaves the file's 1800 in force, and the text "1800"
  // equals the number.
  const Step steps[] = {
      {"no settings", json::object(), "", ""},
      {"settings without controller", {{"settings", {{"other", 1}}}}, "", ""},
      {"settings not an object", {{"settings", "x"}}, "", ""},
      {"empty controller: the file's values, already in use", {{"settings", {{"controller", json::object()}}}}, "", ""},
      {"new host", {{"settings", {{"controller", {{"host", "10.0.0.5"}}}}}}, "ws://10.0.0.5:1800", "from-file"},
      {"same host again", {{"settings", {{"controller", {{"host", "10.0.0.5"}}}}}}, "", ""},
      {"same host, port as text", {{"settings", {{"controller", {{"host", "10.0.0.5"}, {"port", "1800"}}}}}}, "", ""},
      {"new password only",
       {{"settings", {{"controller", {{"host", "10.0.0.5"}, {"password", kPassword}}}}}},
       "ws://10.0.0.5:1800",
       "from-file"},
      {"other members of the global settings do not count",
       {{"settings", {{"controller", {{"host", "10.0.0.5"}, {"password", kPassword}}}, {"theme", "dark"}}}}, "", ""},
      {"a bad port keeps the one underneath",
       {{"settings", {{"controller", {{"host", "10.0.0.5"}, {"password", kPassword}, {"port", 99999}}}}}}, "", ""},
      {"members gone: back to the file's values", {{"settings", {{"controller", json::object()}}}},
       "ws://127.0.0.1:1800", "from-file"},
      {"user and port", {{"settings", {{"controller", {{"username", "op"}, {"port", 1702}}}}}}, "ws://127.0.0.1:1702",
       "op"},
  };
  for (const Step& step : steps) {
    std::size_t before = r.switches.size();
    bool switched = r.endpoint.OnGlobalSettings(step.payload, 0);
    EXPECT_EQ(switched, !step.url.empty()) << step.name;
    // Fatal on a mismatch, because the checks below read back() and that needs at least one
    // switch.
    ASSERT_EQ(r.switches.size(), before + (step.url.empty() ? 0 : 1)) << step.name;
    if (step.url.empty()) continue;
    EXPECT_EQ(r.switches.back().url, step.url) << step.name;
    EXPECT_EQ(r.switches.back().settings.username, step.username) << step.name;
    EXPECT_EQ(r.endpoint.UrlInUse(), step.url) << step.name;
    EXPECT_TRUE(r.endpoint.SettingsInUse() == r.switches.back().settings) << step.name;
  }
  // The second switch came from the password step. Its URL equals that of the first, so only the
  // password shows what changed.
  EXPECT_EQ(r.switches[1].settings.password, kPassword);
}

TEST(ControllerEndpoint, EachUnusableMemberGetsOneLineWithoutItsValue) {
  Recorder r;
  const std::string bad = "v4lue-" + std::string(kPassword);
  struct Case {
    const char* name;
    json controller;
    std::vector<std::string> lines;
  };
  // A payload with two bad members gives two lines, host before port. The host of 101 letters is
  // one over the limit.
  const Case cases[] = {
      {"controller not an object", bad,
       {"Controller settings ignored: \"controller\" of the global settings is not an object"}},
      {"password of the wrong type", {{"password", json::array({bad})}},
       {"Controller setting \"password\" of the global settings ignored: not a text"}},
      {"host with a scheme and port out of range", {{"host", "ws://" + bad}, {"port", 70000}},
       {"Controller setting \"host\" of the global settings ignored: not a host name or IPv4 address (no scheme, port, "
        "path or blanks; at most 100 characters)",
        "Controller setting \"port\" of the global settings ignored: not a whole number in 1-65535"}},
      {"host too long", {{"host", std::string(101, 'h')}},
       {"Controller setting \"host\" of the global settings ignored: not a host name or IPv4 address (no scheme, port, "
        "path or blanks; at most 100 characters)"}},
      {"port of letters", {{"port", bad}},
       {"Controller setting \"port\" of the global settings ignored: not a whole number in 1-65535"}},
  };
  for (const Case& c : cases) {
    r.lines.clear();
    EXPECT_FALSE(r.Receive(c.controller)) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
  EXPECT_TRUE(r.switches.empty());

  // The switch line names the address and the user, not the password.
  r.lines.clear();
  // The payload names no port, so the 1702 in the line comes from the default settings.
  ASSERT_TRUE(r.Receive({{"host", "media-server"}, {"username", "op"}, {"password", kPassword}}));
  EXPECT_EQ(r.lines, std::vector<std::string>{"Controller link switching to ws://media-server:1702 as user \"op\""});
}

// The second argument is compared with the one noted at the last switch: after a switch at 5, a
// query at 5 is refused and one at 6 is granted. The unchanged settings arriving at 9 must not
// move that mark, or the final query at 9 would be refused.
TEST(ControllerEndpoint, PageGetsTheStatusOnlyWhenItBelongsToTheValuesInUse) {
  Recorder r;
  const json request = {{"controllerLink", "report"}};
  EXPECT_TRUE(r.endpoint.WantsLinkStatus(request, 1)) << "the start-up attempt has reported";
  EXPECT_FALSE(r.endpoint.WantsLinkStatus({{"controllerLink", "other"}}, 1));
  EXPECT_FALSE(r.endpoint.WantsLinkStatus(json::object(), 1));
  EXPECT_FALSE(r.endpoint.WantsLinkStatus("report", 1));

  ASSERT_TRUE(r.endpoint.OnGlobalSettings({{"settings", {{"controller", {{"port", 1800}}}}}}, 5));
  EXPECT_FALSE(r.endpoint.WantsLinkStatus(request, 5)) << "no attempt with the new values yet";
  EXPECT_TRUE(r.endpoint.WantsLinkStatus(request, 6));
  // Unchanged values: the status in hand stays valid.
  EXPECT_FALSE(r.endpoint.OnGlobalSettings({{"settings", {{"controller", {{"port", 1800}}}}}}, 9));
  EXPECT_TRUE(r.endpoint.WantsLinkStatus(request, 9));
}

}  // namespace
}  // namespace zq
