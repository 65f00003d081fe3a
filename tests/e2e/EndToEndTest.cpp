// End-to-end tests: the plugin executable (the Linux build, or the Windows
// build under wine) runs between a stand-in Stream Deck application on a
// loopback port that the OS picks and a stand-in Zentriq controller on the
// controller's fixed port 1702. Every text the plugin sends is compared byte
// for byte.
//
// The command that starts the plugin comes from ZQ_PLUGIN_CMD, split on
// blanks: "/path/zentriq-plugin" or "wine /path/zentriq-plugin.exe".
//
// A start under wine costs seconds, so each suite shares one plugin process
// across its tests. gtest runs the tests of a suite in the order written; a
// suite's last test may end its process.
//
// The plugin sends host messages from two threads: the main thread (host
// events) and the controller link worker (controller messages and link
// reports). Each keeps its own order, not the other's, so expectations that
// may span both match a subsequence rather than absolute positions. To know
// that the worker has handled everything sent before, a test sends the
// controller a text that is not JSON and waits for the two data-error lines
// it causes (SyncController); a key release of the play key does the same for
// the main thread, seen at the controller.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/KeyImages.h"
#include "tools/PluginProcess.h"
#include "tools/StandInServer.h"

namespace {

using json = nlohmann::json;
using zq::tools::PluginProcess;
using zq::tools::StandInServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous on purpose: a loaded machine or wine must never fail a check.
constexpr std::chrono::milliseconds kWait = 30s;
// The first start under wine creates the wine prefix, which takes a while.
constexpr std::chrono::milliseconds kStartWait = 240s;
constexpr uint16_t kControllerPort = 1702;
// What a loaded machine or wine may add to a deadline the plugin keeps.
constexpr std::chrono::milliseconds kWakeSlack = 2s;

constexpr char kPluginUuid[] = "E2E-7F3A-PLUGIN";
constexpr char kRegisterEvent[] = "registerPlugin";
constexpr char kInfo[] = R"({"application":{"language":"en"}})";

const std::string kPlayPrePlan = "net.quorvel.zentriq.playpreplan.sdplugin";
const std::string kGlobalPlay = "net.quorvel.zentriq.globalplay.sdplugin";
const std::string kGlobalPause = "net.quorvel.zentriq.globalpause.sdplugin";
const std::string kGlobalStop = "net.quorvel.zentriq.globalstop.sdplugin";
const std::string kGlobalMute = "net.quorvel.zentriq.globalmute.sdplugin";
const std::string kGlobalVolume = "net.quorvel.zentriq.globalvolume.sdplugin";
const std::string kGlobalTurnPage = "net.quorvel.zentriq.globalturnpage.sdplugin";
const std::string kBlackScreen = "net.quorvel.zentriq.blackscreen.sdplugin";
const std::string kOutputOpen = "net.quorvel.zentriq.outputopen.sdplugin";
const std::string kOutputClose = "net.quorvel.zentriq.outputcolose.sdplugin";
const std::string kDemoAction = "com.tovrik.kitsdk.demo.myaction";

// Texts the controller receives.
const std::string kAuthentication =
    R"({"ZentriqMsg": "ZentriqMsg_Authentication","identificationID": "10","params": {"username": "zentriqsdk","password": "zentriqsdk","ip": "127.0.0.1","deviceid": "100001","seize": true,"bUseRtmpPushStream": true}})";
const std::string kQueryPrePlanMark =
    R"({"ZentriqMsg": "ZentriqMsg_GetPrePlanUsingMark","identificationID": "10","params": {}})";
const std::string kQueryGlobalState = R"({"ZentriqMsg": "ZentriqMsg_GetGlobalState","identificationID": "10","params": {}})";
const std::string kQueryMute = R"({"ZentriqMsg": "ZentriqMsg_Mute","identificationID": "10","params": {}})";
const std::string kQueryAllMonitor = R"({"ZentriqMsg": "ZentriqMsg_GetAllMonitor","identificationID": "10","params": {}})";
const std::string kQueryVolume = R"({"ZentriqMsg": "ZentriqMsg_Volume","identificationID": "10","params": {}})";
const std::string kQueryBlackScreen = R"({"ZentriqMsg": "ZentriqMsg_GetBlackScreen","identificationID": "10","params": {}})";
const std::string kQueryMediaLibs = R"({"ZentriqMsg": "ZentriqMsg_GetMediaLibs","identificationID": "10","params": {}})";

const std::string kCommandPlay = R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kCommandPause = R"({"ZentriqMsg":"ZentriqMsg_Pause","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kCommandStop = R"({"ZentriqMsg":"ZentriqMsg_Stop","identificationID":"10","params":{"onlySetReal":true}})";
const std::string kCommandMuteOn = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":true}})";
const std::string kCommandMuteOff = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":false}})";
const std::string kCommandBlackOn =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":true}})";
const std::string kCommandBlackOff =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":false}})";
const std::string kCommandOutputsOn =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":true}})";
const std::string kCommandOutputsOff =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":false}})";
const std::string kCommandPrevPage =
    R"({"ZentriqMsg":"ZentriqMsg_PrevPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";
const std::string kCommandNextPage =
    R"({"ZentriqMsg":"ZentriqMsg_NextPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";

std::string VolumeCommand(int volume) {
  return R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":)" + std::to_string(volume) +
         "}}";
}

// Source-file prefixes of the plugin's log lines.
const std::string kManagerFile = "ESDConnectionManager.cpp";
const std::string kPluginFile = "ESDPlugin.cpp";
const std::string kMyPluginFile = "MyPlugin.cpp";
const std::string kMyActionFile = "MyAction.cpp";
const std::string kDataError = "数据错误---";
const std::string kPrePlanItem = "有名称预案数据---";

// Texts the host receives. `message` is the content of a JSON string, already
// escaped where it needs to be.
std::string LogLine(const std::string& file, const std::string& message) {
  return R"({"event":"logMessage","payload":{"message":")" + file + ": " + message + "\"}}";
}
std::string SetState(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}
std::string ShowOk(const std::string& context) { return R"({"context":")" + context + R"(","event":"showOk"})"; }
std::string ShowAlert(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"showAlert"})";
}
std::string ToInspector(const std::string& action, const std::string& context, const std::string& payload) {
  return R"({"action":")" + action + R"(","context":")" + context +
         R"(","event":"sendToPropertyInspector","payload":)" + payload + "}";
}
std::string LinkStatus(const std::string& status) {
  return R"({"ZentriqMsg":"linkstatus","identificationID":"10","params":{"nLinkStatus":")" + status + "\"}}";
}
std::string Registration() {
  return std::string(R"({"event":")") + kRegisterEvent + R"(","uuid":")" + kPluginUuid + "\"}";
}

// The property-inspector message and the three diagnostic lines behind it.
std::vector<std::string> InspectorLines(const std::string& action, const std::string& context,
                                        const std::string& payload) {
  return {ToInspector(action, context, payload), LogLine(kManagerFile, "inContext"), LogLine(kManagerFile, context),
          LogLine(kManagerFile, action)};
}

// What every key release of a controller action logs before its command.
std::vector<std::string> KeyUpLines(const std::string& action, const std::string& context) {
  return {LogLine(kMyPluginFile, "Asked to get or create unknown action: " + action), LogLine(kPluginFile, "******"),
          LogLine(kPluginFile, context), LogLine(kPluginFile, "******"),
          LogLine(kPluginFile, "No action for keyup - " + action + " " + context)};
}

std::vector<std::string> Concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string Report(const std::string& kind, const std::string& data) {
  return R"({"ZentriqMsg":")" + kind + R"(","identificationID":"10","data":)" + data + "}";
}

std::string Dump(const std::vector<std::string>& texts, std::size_t from) {
  std::ostringstream out;
  const std::size_t kMaxShown = 60;
  std::size_t start = texts.size() > from + kMaxShown ? texts.size() - kMaxShown : from;
  for (std::size_t i = start; i < texts.size(); ++i) out << "  [" << i << "] " << texts[i] << "\n";
  if (start == texts.size()) out << "  (none)\n";
  return out.str();
}

std::string FileTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::vector<std::string> PluginCommand() {
  const char* command = std::getenv("ZQ_PLUGIN_CMD");
  return command == nullptr ? std::vector<std::string>() : PluginProcess::SplitCommand(command);
}

PluginProcess::Options PluginOptions(const std::vector<std::string>& command, const std::vector<std::string>& args,
                                     const std::string& outputBase) {
  PluginProcess::Options options;
  options.argv = Concat(command, args);
  if (PluginProcess::IsWineCommand(command)) options.env = PluginProcess::WineEnvironment();
  options.out = PluginProcess::Output::ToFile(outputBase + ".stdout");
  options.err = PluginProcess::Output::ToFile(outputBase + ".stderr");
  return options;
}

std::string OutputBase(const std::string& name) {
  return testing::TempDir() + "zq-e2e-" + name + "-" + std::to_string(::getpid());
}

// The plugin's output is kept only when something failed.
void RemoveOutputsUnlessFailed(const std::string& outputBase) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const testing::TestSuite* suite = unit.current_test_suite();
  if (outputBase.empty() || testing::Test::HasFailure() || unit.Failed() || (suite != nullptr && suite->Failed())) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove(outputBase + ".stdout", ec);
  std::filesystem::remove(outputBase + ".stderr", ec);
}

// Link settings beside the executable would change the authentication text.
std::string SettingsFileBesideExecutable(const std::vector<std::string>& command) {
  std::filesystem::path beside = std::filesystem::path(command.back()).parent_path() / "zentriq-link.json";
  std::error_code ec;
  return std::filesystem::exists(beside, ec) ? beside.string() : std::string();
}

// One plugin process between a stand-in host and a stand-in controller.
class PluginSession {
 public:
  ~PluginSession() { Stop(); }

