#include "StreamDeckSDK/ESDLogger.h"

#include <gtest/gtest.h>

#include "ManagerHarness.h"

namespace zq {
namespace {

using testing::IsLog;
using testing::ManagerHarness;

// Both slash kinds count as separators, even mixed in one path, and a path without any is returned
// whole.
TEST(PluginLog, FileNameIsTheLastPathComponent) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {{"/src/StreamDeckSDK/ESDMain.cpp", "ESDMain.cpp"},
               {"C:\\src\\StreamDeckSDK\\ESDMain.cpp", "ESDMain.cpp"},
               {"C:\\src/mixed\\dir/ESDPlugin.cpp", "ESDPlugin.cpp"},
               {"ESDAction.h", "ESDAction.h"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(LogFileName(c.path), c.name) << c.path;
}

TEST(PluginLog, LinesReachTheHostOnlyOnceTheTargetIsSet) {
  ManagerHarness h(/*withController=*/false, /*setLogTarget=*/false);
  ASSERT_TRUE(h.registered);
  PluginLog("/a/b/Early.cpp", "dropped");
  SetLogTarget(h.manager.get());
  // With no arguments the text is not treated as a format, so its braces reach the host as they
  // are.
  PluginLog("/a/b/First.cpp", "plain {} stays");
  PluginLog("C:\\x\\Second.cpp", "n={} b={} s={}", -3, true, std::string("t"));
  PluginLog("Third.cpp", "{} and {}", std::string("one"), std::string("two"));
  PluginLog("Fourth.cpp", "flag {}", false);
  // Two registration messages plus four log lines make six; the "dropped" line would be a seventh.
  ASSERT_TRUE(h.host.WaitForMessageCount(6));
  std::vector<std::string> texts = h.host.Messages();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], R"({"event":"registerPlugin","uuid":"PLUGIN-UUID"})");
  EXPECT_EQ(texts[1], R"({"context":"PLUGIN-UUID","event":"getGlobalSettings"})");
  EXPECT_TRUE(IsLog(texts[2], "First.cpp: plain {} stays")) << texts[2];
  EXPECT_TRUE(IsLog(texts[3], "Second.cpp: n=-3 b=true s=t")) << texts[3];
  EXPECT_TRUE(IsLog(texts[4], "Third.cpp: one and two")) << texts[4];
  EXPECT_TRUE(IsLog(texts[5], "Fourth.cpp: flag false")) << texts[5];
}

TEST(PluginLog, EmptyLogMessageSendsNothing) {
  ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  h.manager->LogMessage("");
  // Messages arrive in order, so once the marker is there, an earlier message for the empty text
  // would have been counted too.
  h.manager->LogMessage("marker");
  ASSERT_TRUE(h.host.WaitForMessageCount(3));
  EXPECT_EQ(h.host.Messages().back(), R"({"event":"logMessage","payload":{"message":"marker"}})");
  EXPECT_EQ(h.host.MessageCount(), 3u);
}

}  // namespace
}  // namespace zq
