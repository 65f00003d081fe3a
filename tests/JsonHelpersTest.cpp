/*
 * Pins down the JSON helpers with fixed inputs and expected results: member lookups that fall back
 * when the type is wrong, integer parsing, compact output, and a text scan that limits nesting
 * depth. The tests share no state and can run in any order. The two depth tests build their inputs
 * with one bracket generator, and the last also has the JSON library parse each text, so the scan
 * is tried on valid documents.
 */
#include "StreamDeckSDK/JsonHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace zq {
namespace {

TEST(JsonHelpers, MembersOfOtherTypesGiveTheDefault) {
  json value = json::parse(R"({"s":"text","i":-7,"u":4294967295,"f":35.0,"b":true,"o":{"k":1},"a":[1],"n":null})");
  // Starts as a string, so a failed lookup that still wrote to its output would show: the array
  // under "a" is no object and must leave this value alone.
  json out = "unchanged";
  EXPECT_TRUE(GetObjectMember(value, "o", out));
  EXPECT_EQ(out, json::parse(R"({"k":1})"));
  out = "unchanged";
  EXPECT_FALSE(GetObjectMember(value, "a", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(GetArrayMember(value, "a", out));
  EXPECT_FALSE(GetArrayMember(value, "o", out));

  EXPECT_EQ(GetStringMember(value, "s", "d"), "text");
  EXPECT_EQ(GetStringMember(value, "i", "d"), "d");
  EXPECT_EQ(GetStringMember(value, "missing", "d"), "d");
  EXPECT_EQ(GetStringMember(json("not an object"), "s", "d"), "d");

  EXPECT_TRUE(GetBoolMember(value, "b", false));
  EXPECT_FALSE(GetBoolMember(value, "s", false));  // a string "true" is not a boolean

  EXPECT_EQ(GetIntMember(value, "i", 0), -7);
  EXPECT_EQ(GetIntMember(value, "f", 0), 0);  // a floating-point number counts as missing
  // The default is 3 because true or null converted to a number would give 1 or 0, which a default
  // of 0 could hide.
  EXPECT_EQ(GetIntMember(value, "b", 3), 3);
  EXPECT_EQ(GetIntMember(value, "n", 3), 3);
  EXPECT_EQ(GetIntMember(json::array(), "i", 3), 3);
}

// Values out of range clamp to the nearest limit, so 2147483648 gives INT32_MAX. Leading zeros do
// not count towards overflow, and a sign must touch its digits: "- 5" gives 0.
TEST(JsonHelpers, ParseLeadingIntFollowsAtoi) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {{"", 0}, {"1", 1}, {"  42x", 42}, {"+5", 5}, {"-5", -5}, {"x5", 0}, {"- 5", 0},
               {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
               {"-2147483649", INT32_MIN}, {"000000000000000000012", 12}};
  for (const auto& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(JsonHelpers, DumpCompactSortsKeysKeepsUtf8AndReplacesInvalidBytes) {
  json value;
  value["z"] = 1;
  value["a"] = "中文";
  // The literal is split because the "e" of "end" is a hex digit and would join the \xff escape.
  // Each bad byte becomes its own U+FFFD, written EF BF BD below.
  value["m"] = std::string("bad\xff\xfe" "end");
  EXPECT_EQ(DumpCompact(value), "{\"a\":\"中文\",\"m\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD" "end\",\"z\":1}");
}

std::string Nested(int depth, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonHelpers, JsonDepthWithinCountsOnlyTheBracketsAParserWouldOpen) {
  const std::string deep64 = Nested(64);
  const std::string deep65 = Nested(65);
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  // The mixed case adds up as 32 arrays, one object and 31 arrays, 64 in all. Stray closers must
  // not take the depth below zero: ten of them before 65 openers would otherwise count as 55 and
  // pass.
  const Case cases[] = {
      {"empty", "", true},
      {"a scalar", "42", true},
      {"64 arrays", deep64, true},
      {"65 arrays", deep65, false},
      {"64 objects and arrays", std::string(32, '[') + R"({"a":)" + Nested(31) + "}" + std::string(32, ']'), true},
      {"65 objects", [] {
         std::string text;
         for (int i = 0; i < 65; ++i) text += R"({"a":)";
         return text + "1" + std::string(65, '}');
       }(), false},
      {"depth, not count: many siblings", "[" + std::string(1000, ' ') + [] {
         // 1001 empty arrays side by side in one outer array reach only depth 2.
         std::string text;
         for (int i = 0; i < 1000; ++i) text += "[],";
         return text + "[]";
       }() + "]", true},
      {"brackets inside a string", "[\"" + std::string(100, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(100, '{') + "\"]", true},
      {"an escaped backslash does end it", "[\"\\\\\"" + std::string(100, '[') + "\"]", false},
      {"an unterminated string hides what follows", "\"" + std::string(100, '['), true},
      {"brackets inside a block comment", "/* " + std::string(100, '[') + " */ []", true},
      {"brackets inside a line comment", "// " + std::string(100, '[') + "\n[]", true},
      {"a quote inside a comment opens no string", "/* \" */" + deep65 + "/* \" */", false},
      {"brackets after a line comment's end", "// x\r" + deep65, false},
      {"unbalanced: only openers", std::string(65, '['), false},
      {"unbalanced: only closers", std::string(1000, ']'), true},
      {"stray closers hide no openers", std::string(10, ']') + deep65, false},
      {"unbalanced: closed early, opened again", Nested(64) + Nested(64), true},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonDepthWithin(c.text), c.within) << c.name;
  // The limit itself is allowed: with 10 given, depth 10 passes and 11 fails.
  EXPECT_TRUE(JsonDepthWithin(Nested(10), 10));
  EXPECT_FALSE(JsonDepthWithin(Nested(11), 10));
}

TEST(JsonHelpers, JsonDepthWithinAgreesWithTheParserOnHowDeepATextIs) {
  // The texts the scan lets through are ones the library reads no deeper.
  for (int depth : {1, 63, 64, 65, 100}) {
    // The outer object is one level, so depth - 1 arrays make up the rest; at depth 1 only the
    // inner string remains.
    const std::string text = R"({"s":"[[[\"]]]","a":)" + Nested(depth - 1, R"("\\")") + "}";
    ASSERT_FALSE(json::parse(text, nullptr, false).is_discarded()) << text;
    EXPECT_EQ(JsonDepthWithin(text), depth <= kMaxJsonDepth) << "depth " << depth;
  }
}

}  // namespace
}  // namespace zq
