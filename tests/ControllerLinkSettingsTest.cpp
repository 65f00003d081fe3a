/*
 * Checks how the link's settings come about: built-in defaults, a JSON text read over them, and a
 * JSON layer merged onto settings that already hold values. The rules for a host and a port are
 * tested alone, then again through the merge, where a value that breaks them must leave the old
 * one in place and be reported by member name. Most tests run a table of cases through one
 * function and put the case into the failure message. The last test joins the pieces into the
 * address the link connects to.
 */
#include "controller/ControllerLinkSettings.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(ControllerLinkSettings, DefaultsShareOneWord) {
  ControllerLinkSettings s;
  // Only the length and the equality of the three members are checked, so another shared word of
  // ten characters would pass too.
  EXPECT_EQ(s.username.size(), 10u);
  EXPECT_EQ(s.password, s.username);
  EXPECT_EQ(s.origin, s.username);
  EXPECT_EQ(s.ip, "127.0.0.1");
  EXPECT_EQ(s.deviceid.size(), 6u);
}

TEST(ControllerLinkSettings, FileOverridesStringMembersOnly) {
  ControllerLinkSettings defaults;
  struct {
    const char* name;
    const char* text;
    // Braced values follow the member order username, password, ip, deviceid, origin, host, port.
    // The rows here stop at origin, and the loop does not compare the last two.
    ControllerLinkSettings expected;
  } cases[] = {
      {"all five", R"({"username":"u","password":"p","ip":"1.2.3.4","deviceid":"654321","origin":""})",
       {"u", "p", "1.2.3.4", "654321", ""}},
      {"one member", R"({"password":"secret"})",
       {defaults.username, "secret", defaults.ip, defaults.deviceid, defaults.origin}},
      {"wrong types ignored", R"({"password":5,"ip":null,"origin":["x"]})", defaults},
      {"malformed", R"({"password":"secret")", defaults},
      {"not an object", R"(["secret"])", defaults},
      {"empty", "", defaults},
  };
  // One syntax error discards the whole text: the malformed row has a readable password before its
  // missing brace, yet the defaults are expected. An empty origin, in contrast, is a value and
  // replaces the default.
  for (const auto& c : cases) {
    ControllerLinkSettings s = ParseControllerLinkSettings(c.text);
    EXPECT_EQ(s.username, c.expected.username) << c.name;
    EXPECT_EQ(s.password, c.expected.password) << c.name;
    EXPECT_EQ(s.ip, c.expected.ip) << c.name;
    EXPECT_EQ(s.deviceid, c.expected.deviceid) << c.name;
    EXPECT_EQ(s.origin, c.expected.origin) << c.name;
  }
  // A file that cannot be opened gives the defaults.
  EXPECT_EQ(LoadControllerLinkSettings("no-such-dir/zentriq-link.json").password, defaults.password);
}

TEST(ControllerLinkSettings, HostIsANameOrDottedIpv4WithoutSchemePortOrPath) {
  struct {
    // A std::string carries its own length, so the row with a zero byte reaches the check whole; a
    // plain C string would end at "med", an acceptable name.
    std::string host;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"10.0.5.20", true},
      {"media-server", true},
      {"Media-Server.show.local", true},
      {"a", true},
      {"x1.example", true},
      {std::string(100, 'a').substr(0, 63) + "." + std::string(36, 'b'), true},  // 100 characters
      {std::string(63, 'a') + "." + std::string(37, 'b'), false},               // 101 characters
      {std::string(64, 'a'), false},                                            // label too long
      {"", false},
      {"media server", false},
      {" media", false},
      {"ws://media", false},
      {"media/path", false},
      {"media:1702", false},
      {"10.0.0.5:1702", false},
      {"[::1]", false},
      {"::1", false},
      {"media..local", false},
      {".media", false},
      {"media.", false},
      {"-media", false},
      {"media-", false},
      {"me_dia", false},
      {"10.0.5", false},
      {"256.1.1.1", false},
      {"1.2.3.4.5", false},
      {"1234", false},
      {"10.0.0.1a", true},  // a name, not an address
      {std::string("med\0ia", 7), false},
      {"médias", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidControllerHost(c.host), c.valid) << '"' << c.host << '"';
}

