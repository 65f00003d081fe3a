/*
 * Checks how a controller's report is read from raw JSON text into a kind and a few typed members
 * of "data". Read and Describe turn a text into one line, so a single comparison covers validity,
 * the kind and each field. The first test compares that line with literals, the second compares
 * two ways of reading the same text, and the last looks at the parsed document kept for one kind
 * of report. The reader has to agree with the JSON library even on odd or broken input.
 */
#include "controller/ControllerReport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using Field = ControllerReport::Field;

// One line per report: the kind, then each member of "data" as read, or "-"
// where the reader falls back (asked with two fallbacks, so a value equal to
// one of them is still told apart).
std::string Describe(const ControllerReport& report) {
  std::string text = "kind=" + report.Kind();
  const struct {
    const char* name;
    Field field;
  } ints[] = {{"state", Field::kState}, {"volume", Field::kVolume}},
    bools[] = {{"mute", Field::kMute}, {"black", Field::kBlackScreen}, {"switching", Field::kBlackScreenSwitching}};
  for (const auto& member : ints) {
    // Only a member that was read gives the same answer for both fallbacks.
    const int32_t low = report.Int(member.field, INT32_MIN);
    const bool set = low == report.Int(member.field, INT32_MAX);
    text += std::string(" ") + member.name + "=" + (set ? std::to_string(low) : "-");
  }
  for (const auto& member : bools) {
    const bool set = report.Bool(member.field, false) == report.Bool(member.field, true);
    text += std::string(" ") + member.name + "=" + (set ? (report.Bool(member.field, false) ? "true" : "false") : "-");
  }
  // One fallback is enough here, as long as no case uses the byte 0x01 as a plan id; such an id
  // would be described as "-".
  const std::string plan = report.String(Field::kOutputtingPlanId, "\x01");
  text += " plan=" + (plan == "\x01" ? std::string("-") : plan);
  return text;
}

// A rejected text is described too, which proves that a failed read leaves no kind or member
// behind.
std::string Read(const std::string& text) {
  ControllerReport report;
  if (!report.Read(text.data(), text.size())) return "invalid; " + Describe(report);
  return Describe(report);
}

// The tail of Describe's line when no member was read. Its order and leading space have to follow
// Describe, or the cases built on it fail.
const std::string kNothing = " state=- volume=- mute=- black=- switching=- plan=-";

// A later duplicate replaces the earlier one even when it is unusable: "mute":true followed by
// "mute":1 reads as absent, and a second "data" drops the members of the first instead of merging
// with them. For wrapping, 4294967297 is 2^32 + 1 and gives 1, and 18446744073709551615 is 2^64 -
// 1 and gives -1. One more no longer fits 64 bits, becomes a floating-point number and is not
// read, just like 1e2.
TEST(ControllerReport, ReadsTheKindAndTheMembersOfDataAsAFullParseWould) {
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","data":{"mute":true}})",
       "kind=ZentriqMsg_Mute state=- volume=- mute=true black=- switching=- plan=-"},
      {R"({"data":{"state":2,"volume":35,"blackscreen":false,"blackscreenSwitching":true,"outPutingPrePlanId":"p-7"},
           "ZentriqMsg":"k"})",
       "kind=k state=2 volume=35 mute=- black=false switching=true plan=p-7"},
      // The last of two members of one name counts, whatever its type.
      {R"({"ZentriqMsg":"a","ZentriqMsg":"b","data":{"mute":true,"mute":false}})",
       "kind=b state=- volume=- mute=false black=- switching=- plan=-"},
      {R"({"ZentriqMsg":"a","ZentriqMsg":7,"data":{"mute":true,"mute":1}})", "kind=" + kNothing},
      {R"({"ZentriqMsg":"a","data":{"volume":5},"data":"gone"})", "kind=a" + kNothing},
      {R"({"ZentriqMsg":"a","data":{"volume":5},"data":{"state":1}})",
       "kind=a state=1 volume=- mute=- black=- switching=- plan=-"},
      // Values of other types, and members at other depths, are not read.
      {R"({"ZentriqMsg":{"x":"y"},"data":{"state":1.0,"volume":"35","mute":"true","outPutingPrePlanId":3}})",
       "kind=" + kNothing},
      {R"({"ZentriqMsg":"a","data":{"x":{"mute":true,"state":1},"y":[{"volume":3}]},"mute":true,"state":1})",
       "kind=a" + kNothing},
      {R"({"ZentriqMsg":"a","data":[{"mute":true}]})", "kind=a" + kNothing},
      {R"({"data":{"ZentriqMsg":"inner"},"x":{"ZentriqMsg":"nested"}})", "kind=" + kNothing},
      {R"([{"ZentriqMsg":"a","data":{"mute":true}}])", "kind=" + kNothing},
      {R"("ZentriqMsg")", "kind=" + kNothing},
      {R"({"data":{"mute":null,"state":{}}})", "kind=" + kNothing},
      // Integers wrap to 32 bits as a plain conversion does.
      {R"({"data":{"state":-0,"volume":4294967297}})", "kind= state=0 volume=1 mute=- black=- switching=- plan=-"},
      {R"({"data":{"state":-4294967297,"volume":18446744073709551615}})",
       "kind= state=-1 volume=-1 mute=- black=- switching=- plan=-"},
      {R"({"data":{"volume":1e2,"state":18446744073709551616}})", "kind=" + kNothing},
      // Escapes are read, comments are allowed.
      {R"({"Zentriq\u004dsg":"\u005a\n","data":{"m\u0075te":true}} // trailing comment)",
       "kind=Z\n state=- volume=- mute=true black=- switching=- plan=-"},
      {"/* before */ {\"ZentriqMsg\" /* inside */ : \"a\"}", "kind=a" + kNothing},
      // Not one valid JSON text: nothing is kept.
      {R"({"ZentriqMsg":"a","data":{"mute":true}} x)", "invalid; kind=" + kNothing},
      {R"({"ZentriqMsg":"a","data":{"mute":true})", "invalid; kind=" + kNothing},
      {"{\"ZentriqMsg\":\"\xff\"}", "invalid; kind=" + kNothing},
      {"", "invalid; kind=" + kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text), c.expected) << c.text;
  // The JSON library ends a text at a NUL byte; so does the reader.
  const std::string endsAtNul("{\"ZentriqMsg\":\"a\"}\0tail", 23);
  // Pins the library's own behaviour first, so a change there shows as such and not as a fault of
  // the reader. The 23 bytes are 18 of JSON, the NUL and "tail", which would make the text invalid
  // if it were read.
  EXPECT_FALSE(nlohmann::json::parse(endsAtNul, nullptr, false).is_discarded());
  EXPECT_EQ(Read(endsAtNul), "kind=a" + kNothing);
}

