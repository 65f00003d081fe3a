// Which controller the plugin talks to: the address and credentials from the
// global settings and from the settings file beside the executable, switches
// between controllers, values that are ignored, and no password in any output.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

const std::string kGlobalSettingsRequest = std::string(R"({"context":")") + kPluginUuid + R"(","event":"getGlobalSettings"})";
const std::string kEndpointFile = "ControllerEndpoint.cpp";
// Passwords the tests hand the plugin; none may ever show in its output.
const std::vector<std::string> kSecrets = {"gl0bal-S3cret", "sec0nd-S3cret", "f1le-S3cret", "b4d-S3cret"};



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

}  // namespace
}  // namespace zq::e2e