  // Starts the stand-ins and the plugin, then waits for the registration
  // and, with the controller up, for the authentication text.
  bool Start(const std::string& name, bool controllerUp) {
    const std::vector<std::string> command = command_.empty() ? PluginCommand() : command_;
    if (command.empty()) return Fail("ZQ_PLUGIN_CMD is not set (e.g. \"/path/zentriq-plugin\")");
    std::string settings = SettingsFileBesideExecutable(command);
    if (!settings.empty() && command_.empty()) return Fail("remove " + settings + ": it changes what the plugin sends");
    if (controllerUp) {
      if (!StartController()) return Fail("port 1702 is taken by another process");
    } else {
      StandInServer probe(kControllerPort);  // nothing else may answer in the controller's place
      if (!probe.Listening()) return Fail("port 1702 is taken by another process");
    }
    host_ = std::make_unique<StandInServer>(0);
    if (!host_->Listening()) return Fail("the stand-in host cannot listen");
    outputBase_ = OutputBase(name);
    const std::vector<std::string> args = {"-port",          std::to_string(host_->Port()),
                                           "-pluginUUID",    kPluginUuid,
                                           "-registerEvent", kRegisterEvent,
                                           "-info",          kInfo};
    if (!process_.Start(PluginOptions(command, args, outputBase_))) return Fail(process_.Error());
    if (!host_->WaitForConnection(kStartWait)) return Fail("the plugin did not connect to the host");
    long registration = host_->WaitForMessage([](const std::string& t) { return t == Registration(); }, 0, kWait);
    if (registration != 0) {
      return Fail("the registration was not the first host message:\n" + Dump(host_->Messages(), 0));
    }
    if (controllerUp) {
      long auth = controller_->WaitForMessage([](const std::string& t) { return t == kAuthentication; }, 0, kWait);
      if (auth != 0) {
        return Fail("the authentication was not the first controller text:\n" + Dump(controller_->Messages(), 0));
      }
    }
    return true;
  }

  bool Fail(const std::string& problem) {
    if (problem_.empty()) problem_ = problem + Stderr();
    return false;
  }
  std::string Problem() const { return problem_; }
  bool Alive() {
    if (!problem_.empty()) return false;
    if (process_.Running()) return true;
    problem_ = "the plugin process has ended, exit code " + std::to_string(process_.Wait(0ms).value_or(-1)) + Stderr();
    return false;
  }
  std::string Stderr() const {
    return outputBase_.empty() ? std::string() : "\nplugin stderr:\n" + FileTail(outputBase_ + ".stderr");
  }

  // Starts the plugin with this command instead of ZQ_PLUGIN_CMD's (a copy
  // of the executable with a settings file beside it).
  void UseCommand(std::vector<std::string> command) { command_ = std::move(command); }
  std::string OutputPath(const char* stream) const { return outputBase_ + stream; }

  StandInServer& Host() { return *host_; }
  StandInServer& Controller() { return *controller_; }
  PluginProcess& Process() { return process_; }

  bool StartController() {
    controller_ = std::make_unique<StandInServer>(kControllerPort);
    return controller_->Listening();
  }
  void StopController() { controller_.reset(); }

  // Host events. Like the plugin, the session remembers which action each
  // context was last named with.
  void SendHost(const json& event) {
    recorded_[event.value("context", "")] = event.value("action", "");
    EXPECT_TRUE(host_->SendText(event.dump())) << "host event not sent: " << event.dump();
  }
  void WillAppear(const std::string& action, const std::string& context, const json& settings = json::object()) {
    SendHost(KeyEvent("willAppear", action, context, settings));
  }
  void KeyUp(const std::string& action, const std::string& context) {
    SendHost(KeyEvent("keyUp", action, context, json::object()));
  }
  void InspectorAppears(const std::string& action, const std::string& context) {
    SendHost({{"event", "propertyInspectorDidAppear"}, {"action", action}, {"context", context}, {"device", kDevice}});
  }
  // The contexts recorded under action, in ascending order.
  std::vector<std::string> ContextsOf(const std::string& action) const {
    std::vector<std::string> contexts;
    for (const auto& entry : recorded_) {
      if (entry.second == action) contexts.push_back(entry.first);
    }
    return contexts;
  }

  void SendController(const std::string& text) {
    EXPECT_TRUE(controller_->SendText(text)) << "controller text not sent: " << text;
  }

  // Index of the first host text equal to text at or after from; -1 (and a
  // failure showing what came) when none comes in time.
  long WaitHost(const std::string& text, std::size_t from) { return WaitFor(*host_, "host", text, from); }
  long WaitController(const std::string& text, std::size_t from) {
    return WaitFor(*controller_, "controller", text, from);
  }

  // Waits for texts to arrive at the host in this order, others possibly in
  // between; returns the index of the last one, or -1.
  long WaitHostSequence(std::size_t from, const std::vector<std::string>& texts) {
    long at = static_cast<long>(from) - 1;
    for (const std::string& text : texts) {
      at = WaitHost(text, static_cast<std::size_t>(at + 1));
      if (at < 0) return -1;
    }
    return at;
  }

  // Returns once the controller link worker has handled every controller
  // text sent before: the index of the data-error line that the barrier
  // text caused, or -1.
  long SyncController() {
    const std::string token = "e2e-barrier-" + std::to_string(++barriers_);
    std::size_t from = host_->MessageCount();
    SendController(token);
    long echoed = WaitHost(LogLine(kManagerFile, token), from);
    return echoed < 0 ? -1 : WaitHost(LogLine(kManagerFile, kDataError), static_cast<std::size_t>(echoed + 1));
  }

  std::vector<std::string> HostSince(std::size_t from) const { return Since(*host_, from); }
  std::vector<std::string> ControllerSince(std::size_t from) const { return Since(*controller_, from); }

 private:
  static constexpr char kDevice[] = "E2E-DEVICE-1";

  static json KeyEvent(const std::string& event, const std::string& action, const std::string& context,
                       const json& settings) {
    return {{"event", event},
            {"action", action},
            {"context", context},
            {"device", kDevice},
            {"payload",
             {{"settings", settings}, {"coordinates", {{"column", 0}, {"row", 0}}}, {"isInMultiAction", false}}}};
  }

  static std::vector<std::string> Since(const StandInServer& server, std::size_t from) {
    std::vector<std::string> all = server.Messages();
    return from >= all.size() ? std::vector<std::string>() : std::vector<std::string>(all.begin() + from, all.end());
  }

  long WaitFor(StandInServer& server, const char* peer, const std::string& text, std::size_t from) {
    long at = server.WaitForMessage([&text](const std::string& t) { return t == text; }, from, kWait);
    if (at < 0) {
      ADD_FAILURE() << "the " << peer << " did not receive\n  " << text << "\nafter index " << from
                    << "; it received:\n"
                    << Dump(server.Messages(), from) << Stderr();
    }
    return at;
  }

  void Stop() {
    if (process_.Running() && host_ && host_->Connected()) {
      host_->Close();
      process_.Wait(kWait);
    }
    process_.Kill();
    controller_.reset();
    host_.reset();
    RemoveOutputsUnlessFailed(outputBase_);
  }

  std::unique_ptr<StandInServer> controller_;
  std::unique_ptr<StandInServer> host_;
  PluginProcess process_;
  std::string outputBase_;
  std::string problem_;
  std::map<std::string, std::string> recorded_;
  int barriers_ = 0;
  std::vector<std::string> command_;
};

// A suite whose tests share one plugin process. Suite gives kName and
// kControllerUp, and may hide Prepare to set the scene once.
template <typename Suite>
class SharedPlugin : public testing::Test {
 public:
  static void SetUpTestSuite() {
    session_ = std::make_unique<PluginSession>();
    if (session_->Start(Suite::kName, Suite::kControllerUp)) Suite::Prepare(*session_);
  }
  static void TearDownTestSuite() { session_.reset(); }
  static void Prepare(PluginSession&) {}

 protected:
  void SetUp() override { ASSERT_TRUE(session_->Alive()) << session_->Problem(); }
  PluginSession& S() { return *session_; }

  static inline std::unique_ptr<PluginSession> session_;
};

// ---------------------------------------------------------------------------
// Queries, commands, inspector messages and logs, with the controller up.

class PluginKeys : public SharedPlugin<PluginKeys> {
 public:
  static constexpr char kName[] = "keys";
  static constexpr bool kControllerUp = true;
};

TEST_F(PluginKeys, AppearingKeyAsksControllerForTheStateItShows) {
  struct Case {
    const char* name;
    std::string action;
    std::string query;  // empty: the key asks for nothing
  };
  const Case cases[] = {
      {"play pre-plan", kPlayPrePlan, kQueryPrePlanMark}, {"play", kGlobalPlay, kQueryGlobalState},
      {"pause", kGlobalPause, kQueryGlobalState},         {"stop", kGlobalStop, kQueryGlobalState},
      {"mute", kGlobalMute, kQueryMute},                  {"volume", kGlobalVolume, kQueryVolume},
      {"page turn", kGlobalTurnPage, ""},                 {"black screen", kBlackScreen, kQueryBlackScreen},
      {"outputs on", kOutputOpen, kQueryAllMonitor},      {"outputs off", kOutputClose, kQueryAllMonitor},
  };
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    S().WillAppear(c.action, std::string("appear-") + c.name);
    if (!c.query.empty()) expected.push_back(c.query);
    // The media library is not known yet: the pre-plan key asks for it too (its title shows the plan's name).
    if (c.action == kPlayPrePlan) expected.push_back(kQueryMediaLibs);
  }
  // The last key asks too, so once its query is in, any extra text or a
  // query from the page-turn key would show up in the list.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + expected.size(), kWait));
  EXPECT_EQ(S().ControllerSince(controllerMark), expected);
  // The page-turn key logs its selection instead.
  EXPECT_GE(S().WaitHost(LogLine(kManagerFile, "***turnpage_map*** 0"), hostMark), 0);
}

TEST_F(PluginKeys, KeyReleaseSendsItsCommand) {
  struct Case {
    const char* context;
    std::string action;
    json appearSettings;     // null: the key released without having appeared
    std::string appearQuery;  // what the appearance sends first, if anything
    std::string command;
    std::vector<std::string> hostAfter;  // host texts after the key-release lines
  };
  const Case cases[] = {
      {"cmd-play", kGlobalPlay, nullptr, "", kCommandPlay, {}},
      {"cmd-pause", kGlobalPause, nullptr, "", kCommandPause, {}},
      {"cmd-stop", kGlobalStop, nullptr, "", kCommandStop, {}},
      {"cmd-outputs-on", kOutputOpen, nullptr, "", kCommandOutputsOn, {}},
      {"cmd-outputs-off", kOutputClose, nullptr, "", kCommandOutputsOff, {}},
      {"cmd-page-prev", kGlobalTurnPage, {{"GlobalTurnPageselect", "0"}}, "", kCommandPrevPage,
       {SetState("cmd-page-prev", 0)}},
      {"cmd-page-next", kGlobalTurnPage, {{"GlobalTurnPageselect", "1"}}, "", kCommandNextPage,
       {SetState("cmd-page-next", 1)}},
      // The identifier holds a quotation mark and a backslash: both escaped.
      {"cmd-plan", kPlayPrePlan, {{"planIdentifier", "pl\"an\\7"}}, kQueryPrePlanMark,
       R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":"pl\"an\\7","onlySetReal":true}})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::size_t controllerMark = S().Controller().MessageCount();
    std::size_t hostMark = S().Host().MessageCount();
    if (!c.appearSettings.is_null()) S().WillAppear(c.action, c.context, c.appearSettings);
    S().KeyUp(c.action, c.context);
    ASSERT_GE(S().WaitController(c.command, controllerMark), 0);
    std::vector<std::string> expected = {c.command};
    if (!c.appearQuery.empty()) expected.insert(expected.begin(), c.appearQuery);
    EXPECT_EQ(S().ControllerSince(controllerMark), expected);
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(c.action, c.context), c.hostAfter)), 0);
  }
}

