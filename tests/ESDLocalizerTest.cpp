/*
 * Checks how a language code becomes a table of translated texts: the code is joined to the folder
 * of the running executable, the JSON file found there is parsed, and its Localization object is
 * kept for the whole process. Because that table is shared and the first load wins, the fixture
 * resets it around each test, and loops that load more than once reset it between rounds.
 */
#include "StreamDeckSDK/ESDLocalizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "StreamDeckSDK/ESDUtilities.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

// With a folder given, forward slashes in both parts turn into backslashes and exactly one
// separator stands at the seam, so "C:\a\" and "\b.json" give "C:\a\b.json". With an empty folder
// the name comes back untouched, forward slash included.
TEST(JoinPath, Table) {
  struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\Plugins\\demo", "en.json", "C:\\Plugins\\demo\\en.json"},
      {"C:\\a\\", "\\b.json", "C:\\a\\b.json"},
      {"C:/a", "b.json", "C:\\a\\b.json"},
      {"C:\\a\\", "b.json", "C:\\a\\b.json"},
      {"C:\\a", "/b.json", "C:\\a\\b.json"},
      {"", "x/y", "x/y"},
      {"C:\\p", "zh/CN.json", "C:\\p\\zh\\CN.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(GetPluginFolder, IsTheFolderOfTheRunningExecutable) {
  fs::path exe = GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(fs::u8path(GetPluginFolder()), exe.parent_path());
}

// Writes language files beside the test executable (the plugin folder) and
// removes them again.
class LocalizerTest : public ::testing::Test {
 protected:
  // InitLocalizer keeps a table that is already loaded, so one left by an earlier test would hide
  // the file this test writes.
  void SetUp() override { ResetLocalizerForTest(); }
  void TearDown() override {
    for (const fs::path& p : written) fs::remove(p);
    // The file has to go before its folder, because fs::remove deletes a directory only when it is
    // empty. Removing a path that does not exist is harmless, so this also suits tests that never
    // made the subfolder.
    fs::remove(Folder() / "zqtest-sub" / "CN.json");
    fs::remove(Folder() / "zqtest-sub");
    ResetLocalizerForTest();
  }

  static fs::path Folder() { return GetExecutablePath().parent_path(); }

  void Write(const std::string& name, const std::string& text) {
    fs::path p = Folder() / name;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // InitLocalizer opens the file.
    std::ofstream(p, std::ios::binary) << text;
    written.push_back(p);
  }

  std::vector<fs::path> written;
};

TEST_F(LocalizerTest, LoadsTheLocalizationObjectOfTheLanguageFile) {
  Write("zqtest-en.json", R"({"Name":"x","Localization":{"Hello":"Hallo"}})");
  InitLocalizer("zqtest-en");
  ASSERT_NE(GetLocalizer(), nullptr);
  EXPECT_EQ(*GetLocalizer(), nlohmann::json::parse(R"({"Hello":"Hallo"})"));
}

TEST_F(LocalizerTest, UnusableFilesLeaveTheTableNull) {
  struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"no member", R"({"Other":{}})"},
      {"string member", R"({"Localization":"x"})"},
      {"array member", R"({"Localization":[]})"},
      {"comment", "{\"Localization\":{}} // note"},
      {"trailing text", R"({"Localization":{}} extra)"},
      {"not json", "Localization"},
      {"top level array", R"([{"Localization":{}}])"},
  };
  for (const auto& c : cases) {
    ResetLocalizerForTest();
    Write("zqtest-bad.json", c.text);
    InitLocalizer("zqtest-bad");
    // A failed load still leaves a table object, holding JSON null, so callers tell failure by
    // is_null() and not by the pointer.
    ASSERT_NE(GetLocalizer(), nullptr) << c.name;
    EXPECT_TRUE(GetLocalizer()->is_null()) << c.name;
  }
  ResetLocalizerForTest();
  InitLocalizer("zqtest-missing");
  EXPECT_TRUE(GetLocalizer()->is_null());
  ResetLocalizerForTest();
  InitLocalizer("");
  EXPECT_TRUE(GetLocalizer()->is_null());
}

TEST_F(LocalizerTest, ASecondCallKeepsTheFirstTable) {
  Write("zqtest-en.json", R"({"Localization":{"k":"en"}})");
  Write("zqtest-de.json", R"({"Localization":{"k":"de"}})");
  InitLocalizer("zqtest-en");
  InitLocalizer("zqtest-de");
  EXPECT_EQ((*GetLocalizer())["k"], "en");
}

TEST_F(LocalizerTest, ASlashInTheCodeNamesASubfolder) {
  Write("zqtest-sub/CN.json", R"({"Localization":{"k":"zh"}})");
  InitLocalizer("zqtest-sub/CN");
  EXPECT_EQ((*GetLocalizer())["k"], "zh");
}

TEST_F(LocalizerTest, CodesLeavingThePluginFolderOpenNothing) {
  // A file one level up that a ".." code would reach.
  fs::path outside = Folder().parent_path() / "zqtest-outside.json";
  std::ofstream(outside, std::ios::binary) << R"({"Localization":{"k":"outside"}})";
  std::string absolute = (Folder().parent_path() / "zqtest-outside").string();
  // Each code takes another way out of the folder. In "sub/../../zqtest-outside" the first ".."
  // only cancels "sub" and the second one climbs, so looking at the start of the code would not be
  // enough.
  for (std::string code : {std::string("../zqtest-outside"), std::string("..\\zqtest-outside"),
                           std::string("sub/../../zqtest-outside"), absolute, std::string("C:zqtest-outside")}) {
    ResetLocalizerForTest();
    InitLocalizer(code);
    EXPECT_TRUE(GetLocalizer()->is_null()) << code;
  }
  fs::remove(outside);
  EXPECT_TRUE(IsSafeLanguageCode("en"));
  EXPECT_TRUE(IsSafeLanguageCode("zh/CN"));
  // Two dots inside a name are no step to the parent folder, so only a whole ".." component may be
  // refused.
  EXPECT_TRUE(IsSafeLanguageCode("a..b"));
}

}  // namespace
}  // namespace zq
