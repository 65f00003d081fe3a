// Reports far larger than the usual few hundred bytes, and global settings
// whose controller members cannot be used:
//   LargeLibraries  a venue's media library (100 KB, 600 KB, 4 MB) reaches
//                   every pre-plan key's settings page whole, the small
//                   report after it follows in order, and the plugin is idle
//                   again afterwards; texts nested a million levels deep from
//                   either side are refused, and the next event is handled;
//   UnusableLists   a "controllers" that is not an array, or a "controller"
//                   that is not an object, is logged and changes nothing:
//                   every controller in use stays connected.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "tools/LargeMediaLibrary.h"

namespace zq::e2e {
namespace {

// CPU seconds the process has used (user and system), from /proc; nothing
// where /proc does not tell.
std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: the fields are counted after its ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> user >> system)) return std::nullopt;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class LargeLibraries : public SharedPlugin<LargeLibraries> {
 public:
  static constexpr char kName[] = "large";
  static constexpr bool kControllerUp = true;

  // Two pre-plan keys with their settings pages open, and a mute key whose
  // state shows that the report after each library came through.
  static void Prepare(PluginSession& s) {
    const std::size_t mark = s.Controller().MessageCount();
    s.WillAppear(kPlayPrePlan, "L-plan-a", {{"planIdentifier", "pp-000001"}});
    s.WillAppear(kPlayPrePlan, "L-plan-b", {{"planIdentifier", "pp-000002"}});
    s.WillAppear(kGlobalMute, "L-mute");
    if (s.Controller().WaitForMessage([](const std::string& t) { return t == kQueryMute; }, mark, kWait) < 0) {
      s.Fail("the keys' queries did not come");
    }
    s.InspectorAppears(kPlayPrePlan, "L-plan-a");
    s.InspectorAppears(kPlayPrePlan, "L-plan-b");
  }
};

TEST_F(LargeLibraries, EachIsForwardedWholeThenTheReportAfterItAndThePluginIdlesAgain) {
  bool muted = false;
  for (std::size_t size : {std::size_t{100'000}, std::size_t{600'000}, std::size_t{4'000'000}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string library = tools::LargeMediaLibrary(size);
    const std::size_t hostMark = S().Host().MessageCount();
    S().SendController(library);
    muted = !muted;
    S().SendController(Report("ZentriqMsg_Mute", muted ? R"({"mute":true})" : R"({"mute":false})"));
    EXPECT_GE(S().WaitHostSequence(hostMark, {ToInspector(kPlayPrePlan, "L-plan-a", library),
                                              ToInspector(kPlayPrePlan, "L-plan-b", library),
                                              SetState("L-mute", muted ? 1 : 0)}),
              0);
    ASSERT_GE(S().SyncController(), 0);
    EXPECT_EQ(CountOf(S().HostSince(hostMark), LogLine(kManagerFile, kPrePlanItem)),
              static_cast<long>(tools::LargeMediaLibraryPlans(size)));
  }

  // Idle: no controller traffic, nothing to read. The fault this guards
  // against kept a core 60-90 % busy; an idle plugin uses next to nothing,
  // and a slow machine only lowers the figure.
  const std::optional<double> before = CpuSeconds(S().Process().Pid());
  if (!before) GTEST_SKIP() << "no /proc figures for the plugin process";
  std::this_thread::sleep_for(3s);
  const std::optional<double> after = CpuSeconds(S().Process().Pid());
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 0.6) << "CPU seconds in 3 s of idle";
  // Still served: a key release reaches the controller (muted: it unmutes).
  ASSERT_TRUE(muted);
  const std::size_t mark = S().Controller().MessageCount();
  S().KeyUp(kGlobalMute, "L-mute");
  EXPECT_GE(S().WaitController(kCommandMuteOff, mark), 0);
}