TEST(ControllerReport, PlainTextsReadAsTheLibraryReadsThemWithAComment) {
  // A comment after the value leaves the text to the library: each text is
  // read both ways and must read the same, valid or not.
  const char* texts[] = {
      R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","data":{"mute":true}})",
      R"( { "data" : { "state" : 2 , "volume" : -35 , "mute" : false } , "ZentriqMsg" : "k" } )",
      "{\n\t\"data\":{\"blackscreen\":true,\"blackscreenSwitching\":null,\"outPutingPrePlanId\":\"p 7\"}\r\n}",
      R"({"ZentriqMsg":"a","ZentriqMsg":"b","data":{"mute":true,"mute":false},"data":{"volume":5}})",
      R"({"data":{"x":[1,[2,{"mute":true}],{}],"state":-0,"volume":999999999999999999}})",
      R"({"data":{"volume":-999999999999999999,"state":1000000000000000000}})",
      R"({"data":{"state":01}})",
      R"({"data":{"state":1.}})",
      R"({"data":{"state":-}})",
      R"({"data":{"state":+1}})",
      R"({"data":{"mute":tru}})",
      R"({"data":{"mute":true,}})",
      R"({"data":[1,]})",
      R"({"data" {}})",
      R"({"data":{}}})",
      R"({"data":{}},{})",
      R"({"ZentriqMsg":"a)",
      R"({"ZentriqMsg")",
      R"({)",
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{"mute":true}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
      R"("ZentriqMsg")",
      "true",
      "-12",
      "",
      "   ",
  };
  // The texts include whole numbers of 18 and 19 digits, deep nesting, broken numbers and cut-off
  // input. In the text that ends within a string the added comment becomes part of that string, so
  // it stays invalid both ways.
  for (const char* text : texts) EXPECT_EQ(Read(text), Read(std::string(text) + "/**/")) << text;
}

// The kind decides whether the document is kept, not the presence of "MediaLibs": the mute report
// has that member too and keeps nothing.
TEST(ControllerReport, KeepsTheWholeDocumentOfAMediaLibraryReportOnly) {
  const std::string libraries = std::string(R"({"ZentriqMsg":")") + protocol::kKindGetMediaLibs +
                                R"(","MediaLibs":[{"MediaGroup":"g","data":[]}],"data":{"state":1}})";
  ControllerReport report;
  ASSERT_TRUE(report.Read(libraries.data(), libraries.size()));
  EXPECT_EQ(report.Document(), nlohmann::json::parse(libraries));
  // The members of "data" are read as usual alongside the kept document.
  EXPECT_EQ(report.Int(Field::kState, 0), 1);

  const std::string mute = R"({"ZentriqMsg":"ZentriqMsg_Mute","MediaLibs":[],"data":{"mute":true}})";
  // Reads into the same object on purpose: the document of the earlier report has to be gone
  // afterwards, not left over.
  ASSERT_TRUE(report.Read(mute.data(), mute.size()));
  EXPECT_TRUE(report.Document().is_null());
  EXPECT_TRUE(report.Bool(Field::kMute, false));
}

}  // namespace
}  // namespace zq
