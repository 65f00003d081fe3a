/*
 * Checks the JSON helpers where type or range does not fit: a getter falls back to the caller's
 * default or returns false, the integer parser clamps to the int32 range, and the compact dump
 * yields key-sorted, valid UTF-8.
 */
#include "StreamDeckSDK/JsonHelpers.h"

#include <gtest/gtest.h>

#include <climits>

namespace zq {
namespace {

TEST(JsonHelpers, MembersOfOtherTypesGiveTheDefault) {
  json value = json::parse(R"({"s":"text","i":-7,"u":4294967295,"f":35.0,"b":true,"o":{"k":1},"a":[1],"n":null})");
  json out = "unchanged";
  EXPECT_TRUE(GetObjectMember(value, "o", out));
  EXPECT_EQ(out, json::parse(R"({"k":1})"));
  // Reset to a marker, so the next check shows that a refused lookup leaves out untouched.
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
  EXPECT_EQ(GetIntMember(value, "b", 3), 3);
  EXPECT_EQ(GetIntMember(value, "n", 3), 3);
  EXPECT_EQ(GetIntMember(json::array(), "i", 3), 3);
}

// 2147483648 is one past INT32_MAX and clamps to it, yet the long run of zeros before 12 still
// gives 12: the value decides, not the digit count.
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
  // Split because "e" is a hex digit and would otherwise extend the \xfe escape.
  value["m"] = std::string("bad\xff\xfe" "end");
  // Two invalid bytes give two U+FFFD (EF BF BD), one for each.
  EXPECT_EQ(DumpCompact(value), "{\"a\":\"中文\",\"m\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD" "end\",\"z\":1}");
}

}  // namespace
}  // namespace zq