TEST(ControllerLinkSettings, PortIsAWholeNumberOrDecimalTextInRange) {
  using json = nlohmann::json;
  struct {
    // Kept as JSON because the type decides too: 1702 and "1702" style text are accepted, but
    // 1702.0 is refused although it is whole.
    json value;
    int32_t port;  // 0: refused
  } cases[] = {
      {1702, 1702},       {1, 1},          {65535, 65535},   {"8080", 8080}, {"01702", 1702},
      {0, 0},             {65536, 0},      {-1702, 0},       {1702.0, 0},    {1702.5, 0},
      {"", 0},            {"17o2", 0},     {" 1702", 0},     {"1702 ", 0},   {"+1702", 0},
      {"-1", 0},          {"65536", 0},    {"000001702", 0}, {true, 0},      {nullptr, 0},
      {json::array({1702}), 0},            {json::object({{"port", 1702}}), 0},
      {json(static_cast<uint64_t>(1) << 40), 0},
  };
  for (const auto& c : cases) {
    // No row expects -7, so finding it afterwards proves that a refused value left the output
    // untouched.
    int32_t port = -7;
    bool ok = ParseControllerPort(c.value, &port);
    EXPECT_EQ(ok, c.port != 0) << c.value.dump();
    EXPECT_EQ(port, c.port != 0 ? c.port : -7) << c.value.dump();
  }
}

TEST(ControllerLinkSettings, LayerReplacesUsableMembersAndNamesTheRest) {
  using json = nlohmann::json;
  ControllerLinkSettings base;
  // Host and username differ from the defaults, so a merge that fell back to defaults instead of
  // keeping the base would fail.
  base.host = "file-host";
  base.username = "from-file";
  struct {
    const char* name;
    json layer;
    ControllerLinkSettings expected;
    // Order counts in the comparison. JSON objects here sort their keys, so the expected host,
    // port, username order is the merge's own, not the layer's.
    std::vector<std::string> ignored;
  } cases[] = {
      {"empty", json::object(), base, {}},
      {"all members",
       {{"host", "10.0.0.5"}, {"port", "1800"}, {"username", "op"}, {"password", "pw"}, {"ip", "10.0.0.9"},
        {"deviceid", "200002"}, {"origin", ""}},
       {"op", "pw", "10.0.0.9", "200002", "", "10.0.0.5", 1800},
       {}},
      {"unknown members are not looked at", {{"hostname", 5}, {"other", "x"}}, base, {}},
      {"wrong types",
       {{"host", 5}, {"port", true}, {"username", nullptr}, {"password", 12}, {"ip", json::array()},
        {"deviceid", json::object()}, {"origin", 1}},
       base,
       {"host", "port", "username", "password", "ip", "deviceid", "origin"}},
      {"unusable values next to usable ones",
       {{"host", "ws://10.0.0.5"}, {"port", 0}, {"username", "op"}, {"origin", std::string(200, 'o')}},
       {"op", base.password, base.ip, base.deviceid, base.origin, base.host, base.port},
       {"host", "port", "origin"}},
      {"origin of 199 characters", {{"origin", std::string(199, 'o')}},
       {base.username, base.password, base.ip, base.deviceid, std::string(199, 'o'), base.host, base.port},
       {}},
      {"not an object", json::array({"host"}), base, {}},
  };
  for (const auto& c : cases) {
    // The merge writes in place, so each case needs a fresh copy.
    ControllerLinkSettings s = base;
    std::vector<IgnoredSetting> ignored;
    MergeControllerLinkSettings(c.layer, &s, &ignored);
    EXPECT_TRUE(s == c.expected) << c.name;
    std::vector<std::string> names;
    for (const IgnoredSetting& i : ignored) {
      names.push_back(i.member);
      EXPECT_FALSE(i.reason.empty()) << c.name;
    }
    EXPECT_EQ(names, c.ignored) << c.name;
  }
}

TEST(ControllerLinkSettings, FileCarriesHostAndPortAndUrlStaysUnderTheSocketLimit) {
  ControllerLinkSettings defaults;
  EXPECT_EQ(ControllerUrl(defaults), "ws://127.0.0.1:1702");
  std::vector<IgnoredSetting> ignored;
  ControllerLinkSettings s = ParseControllerLinkSettings(R"({"host":"media-server","port":9000,"ip":7})", &ignored);
  EXPECT_EQ(ControllerUrl(s), "ws://media-server:9000");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].member, "ip");

  // Emptied so that the single entry below can only come from this parse. Text that is not JSON
  // has no member to blame and is reported as "(file)".
  ignored.clear();
  ParseControllerLinkSettings("not json", &ignored);
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].member, "(file)");

  // The longest host and port there are.
  s.host = std::string(63, 'h') + "." + std::string(36, 'h');
  // The URL is then 5 + 100 + 1 + 5 = 111 characters: scheme, host, colon and port.
  s.port = 65535;
  ASSERT_TRUE(IsValidControllerHost(s.host));
  EXPECT_LT(ControllerUrl(s).size(), 128u);
}

}  // namespace
}  // namespace zq
