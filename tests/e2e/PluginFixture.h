#pragma once
// What the end-to-end tests share. The plugin executable (the Linux build, or
// the Windows build under wine) runs between a stand-in Stream Deck
// application on a loopback port that the OS picks and a stand-in Zentriq
// controller on the controller's fixed port 1702. Every text the plugin sends
// is compared byte for byte.
//
// This header holds the texts both sides exchange and the helpers that build
// them, PluginSession (one plugin process between the two stand-ins) and
// SharedPlugin, the fixture of every suite. The tests of each behaviour sit in
// a file of their own, all linked into the one executable e2e_tests:
//   KeysTest.cpp               key queries, commands, inspector messages and
//                              logs; key states from controller reports
//   ControllerRestartTest.cpp  the controller going away and coming back, and
//                              no controller at all
//   ControllerSwitchTest.cpp   the controller's address and credentials from
//                              the global settings and the settings file
//   LinkHealthTest.cpp         idle pings and the check when the computer wakes
//   CommandLineTest.cpp        a rejected command line
//   KeyLooksTest.cpp           what keys show beyond their states: the offline
//                              look, values as titles, the link key
//   DialsTest.cpp              the dials and their touch strips
//   SeveralControllersTest.cpp controllers from the global list
//   DiagnosticsTest.cpp        the log file and the Diagnostics report
//   LargeReportsTest.cpp       media libraries of megabytes, and controller
//                              members of the global settings that cannot be used
//   RefusingControllerTest.cpp a controller that ends every connection at once
//   MultiActionTest.cpp        multi-action steps and keys set to one thing
//   GuardsTest.cpp             keys to hold or press twice, and the show lock
//   DecisionsTest.cpp          presses decided from what this connection said
//
// The command that starts the plugin comes from ZQ_PLUGIN_CMD, split on
// blanks: "/path/zentriq-plugin" or "wine /path/zentriq-plugin.exe".
//
// A start under wine costs seconds, so each suite shares one plugin process
// across its tests. gtest runs the tests of a suite in the order written; a
// suite's last test may end its process. A suite therefore stays whole, in
// one file, with its tests in the order they depend on.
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
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/KeyImages.h"
#include "tools/PluginProcess.h"
#include "tools/StandInServer.h"

namespace zq::e2e {

using json = nlohmann::json;
using zq::tools::PluginProcess;
using zq::tools::StandInServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous on purpose: a loaded machine or wine must never fail a check.
inline constexpr std::chrono::milliseconds kWait = 30s;
// The first start under wine creates the wine prefix, which takes a while.
inline constexpr std::chrono::milliseconds kStartWait = 240s;
inline constexpr uint16_t kControllerPort = 1702;

inline constexpr char kPluginUuid[] = "E2E-7F3A-PLUGIN";
inline constexpr char kRegisterEvent[] = "registerPlugin";
inline constexpr char kInfo[] = R"({"application":{"language":"en"}})";

inline const std::string kPlayPrePlan = "net.quorvel.zentriq.playpreplan.sdplugin";
inline const std::string kGlobalPlay = "net.quorvel.zentriq.globalplay.sdplugin";
inline const std::string kGlobalPause = "net.quorvel.zentriq.globalpause.sdplugin";
inline const std::string kGlobalStop = "net.quorvel.zentriq.globalstop.sdplugin";
inline const std::string kGlobalMute = "net.quorvel.zentriq.globalmute.sdplugin";
inline const std::string kGlobalVolume = "net.quorvel.zentriq.globalvolume.sdplugin";
inline const std::string kGlobalTurnPage = "net.quorvel.zentriq.globalturnpage.sdplugin";
inline const std::string kBlackScreen = "net.quorvel.zentriq.blackscreen.sdplugin";
inline const std::string kOutputOpen = "net.quorvel.zentriq.outputopen.sdplugin";
inline const std::string kOutputClose = "net.quorvel.zentriq.outputcolose.sdplugin";
inline const std::string kDemoAction = "com.tovrik.kitsdk.demo.myaction";

// Texts the controller receives.
inline const std::string kAuthentication =
    R"({"ZentriqMsg": "ZentriqMsg_Authentication","identificationID": "10","params": {"username": "zentriqsdk","password": "zentriqsdk","ip": "127.0.0.1","deviceid": "100001","seize": true,"bUseRtmpPushStream": true}})";
inline const std::string kQueryPrePlanMark =
    R"({"ZentriqMsg": "ZentriqMsg_GetPrePlanUsingMark","identificationID": "10","params": {}})";
inline const std::string kQueryGlobalState = R"({"ZentriqMsg": "ZentriqMsg_GetGlobalState","identificationID": "10","params": {}})";
inline const std::string kQueryMute = R"({"ZentriqMsg": "ZentriqMsg_Mute","identificationID": "10","params": {}})";
inline const std::string kQueryAllMonitor = R"({"ZentriqMsg": "ZentriqMsg_GetAllMonitor","identificationID": "10","params": {}})";
inline const std::string kQueryVolume = R"({"ZentriqMsg": "ZentriqMsg_Volume","identificationID": "10","params": {}})";
inline const std::string kQueryBlackScreen = R"({"ZentriqMsg": "ZentriqMsg_GetBlackScreen","identificationID": "10","params": {}})";
inline const std::string kQueryMediaLibs = R"({"ZentriqMsg": "ZentriqMsg_GetMediaLibs","identificationID": "10","params": {}})";

inline const std::string kCommandPlay = R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})";
inline const std::string kCommandPause = R"({"ZentriqMsg":"ZentriqMsg_Pause","identificationID":"10","params":{"onlySetReal":true}})";
inline const std::string kCommandStop = R"({"ZentriqMsg":"ZentriqMsg_Stop","identificationID":"10","params":{"onlySetReal":true}})";
inline const std::string kCommandMuteOn = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":true}})";
inline const std::string kCommandMuteOff = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","params":{"mute":false}})";
inline const std::string kCommandBlackOn =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":true}})";
inline const std::string kCommandBlackOff =
    R"({"ZentriqMsg":"ZentriqMsg_UpdateBlackScreen","identificationID":"10","params":{"blackscreen":false}})";