TEST_F(PluginKeys, MuteAndBlackScreenKeysAskForTheOppositeOfTheReportedState) {
  std::size_t queries = S().Controller().MessageCount();
  S().WillAppear(kGlobalMute, "toggle-mute");
  S().WillAppear(kBlackScreen, "toggle-black");
  // The keys must be known before their reports come.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(queries + 2, kWait));
  struct Case {
    const char* name;
    std::string report;
    std::string action;
    std::string context;
    int keyState;  // what the report shows on the key
    std::string command;
    std::vector<std::string> logAfter;  // log lines after the key-release lines
  };
  const Case cases[] = {
      {"muted", Report("ZentriqMsg_Mute", R"({"mute":true})"), kGlobalMute, "toggle-mute", 1, kCommandMuteOff,
       {LogLine(kPluginFile, "ASDFASD----------true")}},
      {"unmuted", Report("ZentriqMsg_Mute", R"({"mute":false})"), kGlobalMute, "toggle-mute", 0, kCommandMuteOn,
       {LogLine(kPluginFile, "ASDFASD----------false")}},
      {"black screen on", Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true,"blackscreenSwitching":false})"),
       kBlackScreen, "toggle-black", 0, kCommandBlackOff, {}},
      {"black screen off",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":false})"), kBlackScreen,
       "toggle-black", 2, kCommandBlackOn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.report);
    // Once the key shows the report, the plugin holds the state: the report
    // is handled under the same lock as the key release.
    ASSERT_GE(S().WaitHost(SetState(c.context, c.keyState), hostMark), 0);
    std::size_t controllerMark = S().Controller().MessageCount();
    hostMark = S().Host().MessageCount();
    S().KeyUp(c.action, c.context);
    ASSERT_GE(S().WaitController(c.command, controllerMark), 0);
    EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{c.command});
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(c.action, c.context), c.logAfter)), 0);
  }
}

TEST_F(PluginKeys, VolumeKeyStepsTenFromTheReportedVolume) {
  std::size_t queries = S().Controller().MessageCount();
  S().WillAppear(kGlobalVolume, "volume-up", {{"volumevalue", "0"}});
  S().WillAppear(kGlobalVolume, "volume-down", {{"volumevalue", "1"}});
  ASSERT_TRUE(S().Controller().WaitForMessageCount(queries + 2, kWait));
  struct Case {
    int reported;
    const char* context;
    int direction;
    int sent;
  };
  const Case cases[] = {
      {100, "volume-up", 0, 100}, {95, "volume-up", 0, 100},   {90, "volume-up", 0, 100},
      {15, "volume-down", 1, 5},  {10, "volume-down", 1, 10},  {5, "volume-down", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context) + " from " + std::to_string(c.reported));
    S().SendController(Report("ZentriqMsg_Volume", R"({"volume":)" + std::to_string(c.reported) + "}"));
    ASSERT_GE(S().SyncController(), 0);  // a volume report changes no key: wait for the worker instead
    std::size_t controllerMark = S().Controller().MessageCount();
    std::size_t hostMark = S().Host().MessageCount();
    S().KeyUp(kGlobalVolume, c.context);
    ASSERT_GE(S().WaitController(VolumeCommand(c.sent), controllerMark), 0);
    EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{VolumeCommand(c.sent)});
    // After the release the key shows its direction again.
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(KeyUpLines(kGlobalVolume, c.context),
                                                    {SetState(c.context, c.direction)})),
              0);
  }
}

TEST_F(PluginKeys, InspectorLearnsLinkStatusAndPrePlanInspectorAsksForMediaLibraries) {
  struct Case {
    std::string action;
    const char* context;
  };
  const Case cases[] = {{kGlobalMute, "inspect-mute"}, {kPlayPrePlan, "inspect-plan"}};
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    S().InspectorAppears(c.action, c.context);
    expected = Concat(expected, InspectorLines(c.action, c.context, LinkStatus("0")));
  }
  EXPECT_GE(S().WaitHostSequence(hostMark, expected), 0);
  // Only the pre-plan inspector asks; it came second, so a query from the
  // mute inspector would stand before it.
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kQueryMediaLibs});
}

TEST_F(PluginKeys, MediaLibraryAnswerReachesEveryPrePlanInspector) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kPlayPrePlan, "libs-plan-b", {{"planIdentifier", "p-2"}});
  S().WillAppear(kPlayPrePlan, "libs-plan-a", {{"planIdentifier", "p-1"}});
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + 2, kWait));

  // A pre-plan group with entries of three and zero items, and a group of
  // another kind whose item must not count.
  const std::string answer =
      R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":[)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"isGroup":true,"name":"Show","data":[{"isGroup":false,"name":"Opening","id":"p-1","type":3},)"
      R"({"isGroup":false,"name":"Keynote","id":"p-2","type":3},{"isGroup":false,"name":"Finale","id":"p-3","type":3}]},)"
      R"({"isGroup":true,"name":"Empty","data":[]}]},)"
      R"({"MediaGroup":"视频","MediaGrouptype":1,"data":[{"isGroup":true,"name":"Clips","data":[)"
      R"({"isGroup":false,"name":"intro.mp4","id":"v-1","type":1}]}]}]})";
  // The answer as the host receives it: the same value, keys in byte order.
  const std::string forwarded =
      R"({"MediaLibs":[)"
      R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[)"
      R"({"data":[{"id":"p-1","isGroup":false,"name":"Opening","type":3},)"
      R"({"id":"p-2","isGroup":false,"name":"Keynote","type":3},{"id":"p-3","isGroup":false,"name":"Finale","type":3}],)"
      R"("isGroup":true,"name":"Show"},)"
      R"({"data":[],"isGroup":true,"name":"Empty"}]},)"
      R"({"MediaGroup":"视频","MediaGrouptype":1,"data":[{"data":[)"
      R"({"id":"v-1","isGroup":false,"name":"intro.mp4","type":1}],"isGroup":true,"name":"Clips"}]}],)"
      R"("ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10"})";

  std::size_t hostMark = S().Host().MessageCount();
  S().SendController(answer);
  std::vector<std::string> expected(3, LogLine(kManagerFile, kPrePlanItem));
  const std::vector<std::string> inspectors = S().ContextsOf(kPlayPrePlan);
  ASSERT_GE(inspectors.size(), 2u);
  for (const std::string& context : inspectors) {
    expected = Concat(expected, InspectorLines(kPlayPrePlan, context, forwarded));
  }
  EXPECT_GE(S().WaitHostSequence(hostMark, expected), 0);

  long synced = S().SyncController();
  ASSERT_GE(synced, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(std::count(since.begin(), since.end(), LogLine(kManagerFile, kPrePlanItem)), 3);
}

TEST_F(PluginKeys, ControllerTextThatIsNotJsonIsLoggedAsDataError) {
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
    std::string logged;  // JSON string content of the first log line
  };
  const Case cases[] = {
      {"plain words", "hello controller", false, "hello controller"},
      {"report cut off", R"({"ZentriqMsg": "ZentriqMsg_Mute")", false, R"({\"ZentriqMsg\": \"ZentriqMsg_Mute\")"},
      // Not UTF-8 (so it can only come as a binary message): each bad byte
      // becomes U+FFFD in the log line.
      {"bytes that are not UTF-8", "\xff\xfe tail", true, "\xEF\xBF\xBD\xEF\xBF\xBD tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    EXPECT_TRUE(c.binary ? S().Controller().SendBinary(c.bytes) : S().Controller().SendText(c.bytes));
    long text = S().WaitHost(LogLine(kManagerFile, c.logged), hostMark);
    ASSERT_GE(text, 0);
    // Both lines come from the link worker, one right after the other.
    ASSERT_TRUE(S().Host().WaitForMessageCount(static_cast<std::size_t>(text) + 2, kWait));
    EXPECT_EQ(S().Host().Messages()[static_cast<std::size_t>(text) + 1], LogLine(kManagerFile, kDataError));
  }
}

TEST_F(PluginKeys, DemoActionKeyReleaseIsConfirmedWithOkMark) {
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp(kDemoAction, "demo-key");
  S().KeyUp(kGlobalPlay, "demo-after");  // its command shows that the demo key's release has been handled
  long ok = S().WaitHostSequence(hostMark, {LogLine(kPluginFile, "******"), LogLine(kPluginFile, "demo-key"),
                                            LogLine(kPluginFile, "******"), LogLine(kMyActionFile, "KeyUp"),
                                            ShowOk("demo-key")});
  EXPECT_GE(ok, 0);
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
  std::vector<std::string> since = S().HostSince(hostMark);
  const std::string unknown = LogLine(kMyPluginFile, "Asked to get or create unknown action: " + kDemoAction);
  EXPECT_EQ(std::count(since.begin(), since.end(), unknown), 0) << "the demo action has an action object";
}

// ---------------------------------------------------------------------------
// Key states from controller reports.

class KeyFeedback : public SharedPlugin<KeyFeedback> {
 public:
  static constexpr char kName[] = "feedback";
  static constexpr bool kControllerUp = true;
};

