/*
 * Checks that the hand-built host messages match, byte for byte, what the JSON library writes for
 * the same fields. Each test builds the message as a JSON object, dumps it with DumpCompact and
 * compares that text with the builder's, so key order, escaping and the handling of invalid UTF-8
 * all count.
 */
#include "StreamDeckSDK/HostMessages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {
namespace {

// The bytes the JSON library writes for the same message.
std::string LibrarySetState(const std::string& context, int32_t state) {
  // nlohmann::json sorts its keys, so the order of these assignments doesn't matter: state 0 for
  // "B" gives {"context":"B","event":"setState","payload":{"state":0}}.
  nlohmann::json message;
  message["event"] = "setState";
  message["context"] = context;
  message["payload"]["state"] = state;
  return DumpCompact(message);
}

TEST(HostMessages, SetStateHasTheLibrarysBytesForEveryKindOfContext) {
  const struct {
    const char* name;
    std::string context;
    int32_t state;
  } cases[] = {
      {"plain hex context", "A1B2C3D4E5F60718293A4B5C6D7E8F90", 0},
      {"empty context", "", 1},
      {"quote and backslash", "a\"b\\c", 2},
      {"control characters", "tab\there\nnl\x01\x1f", 1},
      {"delete character", "x\x7fy", 0},
      {"two-byte and three-byte UTF-8", "caf\xc3\xa9 \xe6\x92\xad", 1},
      {"invalid UTF-8 is replaced", "bad\xff\xfe", 0},
      {"truncated UTF-8 sequence", "cut\xe6\x92", 1},
      {"negative state", "ctx", -7},
      {"largest state", "ctx", 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostmessages::SetState(c.context, c.state), LibrarySetState(c.context, c.state)) << c.name;
  }
}

// A message to a settings page built around its payload's text (a media
// library written once for every page) has the library's bytes too.
TEST(HostMessages, ToPropertyInspectorHasTheLibrarysBytes) {
  // Both sides use this parsed value's dump, so the literal's own key order and spacing don't
  // affect the comparison.
  const json payload = json::parse(R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","MediaLibs":[{"name":"大厅 \"A\""}]})");
  for (const std::string& context : {std::string("A1B2C3"), std::string("a\"b\\c\x01"), std::string("bad\xff")}) {
    json message;
    message["event"] = "sendToPropertyInspector";
    message["context"] = context;
    message["action"] = "net.quorvel.zentriq.playpreplan.sdplugin";
    message["payload"] = payload;
    // The payload goes in as finished JSON text, to be embedded as it is; quoting it again would
    // break the match.
    EXPECT_EQ(hostmessages::ToPropertyInspector("net.quorvel.zentriq.playpreplan.sdplugin", context, DumpCompact(payload)),
              DumpCompact(message));
  }
}

}  // namespace
}  // namespace zq
