#include "StreamDeckSDK/ESDConnectionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "ManagerHarness.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using testing::IsLog;
using testing::Event;
using testing::ManagerHarness;

TEST(ESDConnectionManager, OutgoingHostMessagesAreCompactWithSortedKeys) {
  ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  EXPECT_EQ(h.host.Messages()[0], R"({"event":"registerPlugin","uuid":"PLUGIN-UUID"})");
  EXPECT_EQ(h.host.Messages()[1], R"({"context":"PLUGIN-UUID","event":"getGlobalSettings"})");

  h.manager->SetState(1, "C1");
  h.manager->SetState(-2, "C2");
  h.manager->ShowOk("C3");
  h.manager->ShowAlert("C4");
  h.manager->LogMessage(std::string("bad \xff utf-8 and 中文"));
  ASSERT_TRUE(h.host.WaitForMessageCount(7));
  std::vector<std::string> texts = h.host.Messages();
  EXPECT_EQ(texts[2], R"({"context":"C1","event":"setState","payload":{"state":1}})");
  EXPECT_EQ(texts[3], R"({"context":"C2","event":"setState","payload":{"state":-2}})");
  EXPECT_EQ(texts[4], R"({"context":"C3","event":"showOk"})");
  EXPECT_EQ(texts[5], R"({"context":"C4","event":"showAlert"})");
  EXPECT_EQ(texts[6], "{\"event\":\"logMessage\",\"payload\":{\"message\":\"bad \xEF\xBF\xBD utf-8 and 中文\"}}");
}

TEST(ESDConnectionManager, SendToPropertyInspectorIsFollowedByItsDiagnosticLines) {
  ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  h.manager->RecordContext("CTX", "some.action");
  h.manager->SendToPropertyInspector("some.action", "CTX", nlohmann::json::parse(R"({"z":[1,{"b":2,"a":1}],"a":"x"})"));
  ASSERT_TRUE(h.host.WaitForMessageCount(7));
  std::vector<std::string> texts = h.host.Messages();
  EXPECT_EQ(texts[2],
            R"({"action":"some.action","context":"CTX","event":"sendToPropertyInspector","payload":{"a":"x","z":[1,{"a":1,"b":2}]}})");
  EXPECT_TRUE(IsLog(texts[3], "ESDConnectionManager.cpp: inContext")) << texts[3];
  EXPECT_TRUE(IsLog(texts[4], "ESDConnectionManager.cpp: CTX")) << texts[4];
  EXPECT_TRUE(IsLog(texts[5], "ESDConnectionManager.cpp: some.action")) << texts[5];
  EXPECT_TRUE(IsLog(texts[6], "ESDConnectionManager.cpp: some.action")) << texts[6];
}

TEST(ESDConnectionManager, RunEndsWhenTheHostCloses) {
  tools::StandInServer host;
  ControllerLinkOptions options;
  options.url = testing::kUnreachableController;
  MyPlugin plugin(options);
  ESDConnectionManager manager(host.Port(), "U", "R", "{}", &plugin);
  auto run = std::async(std::launch::async, [&] { manager.Run(); });
  ASSERT_TRUE(host.WaitForMessageCount(1));
  host.Close();
  EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Sends after the connection has ended are dropped without error.
  manager.SetState(1, "C");
}

TEST(ESDConnectionManager, RunReturnsWhenNoHostListensOrThePortIsUnusable) {
  ControllerLinkOptions options;
  options.url = testing::kUnreachableController;
  MyPlugin plugin(options);
  for (int32_t port : {1, -5, 70000}) {
    ESDConnectionManager manager(port, "U", "R", "{}", &plugin);
    auto run = std::async(std::launch::async, [&] { manager.Run(); });
    EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << port;
  }
}

TEST(ESDConnectionManager, AHostThatNeverAnswersTheHandshakeDoesNotHoldRun) {
  // Accepts TCP connections (the backlog does) but never speaks.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ControllerLinkOptions options;
  options.url = testing::kUnreachableController;
  MyPlugin plugin(options);
  ESDConnectionManager manager(silent.local_endpoint().port(), "U", "R", "{}", &plugin);
  manager.SetOpeningTimeout(std::chrono::milliseconds(300));
  auto run = std::async(std::launch::async, [&] { manager.Run(); });
  EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Nothing was opened, so nothing is sent.
  manager.SetState(1, "C");
}

TEST(ESDConnectionManager, AControllerThatNeverAnswersDoesNotHoldStartUp) {
  // Accepts TCP connections (the backlog does) but never speaks.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tools::StandInServer host;
  ControllerLinkOptions options;
  options.url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  options.handshakeTimeoutMs = 300;
  MyPlugin plugin(options);
  ESDConnectionManager manager(host.Port(), "U", "registerPlugin", "{}", &plugin);
  {
    const ControllerBridge::Snapshot bridge = plugin.SnapshotForTest();
    EXPECT_EQ(bridge.linkStatus, -1);
  }
  // The plugin registers with the host although the controller hangs.
  auto run = std::async(std::launch::async, [&] { manager.Run(); });
  ASSERT_TRUE(host.WaitForMessageCount(1));
  EXPECT_EQ(host.Messages()[0], R"({"event":"registerPlugin","uuid":"U"})");
  host.Close();
  EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  manager.StopPluginThreads();  // returns once the attempt in progress has timed out
}