inline const std::string kCommandOutputsOn =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":true}})";
inline const std::string kCommandOutputsOff =
    R"({"ZentriqMsg":"ZentriqMsg_EnableAllMonitor","identificationID":"10","params":{"bOpen":false}})";
inline const std::string kCommandPrevPage =
    R"({"ZentriqMsg":"ZentriqMsg_PrevPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";
inline const std::string kCommandNextPage =
    R"({"ZentriqMsg":"ZentriqMsg_NextPage","identificationID":"10","params":{"isGlobalTurnPage":true,"onlySetReal":true,"id":0}})";

inline std::string VolumeCommand(int volume) {
  return R"({"ZentriqMsg":"ZentriqMsg_Volume","identificationID":"10","params":{"volume":)" + std::to_string(volume) +
         "}}";
}

// Source-file prefixes of the plugin's log lines.
inline const std::string kManagerFile = "ESDConnectionManager.cpp";
inline const std::string kPluginFile = "ESDPlugin.cpp";
inline const std::string kMyPluginFile = "MyPlugin.cpp";
inline const std::string kMyActionFile = "MyAction.cpp";
inline const std::string kDataError = "数据错误---";
inline const std::string kPrePlanItem = "有名称预案数据---";

// Texts the host receives. `message` is the content of a JSON string, already
// escaped where it needs to be.
inline std::string LogLine(const std::string& file, const std::string& message) {
  return R"({"event":"logMessage","payload":{"message":")" + file + ": " + message + "\"}}";
}
inline std::string SetState(const std::string& context, int state) {
  return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}
