/*
 * Checks the log from the text of a single line up to the files on disk. FormatLine, Clean and
 * IsoTime are called directly; the fixture's tests then run a LogFile in a folder of their own.
 * They write lines, call Flush or Close, and then read the file back, because the file is compared
 * only once the written lines have reached it. RecentLines gives the lines held in memory, which
 * can differ from the file's. The last test checks the start-up lines made from the host's
 * information.
 */
#include "StreamDeckSDK/LogFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/HostInfo.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using Clock = LogFile::Clock;

// 2026-12-17T10:15:30.123Z
const Clock::time_point kAt{std::chrono::milliseconds(1797502530123)};

// Binary mode keeps a carriage return in the line, where a comparison would show it. A file that
// cannot be opened gives an empty list, so a check on the number of lines fails instead of
// something throwing.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What follows the time stamp and the level.
std::string Text(const std::string& line) { return line.size() > 31 ? line.substr(31) : std::string(); }

TEST(LogLine, IsTimeLevelComponentAndMessageOnOneLine) {
  struct Case {
    const char* name;
    LogLevel level;
    std::string component;
    std::string message;
    std::string line;
  };
  // The stamp is 24 characters and a space; the level is padded to 5 characters and followed by a
  // space. That makes 31, the number of characters Text cuts off.
  const std::string prefix = "2026-12-17T10:15:30.123Z ";
  // Each invalid byte gets its own replacement character: the cut-off sequence E5 A4 gives two,
  // the encoded surrogate ED A0 80 three. The string literals are split before "b" and "c" because
  // those are hex digits and would otherwise be read as part of the \x escape.
  const Case cases[] = {
      {"plain", LogLevel::kInfo, "link[hall-b]", "connected to 192.168.1.20:1702 in 14 ms",
       prefix + "INFO  link[hall-b] connected to 192.168.1.20:1702 in 14 ms"},
      {"no component", LogLevel::kError, "", "ESDMain.cpp: Invalid port number",
       prefix + "ERROR ESDMain.cpp: Invalid port number"},
      {"levels keep the columns", LogLevel::kWarn, "log", "x", prefix + "WARN  log x"},
      {"debug", LogLevel::kDebug, "log", "x", prefix + "DEBUG log x"},
      {"line breaks and controls escaped", LogLevel::kInfo, "link[a\nb]", "one\r\ntwo\tthree\x01\x7f",
       prefix + "INFO  link[a\\nb] one\\r\\ntwo\\tthree\\x01\\x7F"},
      {"UTF-8 kept", LogLevel::kInfo, "link[大厅]", "已连接", prefix + "INFO  link[大厅] 已连接"},
      {"invalid UTF-8 replaced", LogLevel::kInfo, "", "a\xff" "b\xe5\xa4" "c\xed\xa0\x80",
       prefix + "INFO  a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFile::FormatLine(kAt, c.level, c.component, c.message), c.line) << c.name;
  }
}

TEST(LogLine, IsNeverLongerThanFourKiBWithItsLineEndAndEndsOnACharacter) {
  // Both texts are far over the limit, for the one-byte and for the three-byte character. In the
  // text made of the unit alone, a cut at a fixed byte can land inside a three-byte character, so
  // the cut has to move back to where a character ends.
  for (const std::string& unit : {std::string("x"), std::string("汉")}) {
    const std::string line = LogFile::FormatLine(kAt, LogLevel::kInfo, "", std::string(10000 / unit.size(), 'y') + unit + std::string(3000, 'z'));
    const std::string chinese = LogFile::FormatLine(kAt, LogLevel::kInfo, "", [&] {
      std::string text;
      while (text.size() < 9000) text += unit;
      return text;
    }());
    for (const std::string& l : {line, chinese}) {
      // The 1 is the line end, which FormatLine does not return but which counts towards the
      // limit.
      EXPECT_LE(l.size() + 1, LogFile::kMaxLineBytes);
      EXPECT_EQ(l.substr(l.size() - 3), "...");
      // Clean leaves valid text unchanged, so a character cut in half would show up here as a
      // replacement character.
      EXPECT_EQ(LogFile::Clean(l), l) << "still valid UTF-8";
    }
  }
}

TEST(LogLine, TimesAreUtcWithMilliseconds) {
  // A zero time point also shows that the milliseconds are padded to three digits.
  EXPECT_EQ(LogFile::IsoTime(Clock::time_point{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(LogFile::IsoTime(kAt), "2026-12-17T10:15:30.123Z");
  // The leap day of 2000, a century year that has one because it divides by 400. The 999 ms must
  // stay as they are and not round up to the next second.
  EXPECT_EQ(LogFile::IsoTime(Clock::time_point{std::chrono::milliseconds(951782400999)}), "2000-02-29T00:00:00.999Z");
}

// Gives each test a folder named after the test, so tests do not see each other's files, and
// collects the notices a LogFile sends.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() / (std::string("zq-logfile-") + info->name());
    // Clears what a run that ended before TearDown may have left; old files would upset the line
    // counts and the check on rotated names.
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = folder / "zentriq-plugin.log";
  }
  void TearDown() override {
    std::error_code error;
    // With an error code the call does not throw, so a folder that cannot be removed does not fail
    // the test.
    fs::remove_all(folder, error);
  }

  // The options every test starts from: the file in the test's folder.
  LogFile::Options Options() const {
    LogFile::Options options;
    options.path = path;
    return options;
  }

  LogFile::Notice Notices() {
    // The function holds a pointer to the fixture, so a LogFile that uses it must be gone before
    // the fixture is. The tests keep theirs as a local variable of the test body.
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(noticeMutex);
      notices.push_back(text);
    };
  }
  std::vector<std::string> NoticesSoFar() {
    std::lock_guard<std::mutex> lock(noticeMutex);
    // Returns a copy made under the lock, so the caller can look through it while further notices
    // arrive.
    return notices;
  }

  fs::path folder;
  fs::path path;
  std::mutex noticeMutex;
  std::vector<std::string> notices;
};

TEST_F(LogFileTest, RotatesAtItsSizeKeepingFiveFiles) {
  LogFile::Options options = Options();
  // Later lines take 31 + 9 + 1 = 41 bytes with a one-byte line end, so nine of them (369 bytes)
  // fit and a tenth does not. A hundred lines therefore overflow five files and force the oldest
  // out.
  options.maxBytes = 400;
  LogFile log(options, Notices());
  for (int i = 0; i < 100; ++i) log.Write(LogLevel::kInfo, "t", "line " + std::to_string(i));
  log.Flush();
  std::vector<std::string> kept;
  // Goes from .4, the oldest, down to the file without a number, the newest, so that kept ends up
  // in the order of writing.
  for (int n = 4; n >= 0; --n) {
    const fs::path file = n == 0 ? path : fs::path(path.string() + "." + std::to_string(n));
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), options.maxBytes) << file;
    for (const std::string& line : ReadLines(file)) kept.push_back(Text(line));
  }
  EXPECT_FALSE(fs::exists(path.string() + ".5"));
  // The newest lines, in order, with nothing lost between the files.
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "t line 99");
  // How many lines survive depends on where the files were cut, so the first number is worked out
  // from the count: with 45 kept, they must run from 55 to 99 without a gap.
  const int first = 100 - static_cast<int>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "t line " + std::to_string(first + i));
  EXPECT_TRUE(NoticesSoFar().empty());
}