TEST(ESDConnectionManager, SendsBeforeTheHostConnectionAreDropped) {
  ControllerLinkOptions options;
  options.url = testing::kUnreachableController;
  MyPlugin plugin(options);
  ESDConnectionManager manager(1, "U", "R", "{}", &plugin);
  manager.SetState(1, "C");
  manager.LogMessage("x");
  EXPECT_EQ(plugin.ConnectionManager, &manager);
  EXPECT_NE(plugin.Session(), nullptr);
}

// The global settings move the link to another controller at once, and the
// same values again leave it alone.
TEST(ESDConnectionManager, ControllerGlobalSettingsSwitchTheLinkOnlyWhenTheyChange) {
  ManagerHarness h(/*withController=*/true);
  ASSERT_TRUE(h.registered);
  ASSERT_TRUE(h.controller->WaitForMessageCount(1));
  tools::StandInServer other;
  ASSERT_TRUE(other.Listening());
  const std::string settings = R"({"event":"didReceiveGlobalSettings","payload":{"settings":{"controller":)"
                               R"({"host":"127.0.0.1","port":)" +
                               std::to_string(other.Port()) + R"(,"username":"op","password":"pw-1"},"theme":"x"}}})";
  h.HostEvent(settings);
  ControllerLinkSettings expected;
  expected.username = "op";
  expected.password = "pw-1";
  ASSERT_TRUE(other.WaitForMessageCount(1));
  EXPECT_EQ(other.Messages()[0], protocol::AuthenticationMessage(expected));
  EXPECT_TRUE(h.controller->WaitForDisconnection());

  h.HostEvent(settings);
  h.HostEvent(R"({"event":"didReceiveGlobalSettings","payload":{"settings":{"theme":"y"}}})");
  h.HostEvent(Event("keyUp", actions::kGlobalPlay, "K1"));
  ASSERT_TRUE(other.WaitForMessageCount(2));  // the play command, on the same connection
  EXPECT_EQ(other.ConnectionsOpened(), 1);
  EXPECT_EQ(other.MessageCount(), 2u);
}

