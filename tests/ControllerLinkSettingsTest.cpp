#include "controller/ControllerLinkSettings.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(ControllerLinkSettings, DefaultsShareOneWord) {
  ControllerLinkSettings s;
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
  for (const auto& c : cases) {
    ControllerLinkSettings s = ParseControllerLinkSettings(c.text);
    EXPECT_EQ(s.username, c.expected.username) << c.name;
    EXPECT_EQ(s.password, c.expected.password) << c.name;
    EXPECT_EQ(s.ip, c.expected.ip) << c.name;
    EXPECT_EQ(s.deviceid, c.expected.deviceid) << c.name;
    EXPECT_EQ(s.origin, c.expected.origin) << c.name;
  }
  EXPECT_EQ(LoadControllerLinkSettings("no-such-dir/zentriq-link.json").password, defaults.password);
}

}  // namespace
}  // namespace zq