TEST_F(KeyFeedback, ReportSetsEveryKeyOfItsActionsInContextOrder) {
  // Appearing in reverse: the states must still come in ascending context order.
  struct Key {
    const char* context;
    std::string action;
    json settings;
  };
  const Key keys[] = {
      {"K14", kGlobalVolume, {{"volumevalue", "1"}}},
      {"K13", kBlackScreen, json::object()},
      {"K12", kPlayPrePlan, json::object()},
      {"K11", kGlobalMute, json::object()},
      {"K10", kGlobalPlay, json::object()},
      {"K09", kBlackScreen, json::object()},
      {"K08", kPlayPrePlan, {{"planIdentifier", "plan-B"}}},
      {"K07", kGlobalStop, json::object()},
      {"K06", kOutputOpen, json::object()},
      {"K05", kGlobalPause, json::object()},
      {"K04", kGlobalMute, json::object()},
      {"K03", kPlayPrePlan, {{"planIdentifier", "plan-A"}}},
      {"K02", kGlobalPlay, json::object()},
      {"K01", kOutputClose, json::object()},
  };
  std::size_t controllerMark = S().Controller().MessageCount();
  for (const Key& key : keys) S().WillAppear(key.action, key.context, key.settings);
  // Every key has appeared once its query is in.
  ASSERT_TRUE(S().Controller().WaitForMessageCount(controllerMark + std::size(keys), kWait));

  struct Case {
    const char* name;
    std::string report;
    std::vector<std::string> states;
  };
  const Case cases[] = {
      {"global state 0 (playing)", Report("ZentriqMsg_GetGlobalState", R"({"state":0})"),
       {SetState("K02", 0), SetState("K05", 1), SetState("K07", 1), SetState("K10", 0)}},
      {"global state 1 (paused)", Report("ZentriqMsg_GetGlobalState", R"({"state":1})"),
       {SetState("K02", 1), SetState("K05", 0), SetState("K07", 1), SetState("K10", 1)}},
      {"global state 2 (stopped)", Report("ZentriqMsg_GetGlobalState", R"({"state":2})"),
       {SetState("K02", 1), SetState("K05", 1), SetState("K07", 0), SetState("K10", 1)}},
      {"global state 5", Report("ZentriqMsg_GetGlobalState", R"({"state":5})"), {}},
      {"outputs 0", Report("ZentriqMsg_GetAllMonitor", R"({"state":0})"), {SetState("K01", 0), SetState("K06", 1)}},
      {"outputs 1", Report("ZentriqMsg_GetAllMonitor", R"({"state":1})"), {SetState("K01", 1), SetState("K06", 0)}},
      {"outputs 2", Report("ZentriqMsg_GetAllMonitor", R"({"state":2})"), {SetState("K01", 1), SetState("K06", 1)}},
      {"outputs 3", Report("ZentriqMsg_GetAllMonitor", R"({"state":3})"), {SetState("K01", 0), SetState("K06", 1)}},
      {"muted", Report("ZentriqMsg_Mute", R"({"mute":true})"), {SetState("K04", 1), SetState("K11", 1)}},
      {"unmuted, with a comment", Report("ZentriqMsg_Mute", R"({"mute":false})") + " // from the console",
       {SetState("K04", 0), SetState("K11", 0)}},
      {"black screen on", Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true,"blackscreenSwitching":false})"),
       {SetState("K09", 0), SetState("K13", 0)}},
      {"black screen switching",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":true})"),
       {SetState("K09", 1), SetState("K13", 1)}},
      {"black screen off",
       Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":false,"blackscreenSwitching":false})"),
       {SetState("K09", 2), SetState("K13", 2)}},
      {"pre-plan B in use",
       Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"plan-B","editingPrePlanId":"plan-A"})"),
       {SetState("K03", 0), SetState("K08", 1), SetState("K12", 0)}},
      {"no pre-plan in use", Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":""})"),
       {SetState("K03", 0), SetState("K08", 0), SetState("K12", 1)}},
      {"volume", Report("ZentriqMsg_Volume", R"({"volume":40})"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.report);
    long synced = S().SyncController();
    ASSERT_GE(synced, 0);
    std::vector<std::string> states;
    std::vector<std::string> all = S().Host().Messages();
    for (std::size_t i = hostMark; i < static_cast<std::size_t>(synced); ++i) {
      if (all[i].find(R"("event":"setState")") != std::string::npos) states.push_back(all[i]);
    }
    EXPECT_EQ(states, c.states);
  }
}

// ---------------------------------------------------------------------------
// The controller going away and coming back.

class ControllerRestart : public SharedPlugin<ControllerRestart> {
 public:
  static constexpr char kName[] = "restart";
  static constexpr bool kControllerUp = true;

  // Keys of four kinds, and a pre-plan inspector as the latest host event.
  // No outputs key: its query must not come back.
  static void Prepare(PluginSession& s) {
    std::size_t controllerMark = s.Controller().MessageCount();
    s.WillAppear(kGlobalPlay, "R-play");
    s.WillAppear(kGlobalMute, "R-mute");
    s.WillAppear(kGlobalVolume, "R-volume", {{"volumevalue", "1"}});
    s.WillAppear(kBlackScreen, "R-black");
    s.InspectorAppears(kPlayPrePlan, "R-plan");
    if (!s.Controller().WaitForMessageCount(controllerMark + 5, kWait)) s.Fail("the keys' queries did not come");
  }
};

// What a new controller connection receives: the authentication, the media
// libraries for the pre-plan inspector, then one query per recorded kind.
const std::vector<std::string> kResync = {kAuthentication, kQueryMediaLibs,   kQueryPrePlanMark, kQueryGlobalState,
                                          kQueryMute,      kQueryVolume,      kQueryBlackScreen};

TEST_F(ControllerRestart, DroppedConnectionIsReopenedAtOnceAndKeysResync) {
  std::size_t controllerMark = S().Controller().MessageCount();
  std::size_t hostMark = S().Host().MessageCount();
  int opened = S().Controller().ConnectionsOpened();
  ASSERT_TRUE(S().Controller().Close());
  EXPECT_TRUE(S().Controller().WaitForMessageCount(controllerMark + kResync.size(), kWait));
  EXPECT_EQ(S().ControllerSince(controllerMark), kResync);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened + 1);
  EXPECT_EQ(S().Controller().LastOrigin(), "zentriqsdk");
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("0"))), 0);
}

// Field report: "mute key does nothing after controller restart".
TEST_F(ControllerRestart, RestartedControllerResyncsKeysAndMuteKeyWorksAgain) {
  std::size_t hostMark = S().Host().MessageCount();
  S().StopController();
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("-1"))), 0);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  // The next attempt comes within the 2 s retry wait.
  EXPECT_TRUE(S().Controller().WaitForMessageCount(kResync.size(), kWait));
  ASSERT_EQ(S().ControllerSince(0), kResync);
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kPlayPrePlan, "R-plan", LinkStatus("0"))), 0);

  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_Mute", R"({"mute":true})"));
  ASSERT_GE(S().WaitHost(SetState("R-mute", 1), hostMark), 0);
  std::size_t controllerMark = S().Controller().MessageCount();
  S().KeyUp(kGlobalMute, "R-mute");
  ASSERT_GE(S().WaitController(kCommandMuteOff, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandMuteOff});
}

TEST_F(ControllerRestart, HostClosingEndsPluginWithExitCodeZero) {
  ASSERT_TRUE(S().Host().Close());
  std::optional<int> code = S().Process().Wait(kWait);
  ASSERT_TRUE(code.has_value()) << "the plugin still runs after the host closed";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(S().Controller().WaitForDisconnection(kWait)) << "the controller link stayed open";
}

// ---------------------------------------------------------------------------
// No controller at all: the link stays down and the plugin retries.

class ControllerDown : public SharedPlugin<ControllerDown> {
 public:
  static constexpr char kName[] = "down";
  static constexpr bool kControllerUp = false;
};

TEST_F(ControllerDown, InspectorSeesLinkDownAndFailedAttemptsEveryTwoSeconds) {
  std::size_t hostMark = S().Host().MessageCount();
  S().InspectorAppears(kGlobalMute, "down-inspect");
  // The inspector's own answer, then one report per failed attempt.
  const std::string down = ToInspector(kGlobalMute, "down-inspect", LinkStatus("-1"));
  std::vector<Clock::time_point> seen;
  long at = static_cast<long>(hostMark) - 1;
  for (int i = 0; i < 4; ++i) {
    at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
    ASSERT_GE(at, 0) << "report " << i;
    seen.push_back(Clock::now());
  }
  // Two retry waits of 2 s lie between the second and the fourth report;
  // allow a second for delivery jitter.
  EXPECT_GE(seen[3] - seen[1], 3s);
}