TEST_F(LargeLibraries, TextsNestedTooDeepAreRefusedAndTheNextEventIsHandled) {
  // A million levels in 2 MB: read as a document, either text would overflow
  // the stack where the document is copied or written out.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::size_t hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":false})"));
  ASSERT_GE(S().WaitHost(SetState("L-mute", 0), hostMark), 0);

  // The mute key's release, with a payload too deep to read: dropped as a
  // text that does not parse. The release after it is handled, and is the
  // only one the controller hears of.
  const std::size_t mark = S().Controller().MessageCount();
  EXPECT_TRUE(S().Host().SendText(R"({"event":"keyUp","action":")" + kGlobalMute +
                                  R"(","context":"L-mute","device":"E2E-DEVICE-1","payload":{"settings":{},)"
                                  R"("coordinates":{"column":0,"row":0},"isInMultiAction":false,"deep":)" +
                                  deep + "}}"));
  S().KeyUp(kGlobalMute, "L-mute");
  ASSERT_GE(S().WaitController(kCommandMuteOn, mark), 0);
  EXPECT_EQ(CountOf(S().ControllerSince(mark), kCommandMuteOn), 1);

  // A media library as deep: logged as a report that does not parse, and
  // the report after it sets the key.
  const std::string library = R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":)" + deep + "}";
  const std::string escaped = json(library).dump();
  const std::size_t reportMark = S().Host().MessageCount();
  S().SendController(library);
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  EXPECT_GE(S().WaitHostSequence(reportMark, {LogLine(kManagerFile, escaped.substr(1, escaped.size() - 2)),
                                              LogLine(kManagerFile, kDataError), SetState("L-mute", 1)}),
            0);
  EXPECT_EQ(CountOf(S().HostSince(reportMark), ToInspector(kPlayPrePlan, "L-plan-a", library)), 0);
  EXPECT_TRUE(S().Alive()) << S().Problem();
}

// ---------------------------------------------------------------------------

class UnusableLists : public SharedPlugin<UnusableLists> {
 public:
  static constexpr char kName[] = "unusable";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    hallB = std::make_unique<StandInServer>(0);
    s.SendHost(GlobalSettings(
        {{"controllers", {{{"id", "hall-b"}, {"host", "127.0.0.1"}, {"port", hallB->Port()}}}}}));
    if (hallB->WaitForMessage([](const std::string& t) { return t == kAuthentication; }, 0, kWait) < 0) {
      s.Fail("hall-b was not reached");
    }
  }
  static void TearDownTestSuite() {
    SharedPlugin<UnusableLists>::TearDownTestSuite();
    hallB.reset();
  }

  static inline std::unique_ptr<StandInServer> hallB;
};

TEST_F(UnusableLists, AreLoggedAndLeaveEveryControllerConnected) {
  const std::string listIgnored =
      "Controller list ignored: \\\"controllers\\\" of the global settings is not an array";
  const std::string controllerIgnored =
      "Controller settings ignored: \\\"controller\\\" of the global settings is not an object";
  struct Case {
    const char* name;
    json settings;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"list as an object", {{"controllers", {{"id", "hall-b"}}}}, kManagerFile, listIgnored},
      {"list as a string", {{"controllers", "hall-b"}}, kManagerFile, listIgnored},
      {"list as a number", {{"controllers", 2}}, kManagerFile, listIgnored},
      {"list as null", {{"controllers", nullptr}}, kManagerFile, listIgnored},
      {"controller as a string", {{"controller", "127.0.0.1"}}, "ControllerEndpoint.cpp", controllerIgnored},
      {"controller as an array", {{"controller", json::array({1702})}}, "ControllerEndpoint.cpp", controllerIgnored},
  };
  S().WillAppear(kGlobalPlay, "U-play-default");
  S().WillAppear(kGlobalPlay, "U-play-b", {{"controller", "hall-b"}});
  const int defaultOpened = S().Controller().ConnectionsOpened();
  const int bOpened = hallB->ConnectionsOpened();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t hostMark = S().Host().MessageCount();
    S().SendHost(GlobalSettings(c.settings));
    EXPECT_GE(S().WaitHost(LogLine(c.file, c.line), hostMark), 0);
    // Both keys still drive their controllers, on the same connections.
    const std::size_t atDefault = S().Controller().MessageCount();
    const std::size_t atB = hallB->MessageCount();
    S().KeyUp(kGlobalPlay, "U-play-default");
    S().KeyUp(kGlobalPlay, "U-play-b");
    EXPECT_GE(S().WaitController(kCommandPlay, atDefault), 0);
    EXPECT_GE(hallB->WaitForMessage([](const std::string& t) { return t == kCommandPlay; }, atB, kWait), 0);
    const std::vector<std::string> since = S().HostSince(hostMark);
    EXPECT_EQ(CountOf(since, LogLine(kManagerFile, "Controller \\\"hall-b\\\" removed")), 0);
    EXPECT_EQ(CountOf(since, OfflineImage("U-play-b", kGlobalPlay)), 0);
    EXPECT_EQ(CountOf(since, ShowAlert("U-play-b")), 0);
  }
  EXPECT_TRUE(hallB->Connected());
  EXPECT_EQ(S().Controller().ConnectionsOpened(), defaultOpened);
  EXPECT_EQ(hallB->ConnectionsOpened(), bOpened);
}

}  // namespace
}  // namespace zq::e2e