TEST_F(LogFileTest, ALineRepeatedWithinASecondIsWrittenOnceThenCounted) {
  LogFile::Options options = Options();
  LogFile log(options, Notices());
  // Five equal lines become one line and a count of 4. The count stands before "connected", so a
  // different line brings it out first. The lines in memory are folded in the same way, hence 3
  // there as well.
  for (int i = 0; i < 5; ++i) log.Write(LogLevel::kWarn, "link[a]", "attempt failed: refused");
  log.Write(LogLevel::kInfo, "link[a]", "connected");
  log.Flush();
  std::vector<std::string> texts;
  for (const std::string& line : ReadLines(path)) texts.push_back(Text(line));
  EXPECT_EQ(texts, (std::vector<std::string>{"link[a] attempt failed: refused", "link[a] (repeated 4 times)",
                                             "link[a] connected"}));
  EXPECT_EQ(log.RecentLines().size(), 3u);
}

TEST_F(LogFileTest, AFileThatCannotBeWrittenIsToldOnceAndTriedAgainLater) {
  fs::create_directories(path);  // a folder where the file should be: no user rights can open it
  LogFile::Options options = Options();
  // Short enough for the test to wait out: the later sleep of 150 ms passes it, so the next write
  // tries the file again.
  options.retryAfter = std::chrono::milliseconds(100);
  LogFile log(options, Notices());
  for (int i = 0; i < 20; ++i) log.Write(LogLevel::kInfo, "", "while broken " + std::to_string(i));
  log.Flush();
  ASSERT_EQ(NoticesSoFar().size(), 1u);
  EXPECT_NE(NoticesSoFar().front().find("zentriq-plugin.log"), std::string::npos);
  EXPECT_EQ(log.RecentLines().size(), 20u) << "the report still has them";

  fs::remove(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  log.Write(LogLevel::kInfo, "", "mended");
  log.Flush();
  const std::vector<std::string> lines = ReadLines(path);
  // Just the new line is in the file. Those written while it could not be opened are not added
  // afterwards; they remain in memory alone.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Text(lines[0]), "mended");
  EXPECT_EQ(NoticesSoFar().size(), 1u);
}

TEST_F(LogFileTest, AFileDeletedWhileRunningIsMadeAgain) {
  LogFile::Options options = Options();
  LogFile log(options, Notices());
  log.Write(LogLevel::kInfo, "", "first");
  log.Flush();
  std::error_code error;
  // Windows keeps an open file; there a locked file is the case instead.
  if (!fs::remove(path, error)) GTEST_SKIP() << "the system keeps a file that is open";
  // Where an open file can be deleted, writing through the old handle would still succeed but into
  // a file without a name. Finding this line under the path shows that a new file was made.
  log.Write(LogLevel::kInfo, "", "second");
  log.Flush();
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Text(lines[0]), "second");
}