TEST_F(ControllerDown, DroppedKeyReleaseShowsAlert) {
  struct Case {
    const char* context;
    std::string action;
    json appearSettings;
    std::vector<std::string> between;  // after the key-release lines, before the alert
    std::vector<std::string> after;    // after the alert
  };
  const Case cases[] = {
      {"down-play", kGlobalPlay, nullptr, {}, {}},
      {"down-outputs-off", kOutputClose, nullptr, {}, {}},
      {"down-mute", kGlobalMute, nullptr, {LogLine(kPluginFile, "ASDFASD----------false")}, {}},
      {"down-volume", kGlobalVolume, {{"volumevalue", "1"}}, {}, {SetState("down-volume", 1)}},
      {"down-plan", kPlayPrePlan, {{"planIdentifier", "p-9"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::size_t hostMark = S().Host().MessageCount();
    if (!c.appearSettings.is_null()) S().WillAppear(c.action, c.context, c.appearSettings);
    S().KeyUp(c.action, c.context);
    std::vector<std::string> expected = Concat(KeyUpLines(c.action, c.context), c.between);
    expected.push_back(ShowAlert(c.context));
    EXPECT_GE(S().WaitHostSequence(hostMark, Concat(expected, c.after)), 0);
  }

  // No alert where no command was dropped: an action without a command, and
  // the demo action, which answers with its OK mark.
  std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp("net.quorvel.zentriq.unknown.sdplugin", "down-unknown");
  S().KeyUp(kDemoAction, "down-demo");
  ASSERT_GE(S().WaitHost(ShowOk("down-demo"), hostMark), 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(std::count(since.begin(), since.end(), ShowAlert("down-unknown")), 0);
  EXPECT_EQ(std::count(since.begin(), since.end(), ShowAlert("down-demo")), 0);
}

TEST_F(ControllerDown, HostClosingEndsPluginWithExitCodeZero) {
  ASSERT_TRUE(S().Host().Close());
  std::optional<int> code = S().Process().Wait(kWait);
  ASSERT_TRUE(code.has_value()) << "the plugin still runs after the host closed";
  EXPECT_EQ(*code, 0);
}

// ---------------------------------------------------------------------------
// The controller's address and credentials from the global settings and the
// settings file.

const std::string kGlobalSettingsRequest = std::string(R"({"context":")") + kPluginUuid + R"(","event":"getGlobalSettings"})";
const std::string kEndpointFile = "ControllerEndpoint.cpp";
// Passwords the tests hand the plugin; none may ever show in its output.
const std::vector<std::string> kSecrets = {"gl0bal-S3cret", "sec0nd-S3cret", "f1le-S3cret", "b4d-S3cret"};

std::string AuthenticationFor(const std::string& username, const std::string& password) {
  return R"({"ZentriqMsg": "ZentriqMsg_Authentication","identificationID": "10","params": {"username": ")" + username +
         R"(","password": ")" + password +
         R"(","ip": "127.0.0.1","deviceid": "100001","seize": true,"bUseRtmpPushStream": true}})";
}

json GlobalSettings(const json& settings) {
  return {{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", settings}}}};
}

// What the settings page sends after saving: it asks for the link status.
json StatusRequest(const std::string& action, const std::string& context) {
  return {{"event", "sendToPlugin"}, {"action", action}, {"context", context}, {"payload", {{"controllerLink", "report"}}}};
}

json ControllerAt(uint16_t port, const std::string& username, const std::string& password) {
  return {{"host", "127.0.0.1"}, {"port", port}, {"username", username}, {"password", password}};
}

// A loopback port that nothing listens on (taken from the OS, then freed).
uint16_t FreePort() {
  StandInServer probe(0);
  return probe.Port();
}

// The index of the first text equal to text at or after from; -1 (and a
// failure showing what came) when none comes in time.
long WaitForText(StandInServer& server, const std::string& text, std::size_t from) {
  long at = server.WaitForMessage([&text](const std::string& t) { return t == text; }, from, kWait);
  if (at < 0) ADD_FAILURE() << "not received:\n  " << text << "\nreceived:\n" << Dump(server.Messages(), from);
  return at;
}

std::vector<std::string> TextsSince(const StandInServer& server, std::size_t from) {
  std::vector<std::string> all = server.Messages();
  return from >= all.size() ? std::vector<std::string>() : std::vector<std::string>(all.begin() + from, all.end());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// No secret in anything the plugin wrote: host messages (its log lines
// among them), standard output and standard error.
void ExpectNoSecretIn(PluginSession& s) {
  std::vector<std::pair<std::string, std::string>> outputs = {
      {"stdout", ReadWholeFile(s.OutputPath(".stdout"))}, {"stderr", ReadWholeFile(s.OutputPath(".stderr"))}};
  for (const std::string& text : s.Host().Messages()) outputs.push_back({"host message", text});
  for (const auto& output : outputs) {
    for (const std::string& secret : kSecrets) {
      EXPECT_EQ(output.second.find(secret), std::string::npos) << output.first << " holds a password:\n" << output.second;
    }
  }
}

// Releases the play key until its command reaches server. After a burst of
// switches the link may make one more connection with the same values (a
// switch that lands just as an attempt starts), and a command sent in that
// moment is dropped, as every command is while the link is down.
bool PlayReaches(PluginSession& s, StandInServer& server) {
  for (Clock::time_point end = Clock::now() + kWait; Clock::now() < end;) {
    std::size_t mark = server.MessageCount();
    s.KeyUp(kGlobalPlay, "S-play");
    if (server.WaitForMessage([](const std::string& t) { return t == kCommandPlay; }, mark, 3s) >= 0) return true;
  }
  return false;
}

class ControllerSwitch : public SharedPlugin<ControllerSwitch> {
 public:
  static constexpr char kName[] = "switch";
  static constexpr bool kControllerUp = true;

  // A mute key, and its inspector as the latest host event: it hears every
  // connection attempt.
  static void Prepare(PluginSession& s) {
    std::size_t controllerMark = s.Controller().MessageCount();
    s.WillAppear(kGlobalMute, "S-mute");
    s.InspectorAppears(kGlobalMute, "S-mute");
    if (!s.Controller().WaitForMessageCount(controllerMark + 1, kWait)) s.Fail("the mute query did not come");
  }

  // The stand-in controllers the tests switch between, on ports the OS picks.
  static inline std::unique_ptr<StandInServer> first;
  static inline std::unique_ptr<StandInServer> second;

  static void TearDownTestSuite() {
    SharedPlugin<ControllerSwitch>::TearDownTestSuite();
    first.reset();
    second.reset();
  }
};

TEST_F(ControllerSwitch, AsksForTheGlobalSettingsRightAfterRegistering) {
  long request = S().WaitHost(kGlobalSettingsRequest, 0);
  EXPECT_EQ(request, 1) << Dump(S().Host().Messages(), 0);
}

TEST_F(ControllerSwitch, SwitchesToAnotherControllerAtOnceWithTheNewCredentials) {
  first = std::make_unique<StandInServer>(0);
  ASSERT_TRUE(first->Listening());
  std::size_t hostMark = S().Host().MessageCount();
  Clock::time_point sent = Clock::now();
  S().SendHost(GlobalSettings({{"controller", ControllerAt(first->Port(), "operator", kSecrets[0])}, {"theme", "dark"}}));
  S().SendHost(StatusRequest(kGlobalMute, "S-mute"));
  // Authenticated with the new values, then the keys re-sync.
  ASSERT_TRUE(first->WaitForMessageCount(2, kWait)) << Dump(first->Messages(), 0) << S().Stderr();
  Clock::duration took = Clock::now() - sent;
  EXPECT_EQ(first->Messages(), (std::vector<std::string>{AuthenticationFor("operator", kSecrets[0]), kQueryMute}));
  EXPECT_LT(took, 1s) << "the switch took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  std::cout << "[ measured ] switch to the new controller took "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
  EXPECT_TRUE(S().Controller().WaitForDisconnection(kWait)) << "the old controller is still connected";
  EXPECT_GE(S().WaitHost(LogLine(kEndpointFile, "Controller link switching to ws://127.0.0.1:" +
                                                    std::to_string(first->Port()) + " as user \\\"operator\\\""),
                         hostMark),
            0);
  EXPECT_GE(S().WaitHostSequence(hostMark, InspectorLines(kGlobalMute, "S-mute", LinkStatus("0"))), 0);
}

TEST_F(ControllerSwitch, SameValuesOrSettingsWithoutControllerDoNotReconnect) {
  ASSERT_TRUE(first);
  const json same = ControllerAt(first->Port(), "operator", kSecrets[0]);
  json sameWithPortAsText = same;
  sameWithPortAsText["port"] = std::to_string(first->Port());
  std::size_t controllerMark = first->MessageCount();
  int opened = first->ConnectionsOpened();
  S().SendHost(GlobalSettings({{"controller", same}}));
  S().SendHost(GlobalSettings({{"controller", sameWithPortAsText}, {"theme", "light"}}));
  S().SendHost(GlobalSettings({{"theme", "dark"}}));
  S().SendHost(GlobalSettings(json::object()));
  S().SendHost({{"event", "didReceiveGlobalSettings"}, {"payload", json::object()}});
  S().KeyUp(kGlobalPlay, "S-play");  // its command shows that the settings before it have been handled
  ASSERT_GE(WaitForText(*first, kCommandPlay, controllerMark), 0);
  EXPECT_EQ(first->ConnectionsOpened(), opened);
  EXPECT_EQ(TextsSince(*first, controllerMark), std::vector<std::string>{kCommandPlay});
}

TEST_F(ControllerSwitch, UnusableValuesAreIgnoredWithOneLogLineEach) {
  // Back to the defaults (the controller on 1702): an ignored member gives
  // way to its default, so every case below leaves the values unchanged.
  std::size_t mark = S().Controller().MessageCount();
  S().SendHost(GlobalSettings({{"controller", json::object()}}));
  ASSERT_GE(S().WaitController(kAuthentication, mark), 0);
  int opened = S().Controller().ConnectionsOpened();
  const std::string hostReason =
      "not a host name or IPv4 address (no scheme, port, path or blanks; at most 100 characters)";
  const std::string portReason = "not a whole number in 1-65535";
  struct Case {
    const char* name;
    const char* member;
    json value;
    std::string line;
  };
  const Case cases[] = {
      {"empty host", "host", "", "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host with a blank", "host", "media server", "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host with a scheme", "host", "ws://127.0.0.1", "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host with a path", "host", "127.0.0.1/zentriq", "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host with a port", "host", "127.0.0.1:1702", "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host of 101 characters", "host", std::string(101, 'h'),
       "Controller setting \\\"host\\\" of the global settings ignored: " + hostReason},
      {"host of the wrong type", "host", 10, "Controller setting \\\"host\\\" of the global settings ignored: not a text"},
      {"port 0", "port", 0, "Controller setting \\\"port\\\" of the global settings ignored: " + portReason},
      {"port 65536", "port", 65536, "Controller setting \\\"port\\\" of the global settings ignored: " + portReason},
      {"port with a fraction", "port", 1702.5, "Controller setting \\\"port\\\" of the global settings ignored: " + portReason},
      {"port of letters", "port", "17o2", "Controller setting \\\"port\\\" of the global settings ignored: " + portReason},
      {"port of the wrong type", "port", true, "Controller setting \\\"port\\\" of the global settings ignored: " + portReason},
      {"password of the wrong type", "password", json::array({kSecrets[3]}),
       "Controller setting \\\"password\\\" of the global settings ignored: not a text"},
      {"user name of the wrong type", "username", 5,
       "Controller setting \\\"username\\\" of the global settings ignored: not a text"},
      {"origin of 200 characters", "origin", std::string(200, 'o'),
       "Controller setting \\\"origin\\\" of the global settings ignored: longer than 199 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    json controller = {{c.member, c.value}};
    S().SendHost(GlobalSettings({{"controller", controller}}));
    EXPECT_GE(S().WaitHost(LogLine(kEndpointFile, c.line), hostMark), 0);
  }
  std::size_t hostMark = S().Host().MessageCount();
  S().SendHost(GlobalSettings({{"controller", kSecrets[3]}}));
  EXPECT_GE(S().WaitHost(LogLine(kEndpointFile,
                                 "Controller settings ignored: \\\"controller\\\" of the global settings is not an object"),
                         hostMark),
            0);
  // Still the same connection.
  mark = S().Controller().MessageCount();
  S().KeyUp(kGlobalPlay, "S-play");
  ASSERT_GE(S().WaitController(kCommandPlay, mark), 0);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
  EXPECT_EQ(S().ControllerSince(mark), std::vector<std::string>{kCommandPlay});
}



TEST_F(ControllerSwitch, UnreachableAddressRetriesAndALaterCorrectOneIsTakenAtOnce) {
  ASSERT_TRUE(first);
  std::size_t hostMark = S().Host().MessageCount();
  S().SendHost(GlobalSettings({{"controller", ControllerAt(FreePort(), "operator", kSecrets[0])}}));
  S().SendHost(StatusRequest(kGlobalMute, "S-mute"));
  EXPECT_TRUE(S().Controller().WaitForDisconnection(kWait));
  // Two failed attempts: the second one starts a 2 s wait.
  const std::string down = ToInspector(kGlobalMute, "S-mute", LinkStatus("-1"));
  long failed = S().WaitHost(down, hostMark);
  ASSERT_GE(failed, 0);
  failed = S().WaitHost(down, static_cast<std::size_t>(failed + 1));
  ASSERT_GE(failed, 0);

  second = std::make_unique<StandInServer>(0);
  ASSERT_TRUE(second->Listening());
  Clock::time_point sent = Clock::now();
  S().SendHost(GlobalSettings({{"controller", ControllerAt(second->Port(), "second", kSecrets[1])}}));
  ASSERT_TRUE(second->WaitForMessageCount(1, kWait));
  Clock::duration took = Clock::now() - sent;
  EXPECT_EQ(second->Messages()[0], AuthenticationFor("second", kSecrets[1]));
  // Well before the 2 s wait would have ended.
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::cout << "[ measured ] switch out of the retry wait took "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

TEST_F(ControllerSwitch, RapidChangesEndOnTheLastValues) {
  ASSERT_TRUE(first && second);
  std::size_t firstMark = first->MessageCount();
  // A user typing: every value for a moment, the first controller last.
  for (int i = 0; i < 30; ++i) {
    uint16_t port = i % 3 == 0 ? second->Port() : i % 3 == 1 ? FreePort() : first->Port();
    S().SendHost(GlobalSettings({{"controller", ControllerAt(port, "typing-" + std::to_string(i), kSecrets[1])}}));
  }
  S().SendHost(GlobalSettings({{"controller", ControllerAt(first->Port(), "last", kSecrets[0])}}));
  ASSERT_GE(WaitForText(*first, AuthenticationFor("last", kSecrets[0]), firstMark), 0);
  EXPECT_TRUE(second->WaitForDisconnection(kWait));
  // The link stays there: a command reaches the last controller. A switch
  // that lands just as an attempt starts may still cost one more connection
  // with the same values (the link's own timing), so a command dropped in
  // that moment is repeated.
  ASSERT_TRUE(PlayReaches(S(), *first)) << Dump(first->Messages(), firstMark);
  std::vector<std::string> received = first->Messages();
  auto lastAuth = std::find_if(received.rbegin(), received.rend(), [](const std::string& t) {
    return t.find("ZentriqMsg_Authentication") != std::string::npos;
  });
  ASSERT_NE(lastAuth, received.rend());
  EXPECT_EQ(*lastAuth, AuthenticationFor("last", kSecrets[0]));
  EXPECT_TRUE(first->Connected());
  EXPECT_FALSE(second->Connected());
}

TEST_F(ControllerSwitch, NoPasswordInAnyOutput) {
  ASSERT_TRUE(first);
  // Everything sent before has been handled once the key's command is in.
  ASSERT_TRUE(PlayReaches(S(), *first));
  ExpectNoSecretIn(S());
}

// The settings file beside the executable names the controller: with no
// global settings the plugin uses it; global settings then lay their members
// over it.
class ControllerFromFile : public SharedPlugin<ControllerFromFile> {
 public:
  static constexpr char kName[] = "from-file";
  static constexpr bool kControllerUp = false;

  static void SetUpTestSuite() {
    controller = std::make_unique<StandInServer>(0);
    folder = testing::TempDir() + "zq-e2e-file-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> command = PluginCommand();
    if (!command.empty() && controller->Listening()) {
      std::filesystem::path executable = command.back();
      std::filesystem::path copy = std::filesystem::path(folder) / executable.filename();
      std::filesystem::copy_file(executable, copy, std::filesystem::copy_options::overwrite_existing);
      std::ofstream(std::filesystem::path(folder) / "zentriq-link.json")
          << json{{"host", "127.0.0.1"}, {"port", controller->Port()}, {"username", "file-user"},
                  {"password", kSecrets[2]}, {"ip", 10}}
                 .dump();
      command.back() = copy.string();
    }
    session_ = std::make_unique<PluginSession>();
    session_->UseCommand(command);
    session_->Start(kName, kControllerUp);
  }
  static void TearDownTestSuite() {
    session_.reset();
    controller.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  static inline std::unique_ptr<StandInServer> controller;
  static inline std::string folder;
};

TEST_F(ControllerFromFile, FileNamesTheControllerWhenNoGlobalSettingsExist) {
  ASSERT_TRUE(controller->WaitForMessageCount(1, kWait)) << S().Stderr();
  EXPECT_EQ(controller->Messages()[0], AuthenticationFor("file-user", kSecrets[2]));
  EXPECT_GE(S().WaitHost(LogLine(kEndpointFile, "Controller setting \\\"ip\\\" of zentriq-link.json ignored: not a text"),
                         0),
            0);
}

TEST_F(ControllerFromFile, GlobalSettingsLayTheirMembersOverTheFile) {
  std::size_t mark = controller->MessageCount();
  int opened = controller->ConnectionsOpened();
  // Only the user name: host, port and password stay the file's.
  S().SendHost(GlobalSettings({{"controller", {{"username", "global-user"}}}}));
  ASSERT_GE(WaitForText(*controller, AuthenticationFor("global-user", kSecrets[2]), mark), 0);
  EXPECT_EQ(controller->ConnectionsOpened(), opened + 1);
  ExpectNoSecretIn(S());
}

// ---------------------------------------------------------------------------
// A rejected command line.

// ---------------------------------------------------------------------------
// A link that notices a dead controller: idle pings, and a check when the
// computer wakes. The tests share one process and run in order, since each
// leaves the controller in the state the next one starts from; they take the
// real timings (a ping after 5 s of silence, 5 s for its answer, 2 s for the
// answer to a wake check, wake events within 5 s are one check).

class LinkHealth : public SharedPlugin<LinkHealth> {
 public:
  static constexpr char kName[] = "health";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    const std::size_t controllerMark = s.Controller().MessageCount();
    s.WillAppear(kGlobalPlay, "H-play");
    s.WillAppear(kGlobalMute, "H-mute");
    if (!s.Controller().WaitForMessageCount(controllerMark + 2, kWait)) s.Fail("the keys' queries did not come");
  }

 protected:
  void SystemDidWakeUp() { S().SendHost({{"event", "systemDidWakeUp"}}); }

  // Lets time pass while nothing is sent to the plugin.
  static void Silence(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

};

TEST_F(LinkHealth, AControllerThatAnswersPingsKeepsItsConnectionThroughSilence) {
  const int opened = S().Controller().ConnectionsOpened();
  const int pings = S().Controller().PingsReceived();
  Silence(20s);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
  EXPECT_GE(S().Controller().PingsReceived(), pings + 2) << "the silent link was not probed";
}

TEST_F(LinkHealth, WakeEventsWithAHealthyControllerResyncOnceWithoutReconnecting) {
  const int opened = S().Controller().ConnectionsOpened();
  const std::size_t controllerMark = S().Controller().MessageCount();
  for (int i = 0; i < 5; ++i) SystemDidWakeUp();
  ASSERT_GE(S().WaitController(kQueryMute, controllerMark), 0);
  Silence(1500ms);  // room for a second re-sync, which must not come
  EXPECT_EQ(S().ControllerSince(controllerMark), (std::vector<std::string>{kQueryGlobalState, kQueryMute}));
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
}

TEST_F(LinkHealth, WakeWithASilentControllerReconnectsAtOnce) {
  Silence(5s);  // past the window in which wake events are one check
  const int opened = S().Controller().ConnectionsOpened();
  S().Controller().SetAnswerPings(false);
  const Clock::time_point woke = Clock::now();
  SystemDidWakeUp();
  ASSERT_TRUE(S().Controller().WaitForConnectionsOpened(opened + 1, kWait));
  EXPECT_LT(Clock::now() - woke, 3s + kWakeSlack);
  EXPECT_GE(S().WaitController(kAuthentication, 0), 0);
}

TEST_F(LinkHealth, AControllerThatNeverAnswersPingsIsNotDropped) {
  // The connection made by the previous test has never had a pong.
  const int opened = S().Controller().ConnectionsOpened();
  const int pings = S().Controller().PingsReceived();
  Silence(20s);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened);
  EXPECT_GT(S().Controller().PingsReceived(), pings);
}

TEST_F(LinkHealth, AControllerThatStopsAnsweringIsReplacedWithinTwelveSeconds) {
  S().Controller().SetAnswerPings(true);
  const int pings = S().Controller().PingsReceived();
  ASSERT_TRUE(S().Controller().WaitForPings(pings + 1, kWait));
  Silence(200ms);  // the pong is on its way
  const int opened = S().Controller().ConnectionsOpened();
  S().Controller().SetAnswerPings(false);
  const Clock::time_point silentFrom = Clock::now();
  ASSERT_TRUE(S().Controller().WaitForConnectionsOpened(opened + 1, kWait));
  EXPECT_LT(Clock::now() - silentFrom, 12s + kWakeSlack);
}

TEST(BadCommandLine, ExitsWithOneAndConnectsToNothing) {
  const std::vector<std::string> command = PluginCommand();
  ASSERT_FALSE(command.empty()) << "ZQ_PLUGIN_CMD is not set";
  StandInServer controller(kControllerPort);
  ASSERT_TRUE(controller.Listening()) << "port 1702 is taken by another process";
  StandInServer host;
  ASSERT_TRUE(host.Listening());
  const std::string port = std::to_string(host.Port());

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"eight entries", {"-port", port, "-pluginUUID", kPluginUuid, "-registerEvent", kRegisterEvent, "-info"}},
      {"port of letters",
       {"-port", "abc", "-pluginUUID", kPluginUuid, "-registerEvent", kRegisterEvent, "-info", kInfo}},
      {"empty plugin UUID", {"-port", port, "-pluginUUID", "", "-registerEvent", kRegisterEvent, "-info", kInfo}},
  };
  // All at once: under wine each start takes seconds.
  std::vector<std::unique_ptr<PluginProcess>> processes;
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    processes.push_back(std::make_unique<PluginProcess>());
    outputs.push_back(OutputBase(std::string("bad-") + std::to_string(processes.size())));
    ASSERT_TRUE(processes.back()->Start(PluginOptions(command, c.args, outputs.back())))
        << c.name << ": " << processes.back()->Error();
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    std::optional<int> code = processes[i]->Wait(kStartWait);
    ASSERT_TRUE(code.has_value()) << cases[i].name << ": still running";
    EXPECT_EQ(*code, 1) << cases[i].name << "\nplugin stderr:\n" << FileTail(outputs[i] + ".stderr");
  }
  EXPECT_EQ(host.ConnectionsOpened(), 0);
  EXPECT_EQ(controller.ConnectionsOpened(), 0);
  for (const std::string& output : outputs) RemoveOutputsUnlessFailed(output);
}

// ---------------------------------------------------------------------------
// What the keys show beyond their states: the offline look while the
// controller is away, values as titles, and the link key.

const std::string kLink = "net.quorvel.zentriq.link.sdplugin";
const std::string kAddressTitle = "127.0.0.1\n:1702";

std::string OfflineImage(const std::string& context, const std::string& action) {
  return json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", zq::OfflineKeyImage(action)}}}})
      .dump();
}
std::string RestoredImage(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"setImage","payload":{}})";
}
std::string TitleOf(const std::string& context, const std::string& title) {
  return json({{"context", context}, {"event", "setTitle"}, {"payload", {{"target", 0}, {"title", title}}}}).dump();
}
std::string UnknownActionLine(const std::string& action) {
  return LogLine(kMyPluginFile, "Asked to get or create unknown action: " + action);
}
json KeyEventOf(const std::string& event, const std::string& action, const std::string& context,
                const json& settings) {
  return {{"event", event},
          {"action", action},
          {"context", context},
          {"device", "E2E-DEVICE-1"},
          {"payload", {{"settings", settings}, {"coordinates", {{"column", 1}, {"row", 2}}}}}};
}
// A media-library answer whose pre-plan group holds the items {id, name}.
std::string PlanLibrary(const std::vector<std::pair<std::string, std::string>>& items) {
  json plans = json::array();
  for (const auto& item : items) plans.push_back({{"isGroup", false}, {"id", item.first}, {"name", item.second}, {"type", 3}});
  json message = {{"ZentriqMsg", "ZentriqMsg_GetMediaLibs"}, {"identificationID", "10"}};
  message["MediaLibs"] = json::array({{{"MediaGroup", "播放预案"}, {"MediaGrouptype", 8}, {"data", json::array()}}});
  message["MediaLibs"][0]["data"].push_back({{"isGroup", true}, {"name", "Show"}, {"data", plans}});
  return message.dump();
}
long CountOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<long>(std::count(texts.begin(), texts.end(), text));
}

