// Diagnostics: the log file where the Stream Deck application keeps its logs,
// why each link failed (in the settings page's Diagnostics and in the file),
// rotation, a folder that cannot be written, and no password anywhere.
//
// The plugin runs from a copy of the executable in a folder tree like the
// application's ("StreamDeck/Plugins/<plugin>/", "StreamDeck/logs/"), with
// the file's size shrunk for the test. The default controller's port has
// nothing listening; the listed controllers are scripted peers that answer
// the handshake with 403, never answer it, answer and then close with a
// code, and a stand-in that stops answering pings.

#include <atomic>
#include <thread>

#include "PluginFixture.h"
#include "tools/RawTcpPeer.h"

namespace zq::e2e {
namespace {

namespace fs = std::filesystem;
using tools::RawTcpPeer;

constexpr char kPassword[] = "d1agn0stic-Secret";
constexpr char kDefaultPassword[] = "default-Secret-42";
constexpr char kDiagInfo[] =
    R"({"application":{"language":"en","platform":"windows","platformVersion":"10.0.19045","version":"6.9.1"},)"
    R"("plugin":{"uuid":"net.quorvel.zentriq","version":"1.0.0.0"},)"
    R"("devices":[{"id":"D1","name":"Stream Deck +","size":{"columns":4,"rows":2},"type":7}]})";
constexpr int kFileBytes = 32768;

// A raw peer served on a thread of its own: every connection gets the
// request read and `answer` written (nothing: it never answers), is held
// for `hold`, and closed after it when closeAfter (else at the next accept).
class ScriptedPeer {
 public:
  ScriptedPeer(std::string answer, bool closeAfter, std::chrono::milliseconds hold)
      : answer(std::move(answer)), closeAfter(closeAfter), hold(hold) {
    thread = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    stop = true;
    thread.join();
  }
  uint16_t Port() const { return peer.Port(); }

 private:
  void Serve() {
    while (!stop) {
      if (!peer.Accept(200ms)) continue;
      std::string request;
      if (!peer.ReadHandshakeRequest(&request, 2s)) continue;
      if (!answer.empty()) peer.Write(answer);
      // Longer than the plugin's wait for an answer, when it gets none; and a
      // controller that goes at once is served again no sooner than this.
      std::this_thread::sleep_for(hold);
      if (closeAfter) peer.CloseConnection();
    }
  }

  RawTcpPeer peer;
  const std::string answer;
  const bool closeAfter;
  const std::chrono::milliseconds hold;
  std::atomic<bool> stop{false};
  std::thread thread;
};

json ListEntry(const std::string& id, uint16_t port) {
  return {{"id", id}, {"name", "Hall " + id}, {"host", "127.0.0.1"}, {"port", port}, {"username", "op"},
          {"password", kPassword}};
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One plugin process started from a copy of the executable in a tree of its own.
class TreePlugin {
 public:
  // logsIsBroken: the log file's name is taken by a folder.
  bool Start(const std::string& name, bool logsIsBroken) {
    std::vector<std::string> command = PluginCommand();
    if (command.empty()) return Fail("ZQ_PLUGIN_CMD is not set");
    root = fs::path(OutputBase(name));
    fs::remove_all(root);
    const fs::path pluginFolder = root / "StreamDeck" / "Plugins" / "net.quorvel.zentriq.sdPlugin";
    logs = root / "StreamDeck" / "logs";
    fs::create_directories(pluginFolder);
    fs::create_directories(logs);
    if (logsIsBroken) fs::create_directories(logs / "zentriq-plugin.log");
    std::string& exe = command[PluginProcess::IsWineCommand(command) ? 1 : 0];
    const fs::path copy = pluginFolder / fs::path(exe).filename();
    std::error_code error;
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing, error);
    if (error) return Fail("cannot copy " + exe + ": " + error.message());
    exe = copy.string();

    host = std::make_unique<StandInServer>(0);
    if (!host->Listening()) return Fail("the stand-in host cannot listen");
    const std::vector<std::string> args = {"-port", std::to_string(host->Port()), "-pluginUUID", kPluginUuid,
                                           "-registerEvent", kRegisterEvent, "-info", kDiagInfo};
    PluginProcess::Options options = PluginOptions(command, args, OutputBase(name));
    options.env.emplace_back("ZQ_LOG_FILE_BYTES", std::to_string(kFileBytes));
    if (!process.Start(options)) return Fail(process.Error());
    if (!host->WaitForConnection(kStartWait)) return Fail("the plugin did not connect to the host");
    if (host->WaitForMessage([](const std::string& t) { return t == Registration(); }, 0, kWait) != 0) {
      return Fail("no registration");
    }
    return true;
  }

  ~TreePlugin() {
    if (process.Running() && host && host->Connected()) {
      host->Close();
      process.Wait(kWait);
    }
    process.Kill();
    host.reset();
    if (!testing::Test::HasFailure()) {
      std::error_code error;
      fs::remove_all(root, error);
    }
  }

  bool Fail(const std::string& why) {
    problem = why;
    return false;
  }

  void Send(const json& event) { EXPECT_TRUE(host->SendText(event.dump())); }

  // The Diagnostics section's answer to a request, or null when none came.
  json Diagnostics() {
    const std::size_t from = host->MessageCount();
    Send({{"event", "sendToPlugin"}, {"action", kGlobalPlay}, {"context", "diag-page"},
          {"payload", {{"diagnostics", "request"}}}});
    json answer;
    host->WaitForMessage(
        [&](const std::string& t) {
          json message = json::parse(t, nullptr, false);
          if (!message.is_object() || !message.contains("payload") || !message["payload"].is_object()) return false;
          if (!message["payload"].contains("diagnostics")) return false;
          answer = message["payload"]["diagnostics"];
          return true;
        },
        from, kWait);
    return answer;
  }

  // The reason of each controller's last failure, once every one named in
  // `expected` shows its reason (or the time is up).
  std::map<std::string, std::string> WaitForReasons(const std::map<std::string, std::string>& expected,
                                                    std::chrono::milliseconds within) {
    std::map<std::string, std::string> reasons;
    const Clock::time_point deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      reasons.clear();
      const json diagnostics = Diagnostics();
      if (diagnostics.is_object() && diagnostics["controllers"].is_array()) {
        for (const json& controller : diagnostics["controllers"]) {
          const json& failure = controller["lastFailure"];
          if (!failure.is_object()) continue;
          std::string reason = failure.value("reason", "");
          const std::string detail = failure.value("detail", "");
          if (!detail.empty()) reason += " " + detail;
          reasons[controller.value("id", "")] = reason;
        }
      }
      bool all = true;
      for (const auto& entry : expected) all = all && reasons[entry.first] == entry.second;
      if (all) return reasons;
      std::this_thread::sleep_for(500ms);
    }
    return reasons;
  }