TEST_F(LogFileTest, LinesAfterCloseReachTheRingOnly) {
  LogFile::Options options = Options();
  options.recentLines = 3;
  LogFile log(options, Notices());
  for (int i = 0; i < 4; ++i) log.Write(LogLevel::kInfo, "", "line " + std::to_string(i));
  log.Close();
  // Memory holds three lines: 1, 2 and 3 before this call, then 2, 3 and "late". The file keeps
  // the four written before Close.
  log.Write(LogLevel::kInfo, "", "late");
  EXPECT_EQ(ReadLines(path).size(), 4u);
  const std::vector<std::string> recent = log.RecentLines();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(Text(recent.front()), "line 2");
  EXPECT_EQ(Text(recent.back()), "late");
}

TEST_F(LogFileTest, TheLogLevelSettingTakesInfoOrDebugAndIgnoresAnythingElseWithOneLine) {
  LogFile::Options options = Options();
  LogFile log(options, Notices());
  // The process-wide file and level go back whatever the test's end.
  struct Restore {
    // Restore is declared after log and so is destroyed before it. The process-wide pointer is
    // cleared while the LogFile still exists, even when an ASSERT leaves the test early.
    ~Restore() {
      SetLogFile(nullptr);
      SetLogLevel(LogLevel::kInfo);
    }
  } restore;
  SetLogFile(&log);
  struct Case {
    const char* name;
    nlohmann::json settings;
    bool debugAfter;
    const char* line;  // the line it writes, "" for none
  };
  // The rows run in order and the level carries over: debug is set in the second row and stays on
  // through the ignored values until "info". The ignored value is printed as JSON, so a word has
  // quotes and the number 3 has none.
  const Case cases[] = {
      {"missing: no change", {{"controller", {{"host", "10.0.0.2"}}}}, false, ""},
      {"debug", {{"logLevel", "debug"}}, true, "log level set to debug"},
      {"debug again: no line", {{"logLevel", "debug"}}, true, ""},
      {"a word it does not know", {{"logLevel", "verbose"}}, true,
       "log the setting \"logLevel\" (\"verbose\") is neither \"info\" nor \"debug\": ignored"},
      {"a number", {{"logLevel", 3}}, true, "log the setting \"logLevel\" (3) is neither \"info\" nor \"debug\": ignored"},
      {"info", {{"logLevel", "info"}}, false, "log level set to info"},
  };
  for (const Case& c : cases) {
    // Comparing counts works while the lines in memory are below their limit; at the limit a new
    // line would push out an old one and the size would not change.
    const std::size_t before = log.RecentLines().size();
    ApplyLogLevelSetting(c.settings);
    log.Flush();
    const std::vector<std::string> lines = log.RecentLines();
    EXPECT_EQ(LogEnabled(LogLevel::kDebug), c.debugAfter) << c.name;
    if (std::string(c.line).empty()) {
      EXPECT_EQ(lines.size(), before) << c.name;
    } else {
      ASSERT_EQ(lines.size(), before + 1) << c.name;
      EXPECT_EQ(Text(lines.back()), c.line) << c.name;
    }
  }
  WriteLog(LogLevel::kDebug, "x", "left out at info");
  log.Flush();
  // A debug line is dropped before it reaches even the lines in memory, so the last one is still
  // from the final row.
  EXPECT_EQ(Text(log.RecentLines().back()), "log level set to info");
}

TEST(HostInfo, TheFirstLinesNameThePluginTheApplicationAndTheDevices) {
  const HostInfo info = ParseHostInfo(
      R"({"application":{"language":"zh_CN","platform":"windows","platformVersion":"10.0.19045","version":"6.9.1"},)"
      R"("plugin":{"uuid":"net.quorvel.zentriq","version":"1.0.0.0"},)"
      R"("devices":[{"id":"D1","name":"Stream Deck +","size":{"columns":4,"rows":2},"type":7}]})");
  EXPECT_EQ(HostInfoLines(info, "Linux"),
            (std::vector<std::string>{"plugin version 1.0.0.0 (Linux)",
                                      "Stream Deck application 6.9.1, language zh_CN, system windows 10.0.19045",
                                      "device: Stream Deck + (type 7, 4x2)"}));
  // Text that is not JSON does not throw. The lines still appear, with "unknown" for each missing
  // value and a line saying that no devices were reported; the system name passed in is kept.
  EXPECT_EQ(HostInfoLines(ParseHostInfo("not json"), "Linux"),
            (std::vector<std::string>{"plugin version unknown (Linux)",
                                      "Stream Deck application unknown, language unknown, system unknown",
                                      "devices: none reported"}));
}

}  // namespace
}  // namespace zq