class KeysWithoutController : public SharedPlugin<KeysWithoutController> {
 public:
  static constexpr char kName[] = "offline-look";
  static constexpr bool kControllerUp = false;
};

TEST_F(KeysWithoutController, KeyAppearingWhileUnreachableGetsItsOfflineImageOnce) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalPlay, "off-play");
  S().WillAppear(kGlobalMute, "off-mute");
  // Right after the other messages of each willAppear.
  EXPECT_GE(S().WaitHostSequence(hostMark, {UnknownActionLine(kGlobalPlay), OfflineImage("off-play", kGlobalPlay),
                                            UnknownActionLine(kGlobalMute), OfflineImage("off-mute", kGlobalMute)}),
            0);

  // Two more failed attempts (each reported to the latest inspector) add no image.
  S().InspectorAppears(kGlobalMute, "off-mute");
  const std::string down = ToInspector(kGlobalMute, "off-mute", LinkStatus("-1"));
  long at = S().WaitHost(down, hostMark);
  for (int i = 0; i < 2 && at >= 0; ++i) at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
  ASSERT_GE(at, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(since, OfflineImage("off-play", kGlobalPlay)), 1);
  EXPECT_EQ(CountOf(since, OfflineImage("off-mute", kGlobalMute)), 1);
}

TEST_F(KeysWithoutController, LinkKeyPressReachesAReturningControllerAtOnce) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kLink, "off-link");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("off-link", 1), TitleOf("off-link", "offline")}), 0);

  // Once a failed attempt is reported, the worker has just begun its 2 s wait.
  S().InspectorAppears(kLink, "off-link");
  ASSERT_GE(S().WaitHost(ToInspector(kLink, "off-link", LinkStatus("-1")), hostMark), 0);
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  hostMark = S().Host().MessageCount();
  Clock::time_point pressed = Clock::now();
  S().KeyUp(kLink, "off-link");
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  RecordProperty("press_to_authentication_ms", static_cast<int>(latency.count()));
  // The wait would have lasted about 2 s; the press ends it.
  EXPECT_LT(latency, 1000ms);

  // Back: the link key says so and the keys get their manifest images again.
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("off-link", 0), TitleOf("off-link", kAddressTitle)}), 0);
  EXPECT_GE(S().WaitHost(RestoredImage("off-mute"), hostMark), 0);
  EXPECT_GE(S().WaitHost(RestoredImage("off-play"), hostMark), 0);
}