inline std::string ShowOk(const std::string& context) { return R"({"context":")" + context + R"(","event":"showOk"})"; }
inline std::string ShowAlert(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"showAlert"})";
}
inline std::string ToInspector(const std::string& action, const std::string& context, const std::string& payload) {
  return R"({"action":")" + action + R"(","context":")" + context +
         R"(","event":"sendToPropertyInspector","payload":)" + payload + "}";
}
inline std::string LinkStatus(const std::string& status) {
  return R"({"ZentriqMsg":"linkstatus","identificationID":"10","params":{"nLinkStatus":")" + status + "\"}}";
}
// What keys show beyond their states, and the texts of other controllers.
inline std::string OfflineImage(const std::string& context, const std::string& action) {
  return json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", zq::OfflineKeyImage(action)}}}})
      .dump();
}
inline std::string RestoredImage(const std::string& context) {
  return R"({"context":")" + context + R"(","event":"setImage","payload":{}})";
}
// A link key's title while its controller is down: "offline" and, on a
// second line, why (which depends on how the controller went).
inline bool IsOfflineLinkTitle(const std::string& text, const std::string& context) {
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object() || message.value("event", "") != "setTitle" || message.value("context", "") != context) {
    return false;
  }
  const json& payload = message["payload"];
  return payload.is_object() && payload.value("title", "").rfind("offline\n", 0) == 0;
}
inline std::string TitleOf(const std::string& context, const std::string& title) {
  return json({{"context", context}, {"event", "setTitle"}, {"payload", {{"target", 0}, {"title", title}}}}).dump();
}
inline std::string AuthenticationFor(const std::string& username, const std::string& password) {
  return R"({"ZentriqMsg": "ZentriqMsg_Authentication","identificationID": "10","params": {"username": ")" + username +
         R"(","password": ")" + password +
         R"(","ip": "127.0.0.1","deviceid": "100001","seize": true,"bUseRtmpPushStream": true}})";
}
inline json GlobalSettings(const json& settings) {
  return {{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", settings}}}};
}
inline std::string Registration() {
  return std::string(R"({"event":")") + kRegisterEvent + R"(","uuid":")" + kPluginUuid + "\"}";
}

// The property-inspector message and the three diagnostic lines behind it.
inline std::vector<std::string> InspectorLines(const std::string& action, const std::string& context,
                                        const std::string& payload) {
  return {ToInspector(action, context, payload), LogLine(kManagerFile, "inContext"), LogLine(kManagerFile, context),
          LogLine(kManagerFile, action)};
}

// What every key release of a controller action logs before its command.
inline std::vector<std::string> KeyUpLines(const std::string& action, const std::string& context) {
  return {LogLine(kMyPluginFile, "Asked to get or create unknown action: " + action), LogLine(kPluginFile, "******"),
          LogLine(kPluginFile, context), LogLine(kPluginFile, "******"),
          LogLine(kPluginFile, "No action for keyup - " + action + " " + context)};
}

inline std::vector<std::string> Concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// How many of texts equal text.
inline long CountOf(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<long>(std::count(texts.begin(), texts.end(), text));
}

inline std::string Report(const std::string& kind, const std::string& data) {
  return R"({"ZentriqMsg":")" + kind + R"(","identificationID":"10","data":)" + data + "}";
}

// A media-library answer whose pre-plan group holds the items {id, name}.
inline std::string PlanLibrary(const std::vector<std::pair<std::string, std::string>>& items) {
  json plans = json::array();
  for (const auto& item : items) plans.push_back({{"isGroup", false}, {"id", item.first}, {"name", item.second}, {"type", 3}});
  json message = {{"ZentriqMsg", "ZentriqMsg_GetMediaLibs"}, {"identificationID", "10"}};
  message["MediaLibs"] = json::array({{{"MediaGroup", "播放预案"}, {"MediaGrouptype", 8}, {"data", json::array()}}});
  message["MediaLibs"][0]["data"].push_back({{"isGroup", true}, {"name", "Show"}, {"data", plans}});
  return message.dump();
}

inline std::string Dump(const std::vector<std::string>& texts, std::size_t from) {
  std::ostringstream out;
  const std::size_t kMaxShown = 60;
  std::size_t start = texts.size() > from + kMaxShown ? texts.size() - kMaxShown : from;
  for (std::size_t i = start; i < texts.size(); ++i) out << "  [" << i << "] " << texts[i] << "\n";
  if (start == texts.size()) out << "  (none)\n";
  return out.str();
}

inline std::string FileTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

inline std::vector<std::string> PluginCommand() {
  const char* command = std::getenv("ZQ_PLUGIN_CMD");
  return command == nullptr ? std::vector<std::string>() : PluginProcess::SplitCommand(command);
}

inline PluginProcess::Options PluginOptions(const std::vector<std::string>& command,
                                            const std::vector<std::string>& args, const std::string& outputBase) {
  PluginProcess::Options options;
  options.argv = Concat(command, args);
  if (PluginProcess::IsWineCommand(command)) options.env = PluginProcess::WineEnvironment();
  options.out = PluginProcess::Output::ToFile(outputBase + ".stdout");
  options.err = PluginProcess::Output::ToFile(outputBase + ".stderr");
  return options;
}

inline std::string OutputBase(const std::string& name) {
  return testing::TempDir() + "zq-e2e-" + name + "-" + std::to_string(::getpid());
}

// The plugin's output is kept only when something failed.
inline void RemoveOutputsUnlessFailed(const std::string& outputBase) {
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
inline std::string SettingsFileBesideExecutable(const std::vector<std::string>& command) {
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
                                           "-info",          info_};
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
  // Starts the plugin with this -info text instead of kInfo's.
  void UseInfo(std::string info) { info_ = std::move(info); }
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
  // One step of a multi-action: its key events, as the host sends them.
  void PressStep(const std::string& action, const std::string& context, const json& settings, int desiredState) {
    for (const char* event : {"keyDown", "keyUp"}) {
      SendHost({{"event", event},
                {"action", action},
                {"context", context},
                {"device", kDevice},
                {"payload",
                 {{"settings", settings}, {"isInMultiAction", true}, {"state", 0}, {"userDesiredState", desiredState}}}});
    }
  }
  // Returns once the plugin has handled every text this stand-in (the
  // default controller's or another) sent before: the index of the
  // data-error line that the barrier text caused, or -1.
  long SyncPeer(StandInServer& peer) {
    const std::string token = "e2e-peer-barrier-" + std::to_string(++barriers_);
    std::size_t from = host_->MessageCount();
    EXPECT_TRUE(peer.SendText(token));
    long echoed = WaitHost(LogLine(kManagerFile, token), from);
    return echoed < 0 ? -1 : WaitHost(LogLine(kManagerFile, kDataError), static_cast<std::size_t>(echoed + 1));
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
  std::string info_ = kInfo;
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

}  // namespace zq::e2e