// A plugin that records, under its lock, each host event with its stamp and
// when it was handled, and the tasks it ran on the host event loop.
class StampRecorder : public ESDBasePlugin {
 public:
  struct Handled {
    std::string what;
    int64_t stampMs = 0;
    int64_t handledMs = 0;
  };
  void WillHandleHostEvent(const HostEvent& hostEvent) override {
    mutex.AssertHeld();
    handled.push_back({hostEvent.event, hostEvent.stampMs, ESDConnectionManager::SteadyNowMs()});
  }
  void DidConnectToHost(const std::string&) override {
    MutexLock lock(&mutex);
    loop = ConnectionManager->GetEventLoop();
  }
  std::vector<Handled> handled GUARDED_BY(mutex);
  std::shared_ptr<asio::io_context> loop GUARDED_BY(mutex);
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// While another thread holds the plugin's lock (a controller report's
// decision, or a plain lock), the host event loop goes on reading: each
// event is stamped when its frame is read, handled once the lock is free, in
// the order read, and a task of the loop queued between two events runs
// between them.
TEST(ESDConnectionManager, HostEventsAreStampedWhenReadAndTheLoopsTasksWaitBehindThem) {
  for (bool decision : {true, false}) {
    SCOPED_TRACE(decision ? "a LockedBatch holds the lock" : "a plain lock holds it");
    tools::StandInServer host;
    StampRecorder plugin;
    ESDConnectionManager manager(host.Port(), "U", "R", "{}", &plugin);
    std::thread runner([&] { manager.Run(); });
    ASSERT_TRUE(host.WaitForMessageCount(1));
    std::shared_ptr<asio::io_context> loop;
    ASSERT_TRUE(WaitUntil([&] {
      MutexLock lock(&plugin.mutex);
      loop = plugin.loop;
      return loop != nullptr;
    }));
    int64_t sentMs[2] = {0, 0};
    int64_t readByMs[2] = {0, 0};
    int64_t releasedMs = 0;
    std::atomic<bool> taskQueued{false};
    const auto whileHeld = [&] {
      for (int i = 0; i < 2; ++i) {
        sentMs[i] = ESDConnectionManager::SteadyNowMs();
        host.SendText(i == 0 ? R"({"event":"keyDown"})" : R"({"event":"keyUp"})");
        EXPECT_TRUE(WaitUntil([&] { return manager.HostFramesReadForTest() == static_cast<uint64_t>(i + 1); }));
        readByMs[i] = ESDConnectionManager::SteadyNowMs();
        if (i > 0) continue;
        asio::post(*loop, [&] {
          manager.RunLocked([&] {
            plugin.mutex.AssertHeld();
            plugin.handled.push_back({"task", 0, 0});
          });
          taskQueued = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return taskQueued.load(); }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      releasedMs = ESDConnectionManager::SteadyNowMs();
    };
    if (decision) {
      HostOutbox::LockedBatch held(manager.GetHostOutbox(), &plugin.mutex);
      whileHeld();
    } else {
      MutexLock held(&plugin.mutex);
      whileHeld();
    }
    ASSERT_TRUE(WaitUntil([&] {
      MutexLock lock(&plugin.mutex);
      return plugin.handled.size() >= 3;
    }));
    {
      MutexLock lock(&plugin.mutex);
      ASSERT_EQ(plugin.handled.size(), 3u);
      EXPECT_EQ(plugin.handled[0].what, "keyDown");
      EXPECT_EQ(plugin.handled[1].what, "task");
      EXPECT_EQ(plugin.handled[2].what, "keyUp");
      for (int i = 0; i < 2; ++i) {
        const StampRecorder::Handled& event = plugin.handled[i == 0 ? 0 : 2];
        EXPECT_GE(event.stampMs, sentMs[i]) << event.what;
        EXPECT_LE(event.stampMs, readByMs[i]) << event.what << ": stamped when read, not when handled";
        EXPECT_GE(event.handledMs, releasedMs) << event.what;
      }
    }
    host.Close();
    runner.join();
  }
}

// Set on the thread that plays the controller link worker.
thread_local bool onReportThread = false;

void Report(ControllerSession& session, const std::string& text) {
  session.OnControllerMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 1);
}

long IndexOf(const std::vector<std::string>& texts, const std::string& part, std::size_t from) {
  for (std::size_t i = from; i < texts.size(); ++i) {
    if (texts[i].find(part) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

// A volume report is decided under the bridge mutex, and a press of the
// volume dial right after it. The host must see the strips in that order, or
// the dial shows 70 % while it holds "muted". The seam holds the report's
// thread at its hand-over and lets the press in wherever the mutex allows.
TEST(ESDConnectionManager, StripsReachTheHostInTheOrderTheyWereDecided) {
  std::thread pressing;
  // The press acts when the dial is let go: its dialDown comes first, below.
  const std::string press =
      Event("dialUp", actions::kDialVolume, "dial-vol", R"({"controller":"Encoder","settings":{}})");
  ESDConnectionManager* manager = nullptr;
  MyPlugin* plugin = nullptr;
  std::atomic<bool> fired{false};
  // Declared before the harness, so that it outlives every batch.
  const std::function<void()> seam = [&] {
    if (!onReportThread || fired.exchange(true)) return;
    std::thread probe([&]() NO_THREAD_SAFETY_ANALYSIS {
      Mutex& decisions = plugin->mutex;
      if (decisions.TryLock()) {
        // The report's thread has let go of the mutex: the press is decided now.
        decisions.Unlock();
        manager->HandleHostText(press);
        return;
      }
      pressing = std::thread([&] { manager->HandleHostText(press); });
    });
    probe.join();
  };
  ManagerHarness h(/*withController=*/true);
  ASSERT_TRUE(h.registered);
  manager = h.manager.get();
  plugin = &h.plugin;
  h.HostEvent(Event("willAppear", actions::kDialVolume, "dial-vol", R"({"controller":"Encoder","settings":{}})"));
  h.HostEvent(Event("dialDown", actions::kDialVolume, "dial-vol", R"({"controller":"Encoder","settings":{}})"));
  const std::size_t from = h.host.MessageCount();
  Report(h.Session(), R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":false}})");
  Report(h.Session(), R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":60}})");
  ASSERT_GE(h.host.WaitForMessage([](const std::string& t) { return t.find(R"("value":"60%")") != std::string::npos; },
                                  from),
            0);

  manager->GetHostOutbox().SetHandOverSeamForTest(&seam);
  std::thread reporting([&] {
    onReportThread = true;
    Report(h.Session(), R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":70}})");
  });
  reporting.join();
  if (pressing.joinable()) pressing.join();
  manager->GetHostOutbox().SetHandOverSeamForTest(nullptr);

  ASSERT_TRUE(fired.load());
  for (const char* part : {R"("value":"70%")", R"("value":"Muted")"}) {
    ASSERT_GE(h.host.WaitForMessage([part](const std::string& t) { return t.find(part) != std::string::npos; }, from),
              0)
        << part;
  }
  const std::vector<std::string> texts = h.host.Messages();
  EXPECT_LT(IndexOf(texts, R"("value":"70%")", from), IndexOf(texts, R"("value":"Muted")", from))
      << "the press came after the report";
}

}  // namespace
}  // namespace zq
