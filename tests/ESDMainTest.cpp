/*
 * Takes the program's start-up apart without connecting to a host. Arguments are parsed into a
 * CommandLine, which CheckCommandLine then accepts or answers with a problem text, and ESDMain
 * turns a refusal into exit code 1. The info argument is JSON from which the interface language is
 * read, and that language is then mapped to the file to load.
 */
#include "StreamDeckSDK/ESDMain.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "StreamDeckSDK/HostLanguage.h"
#include "example/MyPlugin.h"

namespace zq {
namespace {

// One row holds the arguments, the fields expected after parsing and the verdict on them. Parsing
// never fails by itself, so the fields are compared for refused rows as well.
struct CommandLineCase {
  const char* name;
  std::vector<const char*> args;  // without the program path
  int32_t port;
  const char* pluginUUID;
  const char* registerEvent;
  const char* info;
  const char* problem;  // empty when accepted
};

// The port is read as leading white space, sign and digits, and the rest is ignored: "28196abc"
// gives 28196 and "abc" gives 0. Numbers beyond 32 bits stop at the nearest limit, so 99999999999
// becomes INT32_MAX. Only 0 is refused as a port here; -12 passes the check. An unknown name such
// as "-Port" leaves the field at its default, and a repeated name takes the later value.
const CommandLineCase kCommandLineCases[] = {
    {"usual order", {"-port", "28196", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     28196, "U", "R", "{}", ""},
    {"any order", {"-info", "{}", "-port", "28196", "-registerEvent", "R", "-pluginUUID", "U"},
     28196, "U", "R", "{}", ""},
    {"capital P is unknown", {"-Port", "28196", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     0, "U", "R", "{}", "Invalid port number"},
    {"trailing letters ignored", {"-port", "28196abc", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     28196, "U", "R", "{}", ""},
    {"letters only", {"-port", "abc", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     0, "U", "R", "{}", "Invalid port number"},
    {"zero port", {"-port", "0", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     0, "U", "R", "{}", "Invalid port number"},
    {"white space and sign", {"-port", "  -12", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     -12, "U", "R", "{}", ""},
    {"above the range saturates", {"-port", "99999999999", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     INT32_MAX, "U", "R", "{}", ""},
    {"below the range saturates", {"-port", "-99999999999", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"},
     INT32_MIN, "U", "R", "{}", ""},
    {"later pair wins, info missing", {"-port", "1", "-pluginUUID", "U", "-registerEvent", "R", "-port", "2"},
     2, "U", "R", "", "Invalid info"},
    {"unknown name leaves uuid empty", {"-port", "1", "-uuid", "U", "-registerEvent", "R", "-info", "{}"},
     1, "", "R", "{}", "Invalid plugin UUID"},
    {"empty register event", {"-port", "1", "-pluginUUID", "U", "-registerEvent", "", "-info", "{}"},
     1, "U", "", "{}", "Invalid registerEvent"},
    {"value may start with a minus", {"-port", "1", "-pluginUUID", "-U", "-registerEvent", "-R", "-info", "-I"},
     1, "-U", "-R", "-I", ""},
};

TEST(ESDMain, CommandLineTable) {
  for (const CommandLineCase& c : kCommandLineCases) {
    // The parser expects the program path in the first place, as main receives it, so the rows can
    // leave it out.
    std::vector<const char*> argv{"plugin.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.port, c.port) << c.name;
    EXPECT_EQ(parsed.pluginUUID, c.pluginUUID) << c.name;
    EXPECT_EQ(parsed.registerEvent, c.registerEvent) << c.name;
    EXPECT_EQ(parsed.info, c.info) << c.name;
    EXPECT_EQ(CheckCommandLine(parsed), c.problem) << c.name;
  }
}

// A complete call has nine arguments: the program path and four name and value pairs. Eight and
// ten fail on the count alone, while the nine with port 0 get past it and fail on the port value.
TEST(ESDMain, RejectedCommandLinesExitWithOneBeforeAnyConnection) {
  MyPlugin plugin;
  const char* eight[] = {"p", "-port", "1", "-pluginUUID", "U", "-registerEvent", "R", "-info"};
  const char* ten[] = {"p", "-port", "1", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}", "x"};
  const char* zeroPort[] = {"p", "-port", "0", "-pluginUUID", "U", "-registerEvent", "R", "-info", "{}"};
  EXPECT_EQ(ESDMain(8, eight, &plugin), 1);
  EXPECT_EQ(ESDMain(10, ten, &plugin), 1);
  EXPECT_EQ(ESDMain(9, zeroPort, &plugin), 1);
  // No manager was made: the plugin never learnt one.
  EXPECT_EQ(plugin.ConnectionManager, nullptr);
}

// LanguageFromInfo returns the language string as the host wrote it and falls back to "en" when
// the JSON does not parse, has trailing text or holds no string there. ClosestHostLanguage then
// picks the file: "zh-TW" becomes "zh_TW", while "pt_BR" has no match and ends at "en".
TEST(ESDMain, LanguageFromInfo) {
  struct {
    const char* info;
    const char* language;
    // The language file start-up loads for it.
    const char* file;
  } cases[] = {
      {"{}", "en", "en"},
      {"not json", "en", "en"},
      {R"({"application":{"language":"de"}})", "de", "de"},
      {R"({"application":{"language":""}})", "", "en"},
      {R"({"application":{"language":5}})", "en", "en"},
      {R"({"application":"de"})", "en", "en"},
      {"{\"application\":{\"language\":\"\xff\"}}", "en", "en"},  // not UTF-8
      {R"({"application":{"language":"zh_CN"}} trailing)", "en", "en"},
      {R"({"application":{"language":null}})", "en", "en"},
      {R"({"application":{"language":"zh-TW"},"devices":[]})", "zh-TW", "zh_TW"},
      {R"({"application":{"language":"pt_BR"}})", "pt_BR", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageFromInfo(c.info), c.language) << c.info;
    EXPECT_EQ(ClosestHostLanguage(LanguageFromInfo(c.info)), c.file) << c.info;
  }
}

}  // namespace
}  // namespace zq