class KeysWithController : public SharedPlugin<KeysWithController> {
 public:
  static constexpr char kName[] = "key-values";
  static constexpr bool kControllerUp = true;
};

TEST_F(KeysWithController, VolumeKeyShowsTheVolumeOnlyWhenItChanges) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kGlobalVolume, "show-volume", {{"volumevalue", "0"}});
  ASSERT_GE(S().WaitController(kQueryVolume, controllerMark), 0);
  struct Case {
    const char* name;
    std::string data;
    std::string title;  // empty: no title is sent
  };
  const Case cases[] = {
      {"first report", R"({"volume":60})", "60%"},
      {"the same again", R"({"volume":60})", ""},
      {"changed", R"({"volume":40})", "40%"},
      {"out of range", R"({"volume":250})", "250%"},
      {"mistyped: stored as 0", R"({"volume":"loud"})", "0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(Report("ZentriqMsg_Volume", c.data));
    S().SendController(Report("ZentriqMsg_Volume", c.data));  // a second, identical report shows nothing new
    ASSERT_GE(S().SyncController(), 0);
    std::vector<std::string> titles;
    for (const std::string& text : S().HostSince(hostMark)) {
      if (text.find(R"("event":"setTitle")") != std::string::npos) titles.push_back(text);
    }
    std::vector<std::string> expected;
    if (!c.title.empty()) expected.push_back(TitleOf("show-volume", c.title));
    EXPECT_EQ(titles, expected);
  }
}

TEST_F(KeysWithController, PrePlanKeyShowsThePlansNameFromTheMediaLibrary) {
  std::size_t controllerMark = S().Controller().MessageCount();
  S().WillAppear(kPlayPrePlan, "show-plan", {{"planIdentifier", "pp-2"}});
  // The library is not known yet: the key asks for it.
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);

  const std::string longName = "The very long name of a pre-plan for the evening show";
  struct Case {
    const char* name;
    std::string library;
    std::string title;
  };
  const Case cases[] = {
      {"named", PlanLibrary({{"pp-1", "Opening"}, {"pp-2", "Keynote"}}), "Keynote"},
      {"renamed", PlanLibrary({{"pp-1", "Opening"}, {"pp-2", "<b>Keynote</b> & Q&A"}}), "<b>Keynote</b> & Q&A"},
      {"long", PlanLibrary({{"pp-2", longName}}), longName.substr(0, 32)},
      {"removed", PlanLibrary({{"pp-1", "Opening"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t hostMark = S().Host().MessageCount();
    S().SendController(c.library);
    EXPECT_GE(S().WaitHost(TitleOf("show-plan", c.title), hostMark), 0);
  }

  // Another plan chosen in the key's settings: its name at once, no new query.
  std::size_t hostMark = S().Host().MessageCount();
  controllerMark = S().Controller().MessageCount();
  S().SendHost(KeyEventOf("didReceiveSettings", kPlayPrePlan, "show-plan", {{"planIdentifier", "pp-1"}}));
  EXPECT_GE(S().WaitHost(TitleOf("show-plan", "Opening"), hostMark), 0);
  S().KeyUp(kGlobalPlay, "show-sync");  // its command shows that everything before it reached the controller
  ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
}

TEST_F(KeysWithController, LinkKeyShowsTheAddressAndItsPressMakesAFreshConnection) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kLink, "show-link");
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("show-link", 0), TitleOf("show-link", kAddressTitle)}), 0);

  int opened = S().Controller().ConnectionsOpened();
  std::size_t controllerMark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().KeyUp(kLink, "show-link");
  // Closed, connected again, authenticated, re-synced (the pre-plan key asks for the library).
  long auth = S().WaitController(kAuthentication, controllerMark);
  ASSERT_GE(auth, 0);
  EXPECT_GE(S().WaitController(kQueryMediaLibs, static_cast<std::size_t>(auth)), 0);
  EXPECT_GE(S().WaitController(kQueryVolume, static_cast<std::size_t>(auth)), 0);
  EXPECT_EQ(S().Controller().ConnectionsOpened(), opened + 1);
  // An asked-for reconnect does not flash the offline look.
  ASSERT_GE(S().SyncController(), 0);
  for (const std::string& text : S().HostSince(hostMark)) {
    EXPECT_EQ(text.find(R"("event":"setImage")"), std::string::npos) << text;
  }
}

TEST_F(KeysWithController, ControllerGoingAwayDimsEveryVisibleKeyAndItsReturnRestoresThem) {
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kBlackScreen, "away-black");
  S().WillAppear(kGlobalStop, "away-gone");
  S().SendHost(KeyEventOf("willDisappear", kGlobalStop, "away-gone", json::object()));
  S().SendHost(KeyEventOf("willDisappear", kGlobalStop, "never-seen", json::object()));
  S().InspectorAppears(kBlackScreen, "away-black");
  ASSERT_GE(S().WaitHost(ToInspector(kBlackScreen, "away-black", LinkStatus("0")), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().StopController();
  // Every visible key, in context order, and the link key.
  EXPECT_GE(S().WaitHostSequence(hostMark, {OfflineImage("away-black", kBlackScreen),
                                            OfflineImage("show-plan", kPlayPrePlan),
                                            OfflineImage("show-volume", kGlobalVolume)}),
            0);
  EXPECT_GE(S().WaitHostSequence(hostMark, {SetState("show-link", 1), TitleOf("show-link", "offline")}), 0);
  // Two failed attempts later, still one image per key.
  const std::string down = ToInspector(kBlackScreen, "away-black", LinkStatus("-1"));
  long at = S().WaitHost(down, hostMark);
  if (at >= 0) at = S().WaitHost(down, static_cast<std::size_t>(at + 1));
  ASSERT_GE(at, 0);
  std::vector<std::string> since = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(since, OfflineImage("away-black", kBlackScreen)), 1);
  EXPECT_EQ(CountOf(since, OfflineImage("show-volume", kGlobalVolume)), 1);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  EXPECT_GE(S().WaitHostSequence(hostMark, {RestoredImage("away-black"), RestoredImage("show-plan"),
                                            RestoredImage("show-volume"), SetState("show-link", 0),
                                            TitleOf("show-link", kAddressTitle)}),
            0);
  EXPECT_GE(S().WaitHost(ToInspector(kBlackScreen, "away-black", LinkStatus("0")), hostMark), 0);

  // Nothing ever went to the keys that left the screen or never came.
  for (const std::string& text : S().Host().Messages()) {
    EXPECT_EQ(text.find(R"("context":"away-gone","event":"setImage")"), std::string::npos) << text;
    EXPECT_EQ(text.find("never-seen\",\"event\":\"set"), std::string::npos) << text;
  }
}

// ---------------------------------------------------------------------------
// The dials of the model with dials and a touch strip: the strips' values,
// paced volume commands, mute, the page-turn limit, the pre-plan picker, and
// the offline strip with alerts while the controller is away.

