#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/PrePlanLibrary.h"
#include "tools/LargeMediaLibrary.h"

namespace zq {
namespace {

// The one-pass reader against the walk of the parsed report, which the
// helpers define: the same text for the pages, the same plans, the same
// number of log lines.
void ExpectSameAsTheDocument(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 200));
  MediaLibraryAnswer read;
  ASSERT_TRUE(ReadMediaLibrary(text.data(), text.size(), &read));
  const MediaLibraryAnswer walked = PrepareMediaLibrary(nlohmann::json::parse(text, nullptr, true, true));
  EXPECT_EQ(read.pageText, walked.pageText);
  EXPECT_EQ(read.itemLines, walked.itemLines);
  ASSERT_EQ(read.plans->Size(), walked.plans->Size());
  for (std::size_t i = 0; i < read.plans->Size(); ++i) {
    EXPECT_EQ((*read.plans)[i].id, (*walked.plans)[i].id);
    EXPECT_EQ((*read.plans)[i].name, (*walked.plans)[i].name);
  }
}

TEST(PrePlanLibrary, TheOnePassReaderReadsWhatTheDocumentSays) {
  const std::vector<std::string> cases = {
      // As a controller sends it: members out of byte order.
      R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":[)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"isGroup":true,"name":"Show","data":[{"isGroup":false,"name":"Opening","id":"p-1","type":3},)"
      R"({"name":"Keynote","id":"p-2"},{"id":"p-1","name":"again"},{"name":"no id"},7,"x"]},)"
      R"({"isGroup":true,"name":"Empty","data":[]},{"name":"no data"},[1],"entry"]},)"
      R"({"MediaGroup":"视频","MediaGrouptype":1,"data":[{"data":[{"id":"v-1","name":"intro.mp4"}]}]}]})",
      // Repeated names: the last counts, whatever it is.
      R"({"MediaLibs":[{"MediaGroup":"播放预案","MediaGrouptype":8,"data":[{"data":[{"id":"a"}]}]}],"MediaLibs":[)"
      R"({"data":[{"data":[{"id":"b","id":"c","name":1,"name":"C"}],"data":[{"id":"d"},{"id":"e"}]}],)"
      R"("MediaGrouptype":8,"MediaGroup":"播放预案","MediaGrouptype":8.0}]})",
      R"({"MediaLibs":[{"MediaGrouptype":8,"MediaGroup":"播放预案","data":[{"data":[{"id":"a"}]}],"data":{}}]})",
      R"({"MediaLibs":[{"MediaGrouptype":8,"MediaGroup":"播放预案","data":[{"data":[{"id":"a","id":null}]}]}]})",
      R"({"MediaLibs":[{"MediaGrouptype":8,"MediaGroup":"播放预案","data":[{"data":[{"id":"a"}],"data":true}]}]})",
      R"({"MediaLibs":[{"MediaGroup":"播放预案","MediaGrouptype":4294967304,"data":[{"data":[{"id":"a"}]}]}]})",
      R"({"MediaLibs":"none","ZentriqMsg":"ZentriqMsg_GetMediaLibs"})",
      R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs"})",
      // Values of every kind, escapes, comments, numbers written another way.
      "{\"z\":[1.5,-0,1e2,-12,18446744073709551615,true,false,null,\"\\u0001\\t\\\"\\\\\\/\\u00e9\x7f\"],"
      "\"a\":{\"y\":{},\"x\":[],\"x\":[[]]}} // end",
      "[{\"b\":1,\"a\":2},3]",
      "\"text\"",
      tools::LargeMediaLibrary(100000),
  };
  for (const std::string& text : cases) ExpectSameAsTheDocument(text);
}

TEST(PrePlanLibrary, ALargeObjectIsPutInOrderInPlace) {
  // Around a library of more than a megabyte, the report's own members come
  // out of byte order: they are moved in place, not copied.
  const std::string library = tools::LargeMediaLibrary(1500000);
  const nlohmann::json libs = nlohmann::json::parse(library)["MediaLibs"];
  const std::string text = R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":)" + libs.dump() +
                           R"(,"code":0,"Extra":[1]})";
  ExpectSameAsTheDocument(text);
}

TEST(PrePlanLibrary, FindsEachPlanByItsIdentifier) {
  const PrePlanLibrary library({{"b", "B"}, {"a", "A"}, {"c", "C"}});
  EXPECT_EQ(library.Find("a"), 1u);
  EXPECT_EQ(library.Find("c"), 2u);
  EXPECT_EQ(library.Find("b"), 0u);
  EXPECT_EQ(library.Find("d"), PrePlanLibrary::kNotFound);
  EXPECT_EQ(library.Find(""), PrePlanLibrary::kNotFound);
}

}  // namespace
}  // namespace zq