  fs::path LogPath() const { return logs / "zentriq-plugin.log"; }
  // Every log file, the oldest first.
  std::string AllLogs() const {
    std::string text;
    for (int n = 4; n >= 1; --n) text += ReadAll(LogPath().string() + "." + std::to_string(n));
    return text + ReadAll(LogPath());
  }

  fs::path root;
  fs::path logs;
  std::unique_ptr<StandInServer> host;
  PluginProcess process;
  std::string problem;
};

class Diagnostics : public testing::Test {
 public:
  static void SetUpTestSuite() {
    refusing = std::make_unique<ScriptedPeer>("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", true, 300ms);
    mute = std::make_unique<ScriptedPeer>("", false, 5s);
    closing = std::make_unique<ScriptedPeer>(
        RawTcpPeer::SwitchingProtocolsResponse() + RawTcpPeer::ServerFrame(8, std::string("\x0f\xa1", 2)), false, 2s);
    quiet = std::make_unique<StandInServer>(0);
    plugin = std::make_unique<TreePlugin>();
    if (!plugin->Start("diagnostics", false)) return;
    plugin->Send(GlobalSettings(
        {{"controller", {{"password", kDefaultPassword}}},
         {"controllers",
          {ListEntry("deny", refusing->Port()), ListEntry("mute", mute->Port()), ListEntry("bye", closing->Port()),
           ListEntry("quiet", quiet->Port())}}}));
  }
  static void TearDownTestSuite() {
    plugin.reset();
    refusing.reset();
    mute.reset();
    closing.reset();
    quiet.reset();
  }

 protected:
  void SetUp() override {
    if (!plugin->problem.empty()) GTEST_SKIP() << plugin->problem;
  }