namespace dials {

const std::string kDialVolume = "net.quorvel.zentriq.dialvolume.sdplugin";
const std::string kDialTurnPage = "net.quorvel.zentriq.dialturnpage.sdplugin";
const std::string kDialPrePlan = "net.quorvel.zentriq.dialpreplan.sdplugin";

json DialEvent(const std::string& event, const std::string& action, const std::string& context,
               const json& extra = json::object(), const json& settings = json::object()) {
  json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}}, {"settings", settings}};
  for (const auto& item : extra.items()) payload[item.key()] = item.value();
  return {{"event", event}, {"action", action}, {"context", context}, {"device", "E2E-DEVICE-PLUS"}, {"payload", payload}};
}
json Rotate(const std::string& action, const std::string& context, int ticks) {
  return DialEvent("dialRotate", action, context, {{"ticks", ticks}, {"pressed", false}});
}
std::string Feedback(const std::string& context, const json& payload) {
  return json({{"context", context}, {"event", "setFeedback"}, {"payload", payload}}).dump();
}
std::string VolumeStrip(const std::string& context, const std::string& value, int level, bool dimmed = false) {
  json indicator = {{"value", level}};
  if (dimmed) {
    indicator["opacity"] = 0.35;
  } else {
    indicator["opacity"] = 1;
  }
  return Feedback(context, {{"indicator", indicator}, {"title", "Volume"}, {"value", value}});
}
std::string PageStrip(const std::string& context, const std::string& value) {
  return Feedback(context, {{"title", "Page"}, {"value", value}});
}
std::string PickerStrip(const std::string& context, const std::string& name, const std::string& position,
                        const std::string& mark = "") {
  return Feedback(context, {{"mark", mark}, {"name", name}, {"position", position}, {"title", "Pre-plan"}});
}
std::string PlayPlanCommand(const std::string& escapedId) {
  return R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":")" + escapedId +
         R"(","onlySetReal":true}})";
}
// A name with markup, a line break and more than 20 characters, as the strip shows it.
const std::string kFinaleShown = "<i>Finale</i> & mor…";

long CountContaining(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<long>(
      std::count_if(texts.begin(), texts.end(), [&part](const std::string& t) { return t.find(part) != std::string::npos; }));
}

class Dials : public SharedPlugin<Dials> {
 public:
  static constexpr char kName[] = "dials";
  static constexpr bool kControllerUp = true;

 protected:
  // Returns once the main thread has handled every host event sent before:
  // a play key's release behind them reaches the controller.
  void SyncHostEvents(std::size_t controllerMark) {
    S().KeyUp(kGlobalPlay, "dial-sync");
    ASSERT_GE(S().WaitController(kCommandPlay, controllerMark), 0);
  }
};

TEST_F(Dials, VolumeStripFollowsReportsAndAFastSpinEndsWithTheFinalVolume) {
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialVolume, "dial-vol", json::object(), {{"step", "1"}}));
  EXPECT_GE(S().WaitController(kQueryVolume, controllerMark), 0);
  EXPECT_GE(S().WaitController(kQueryMute, controllerMark), 0);
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "", 0), hostMark), 0);

  const struct {
    const char* kind;
    const char* data;
    std::string strip;
  } kReports[] = {
      {"ZentriqMsg_Volume", R"({"volume":20})", VolumeStrip("dial-vol", "20%", 20)},
      {"ZentriqMsg_Mute", R"({"mute":true})", VolumeStrip("dial-vol", "Muted", 20, true)},
      {"ZentriqMsg_Mute", R"({"mute":false})", VolumeStrip("dial-vol", "20%", 20)},
  };
  for (const auto& report : kReports) {
    hostMark = S().Host().MessageCount();
    S().SendController(Report(report.kind, report.data));
    EXPECT_GE(S().WaitHost(report.strip, hostMark), 0) << report.data;
  }

  // 50 ticks sent back to back: well within 100 ms.
  hostMark = S().Host().MessageCount();
  controllerMark = S().Controller().MessageCount();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 50; ++i) S().SendHost(Rotate(kDialVolume, "dial-vol", 1));
  RecordProperty("spin_send_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - start).count()));
  ASSERT_GE(S().WaitController(VolumeCommand(70), controllerMark), 0);
  SyncHostEvents(controllerMark);
  std::vector<std::string> sent = S().ControllerSince(controllerMark);
  long volumes = CountContaining(sent, R"("ZentriqMsg":"ZentriqMsg_Volume")");
  RecordProperty("spin_volume_commands", static_cast<int>(volumes));
  EXPECT_GE(volumes, 1);
  EXPECT_LE(volumes, 3);
  EXPECT_EQ(CountOf(sent, VolumeCommand(70)), 1);
  // Every tick showed on the strip.
  for (int v = 21; v <= 70; ++v) EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", std::to_string(v) + "%", v), hostMark), 0);

  // Press and tap toggle mute; a release does nothing.
  controllerMark = S().Controller().MessageCount();
  hostMark = S().Host().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialVolume, "dial-vol"));
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  ASSERT_GE(S().WaitController(kCommandMuteOn, controllerMark), 0);
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "Muted", 70, true), hostMark), 0);
  S().SendHost(DialEvent("touchTap", kDialVolume, "dial-vol", {{"tapPos", {100, 50}}, {"hold", false}}));
  ASSERT_GE(S().WaitController(kCommandMuteOff, controllerMark), 0);
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "70%", 70), hostMark), 0);
}

TEST_F(Dials, PageTurnDialSendsAtMostTenPagesASecond) {
  std::size_t hostMark = S().Host().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialTurnPage, "dial-page"));
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "↔"), hostMark), 0);
  std::size_t controllerMark = S().Controller().MessageCount();
  for (int i = 0; i < 30; ++i) S().SendHost(Rotate(kDialTurnPage, "dial-page", 1));
  S().SendHost(Rotate(kDialTurnPage, "dial-page", 1000000));
  SyncHostEvents(controllerMark);
  std::vector<std::string> sent = S().ControllerSince(controllerMark);
  // The spin took far less than a second.
  EXPECT_EQ(CountOf(sent, kCommandNextPage), 10);
  EXPECT_EQ(CountOf(sent, kCommandPrevPage), 0);
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "→"), hostMark), 0);
}

TEST_F(Dials, PickerBrowsesTheLibraryPlaysTheChosenPlanAndJumpsToTheOneBeingOutput) {
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("willAppear", kDialPrePlan, "dial-plan"));
  ASSERT_GE(S().WaitController(kQueryMediaLibs, controllerMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Loading…", ""), hostMark), 0);

  std::vector<std::pair<std::string, std::string>> plans;
  for (int i = 1; i <= 12; ++i) plans.push_back({"pp-" + std::to_string(i), "Plan " + std::to_string(i)});
  plans[2] = {"pp-\"3", "<i>Finale</i>\n& more, with a name far too long"};
  hostMark = S().Host().MessageCount();
  S().SendController(PlanLibrary(plans));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Plan 1", "1/12"), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().SendHost(Rotate(kDialPrePlan, "dial-plan", 2));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12"), hostMark), 0);
  controllerMark = S().Controller().MessageCount();
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  EXPECT_GE(S().WaitController(PlayPlanCommand(R"(pp-\"3)"), controllerMark), 0);

  hostMark = S().Host().MessageCount();
  S().SendController(Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"pp-\"3"})"));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting"), hostMark), 0);
  S().SendHost(Rotate(kDialPrePlan, "dial-plan", 100));
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "Plan 12", "12/12"), hostMark), 0);
  S().SendHost(DialEvent("touchTap", kDialPrePlan, "dial-plan", {{"tapPos", {10, 90}}, {"hold", false}}));
  EXPECT_GE(S().WaitHostSequence(hostMark, {PickerStrip("dial-plan", "Plan 12", "12/12"),
                                            PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting")}),
            0);
}

TEST_F(Dials, StrayDialEventsAreIgnored) {
  std::size_t hostMark = S().Host().MessageCount();
  std::size_t controllerMark = S().Controller().MessageCount();
  S().SendHost(Rotate(kDialVolume, "dial-never", 5));
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-never"));
  S().SendHost(DialEvent("touchTap", kDialPrePlan, "dial-never"));
  for (const json& ticks : {json("x"), json(0), json(0.5), json(nullptr)}) {
    S().SendHost(DialEvent("dialRotate", kDialVolume, "dial-vol", {{"ticks", ticks}}));
  }
  S().SendHost(DialEvent("dialUp", kDialVolume, "dial-vol"));
  SyncHostEvents(controllerMark);
  EXPECT_EQ(S().ControllerSince(controllerMark), std::vector<std::string>{kCommandPlay});
  for (const std::string& text : S().HostSince(hostMark)) {
    EXPECT_EQ(text.find("setFeedback"), std::string::npos) << text;
    EXPECT_EQ(text.find("showAlert"), std::string::npos) << text;
  }
  EXPECT_TRUE(S().Alive()) << S().Problem();
}

TEST_F(Dials, WhileTheControllerIsAwayStripsShowOfflineAndTurnsAlert) {
  std::size_t hostMark = S().Host().MessageCount();
  S().StopController();
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "offline", 0), hostMark), 0);
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "offline"), hostMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", "offline", ""), hostMark), 0);

  hostMark = S().Host().MessageCount();
  S().SendHost(Rotate(kDialVolume, "dial-vol", 3));
  S().SendHost(DialEvent("dialDown", kDialVolume, "dial-vol"));
  S().SendHost(Rotate(kDialTurnPage, "dial-page", -1));
  S().SendHost(DialEvent("dialDown", kDialPrePlan, "dial-plan"));
  EXPECT_GE(S().WaitHostSequence(hostMark, {ShowAlert("dial-vol"), ShowAlert("dial-vol"), ShowAlert("dial-page"),
                                            ShowAlert("dial-plan")}),
            0);

  hostMark = S().Host().MessageCount();
  ASSERT_TRUE(S().StartController()) << "port 1702 was taken meanwhile";
  // Back: the strips show what the controller reports on the new connection,
  // not what it had before it went away.
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "", 0), hostMark), 0);
  EXPECT_GE(S().WaitHost(PageStrip("dial-page", "→"), hostMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12"), hostMark), 0);
  ASSERT_GE(S().WaitController(kQueryVolume, 0), 0);
  ASSERT_GE(S().WaitController(kQueryMediaLibs, 0), 0);
  S().SendController(Report("ZentriqMsg_Volume", R"({"volume":35})"));
  S().SendController(Report("ZentriqMsg_UpdatePrePlanUsingMark", R"({"outPutingPrePlanId":"pp-\"3"})"));
  EXPECT_GE(S().WaitHost(VolumeStrip("dial-vol", "35%", 35), hostMark), 0);
  EXPECT_GE(S().WaitHost(PickerStrip("dial-plan", kFinaleShown, "3/12", "● Outputting"), hostMark), 0);
  // Nothing of what was turned or pressed while away reached the controller.
  ASSERT_GE(S().WaitController(kAuthentication, 0), 0);
  ASSERT_GE(S().SyncController(), 0);
  std::vector<std::string> sent = S().Controller().Messages();
  EXPECT_EQ(CountContaining(sent, "ZentriqMsg_PlayPrePlan"), 0);
  EXPECT_EQ(CountContaining(sent, "\"volume\":"), 0);
}

}  // namespace dials

}  // namespace
