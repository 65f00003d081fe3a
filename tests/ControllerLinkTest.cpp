#include "controller/ControllerLink.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "controller/ControllerProtocol.h"
#include "tools/StandInServer.h"

namespace zq {
namespace {

using Clock = std::chrono::steady_clock;

// Records the link's status reports with the time each arrived.
struct StatusLog {
  void Add(int32_t status) {
    std::lock_guard<std::mutex> lock(mu);
    entries.push_back({status, Clock::now(), std::this_thread::get_id()});
    changed.notify_all();
  }
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, timeout, [&] { return entries.size() >= n; });
  }
  struct Entry {
    int32_t status;
    Clock::time_point at;
    std::thread::id thread;
  };
  std::vector<Entry> Snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return entries;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Entry> entries;
};

class ControllerLinkTest : public ::testing::Test {
 protected:
  void Configure(const std::string& url, ControllerLink::RetryTiming timing = {2, 10}) {
    link.SetUrl(url);
    link.SetRetryTiming(timing);
    link.SetStatusCallback([this](int32_t s) { statuses.Add(s); });
  }

  tools::StandInServer controller;
  StatusLog statuses;
  ControllerLink link;  // declared last: stopped first
};

TEST_F(ControllerLinkTest, ConnectAuthenticatesWithTheSettings) {
  ControllerLinkSettings settings;
  settings.origin = "my-origin";
  Configure(controller.Url());
  link.SetSettings(settings);
  EXPECT_EQ(link.Connect(), 0);
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  EXPECT_EQ(controller.Messages()[0], protocol::AuthenticationMessage(settings));
  EXPECT_EQ(controller.LastOrigin(), "my-origin");
  ASSERT_TRUE(statuses.WaitForCount(1));
  EXPECT_EQ(statuses.Snapshot()[0].status, 0);
}

TEST_F(ControllerLinkTest, MessagesReachTheCallbackWhichMaySend) {
  Configure(controller.Url());
  ASSERT_EQ(link.Connect(), 0);
  link.Start([this](const uint8_t* payload, int32_t length, int32_t) {
    std::string echo = "echo:" + std::string(reinterpret_cast<const char*>(payload), length);
    link.Send(echo.c_str());  // the callback runs without the link's lock
  });
  ASSERT_TRUE(controller.WaitForConnection());
  controller.SendText("hello");
  EXPECT_GE(controller.WaitForMessage([](const std::string& t) { return t == "echo:hello"; }), 0);
}

TEST_F(ControllerLinkTest, ReconnectsAtOnceAndAuthenticatesAgainAfterTheControllerCloses) {
  Configure(controller.Url(), {20, 100});  // a failed attempt would wait 2 s
  ASSERT_EQ(link.Connect(), 0);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  controller.Close();
  ASSERT_TRUE(controller.WaitForMessageCount(2));
  EXPECT_EQ(controller.Messages()[1], controller.Messages()[0]);
  EXPECT_EQ(controller.ConnectionsOpened(), 2);
  ASSERT_TRUE(statuses.WaitForCount(2));
  EXPECT_EQ(statuses.Snapshot()[1].status, 0);
  EXPECT_TRUE(link.Send("after reconnect"));
  EXPECT_GE(controller.WaitForMessage([](const std::string& t) { return t == "after reconnect"; }), 0);
}

TEST_F(ControllerLinkTest, SendWhileDownIsDroppedNotKept) {
  Configure("ws://127.0.0.1:1");
  EXPECT_EQ(link.Connect(), -1);
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Open);  // never opened: claims Open without a socket
  EXPECT_FALSE(link.Send("never opened"));                // fails at the socket and closes
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Closed);
  EXPECT_FALSE(link.Send("while down"));
  EXPECT_FALSE(link.Send(nullptr));
}

TEST_F(ControllerLinkTest, UnreachableControllerIsTriedAgainAndAgainOnTheWorker) {
  Configure("ws://127.0.0.1:1");
  EXPECT_EQ(link.Connect(), -1);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(statuses.WaitForCount(4));
  auto entries = statuses.Snapshot();
  EXPECT_EQ(entries[0].thread, std::this_thread::get_id());
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].status, -1);
    EXPECT_NE(entries[i].thread, std::this_thread::get_id());
  }
  link.Stop();
  EXPECT_EQ(link.stopFlag.load(), 1);
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Closed);
}

TEST_F(ControllerLinkTest, FailedAttemptsAreTwoSecondsApartWithTheRealTiming) {
  Configure("ws://127.0.0.1:1", ControllerLink::RetryTiming());
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(statuses.WaitForCount(2));
  auto entries = statuses.Snapshot();
  // Only a lower bound: a slow machine may take longer, never shorter.
  EXPECT_GE(entries[1].at - entries[0].at, std::chrono::milliseconds(1900));
  // A stop during the wait ends it within one 100 ms step.
  link.Stop();
  EXPECT_EQ(link.stopFlag.load(), 1);
}

TEST_F(ControllerLinkTest, AnEmptyUrlReportsNothing) {
  Configure("");
  EXPECT_EQ(link.Connect(), -1);
  EXPECT_TRUE(statuses.Snapshot().empty());
}

TEST_F(ControllerLinkTest, AControllerThatNeverAnswersTheHandshakeCannotHoldTheLink) {
  // Accepts TCP connections (the backlog does) but never speaks.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Configure("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()));
  link.SetHandshakeTimeout(300);
  EXPECT_EQ(link.Connect(), -1);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(statuses.WaitForCount(2));
  link.Stop();  // returns once the attempt in progress has timed out
  EXPECT_EQ(link.stopFlag.load(), 1);
}

}  // namespace
}  // namespace zq