  static inline std::unique_ptr<ScriptedPeer> refusing;
  static inline std::unique_ptr<ScriptedPeer> mute;
  static inline std::unique_ptr<ScriptedPeer> closing;
  static inline std::unique_ptr<StandInServer> quiet;
  static inline std::unique_ptr<TreePlugin> plugin;
};

TEST_F(Diagnostics, TheLogFileIsInTheApplicationsLogsFolderAndBeginsWithTheRun) {
  const fs::path log = plugin->LogPath();
  const Clock::time_point deadline = Clock::now() + kWait;
  while (ReadAll(log).find("controller default") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find(" INFO  start plugin version 1.0.0.0 ("), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find(" INFO  start Stream Deck application 6.9.1, language en, system windows 10.0.19045"),
            std::string::npos);
  EXPECT_NE(text.find(" INFO  start device: Stream Deck + (type 7, 4x2)"), std::string::npos);
  EXPECT_NE(text.find(" INFO  start controller default "), std::string::npos);
  EXPECT_FALSE(fs::exists(plugin->root / "StreamDeck" / "Plugins" / "net.quorvel.zentriq.sdPlugin" / "logs"))
      << "the application's logs folder is there, so the plugin folder gets none";
  const json diagnostics = plugin->Diagnostics();
  EXPECT_EQ(diagnostics.value("version", ""), "1.0.0.0");
  const std::string file = diagnostics.value("logFile", "");
  EXPECT_EQ(file.substr(file.size() - std::string("zentriq-plugin.log").size()), "zentriq-plugin.log") << file;
}

TEST_F(Diagnostics, EachLinkSaysWhyItFailed) {
  // The quiet one answers its first ping, then falls silent: lost within
  // two rounds of the idle probe (5 s and 5 s).
  ASSERT_TRUE(quiet->WaitForPings(1, kWait));
  std::this_thread::sleep_for(300ms);
  quiet->SetAnswerPings(false);
  // The one that closes every connection at once says so after its fifth
  // (the ones before say "closed 4001"), with its close code.
  const std::map<std::string, std::string> expected = {{"default", "refused"}, {"deny", "rejected 403"},
                                                       {"mute", "timeout"},    {"bye", "endsEvery 4001"},
                                                       {"quiet", "silent"}};
  const std::map<std::string, std::string> reasons = plugin->WaitForReasons(expected, 60s);
  for (const auto& entry : expected) {
    auto found = reasons.find(entry.first);
    EXPECT_TRUE(found != reasons.end() && found->second == entry.second)
        << entry.first << ": " << (found == reasons.end() ? "no failure" : found->second);
  }
  // The file says so too, with the address.
  const std::string text = plugin->AllLogs();
  EXPECT_NE(text.find("INFO  link[deny] attempt to connect to 127.0.0.1:" + std::to_string(refusing->Port()) +
                      " failed: rejected (403)"),
            std::string::npos);
  EXPECT_NE(text.find("INFO  link[default] attempt to connect to 127.0.0.1:1702 failed: refused"), std::string::npos);
  EXPECT_NE(text.find("ended: closed (4001)"), std::string::npos);
  EXPECT_NE(text.find("INFO  link[quiet] the connection to 127.0.0.1:" + std::to_string(quiet->Port()) +
                      " ended: silent"),
            std::string::npos);
}

TEST_F(Diagnostics, TheFileRotatesAtItsSize) {
  // Host events that each log their own lines, until the file has turned over.
  for (int i = 0; i < 400; ++i) {
    plugin->Send({{"event", "keyUp"}, {"action", "rotate.unknown"}, {"context", "rotate-" + std::to_string(i)},
                  {"payload", json::object()}});
  }
  const fs::path first = plugin->LogPath().string() + ".1";
  const Clock::time_point deadline = Clock::now() + kWait;
  while (!fs::exists(first) && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(first));
  EXPECT_LE(fs::file_size(first), static_cast<std::uintmax_t>(kFileBytes));
  EXPECT_LE(fs::file_size(plugin->LogPath()), static_cast<std::uintmax_t>(kFileBytes));
}

TEST_F(Diagnostics, NoPasswordInTheFilesOrTheReport) {
  std::string everything = plugin->Diagnostics().dump();
  for (const auto& entry : fs::directory_iterator(plugin->logs)) everything += ReadAll(entry.path());
  ASSERT_NE(everything.find("zentriq-plugin.log"), std::string::npos);
  EXPECT_EQ(everything.find(kPassword), std::string::npos);
  EXPECT_EQ(everything.find(kDefaultPassword), std::string::npos);
}

TEST(DiagnosticsWithoutAFile, APluginThatCannotWriteItsLogSaysSoOnceAndWorks) {
  TreePlugin broken;
  ASSERT_TRUE(broken.Start("diagnostics-broken", true)) << broken.problem;
  const long notice = broken.host->WaitForMessage(
      [](const std::string& t) {
        return t.find("logMessage") != std::string::npos && t.find("zentriq-plugin.log") != std::string::npos &&
               t.find("going on without it") != std::string::npos;
      },
      0, kWait);
  EXPECT_GE(notice, 0) << "no log line about the file in:\n" << Dump(broken.host->Messages(), 0);
  const json diagnostics = broken.Diagnostics();
  ASSERT_TRUE(diagnostics.is_object()) << "the plugin answers its settings page";
  EXPECT_FALSE(diagnostics["log"].empty()) << "the report still has the latest lines";
}

}  // namespace
}  // namespace zq::e2e
