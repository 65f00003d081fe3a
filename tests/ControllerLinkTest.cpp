#include "controller/ControllerLink.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "controller/ControllerProtocol.h"
#include "tools/OfflineLinkEnv.h"
#include "tools/RawTcpPeer.h"
#include "tools/StandInServer.h"

namespace zq {

inline void PrintTo(const LinkFailure& failure, std::ostream* out) {
  *out << LinkReasonName(failure.reason) << "/" << failure.detail;
}

namespace {

using Clock = std::chrono::steady_clock;

// Records the link's status reports with the time each arrived.
struct StatusLog {
  void Add(int32_t status, LinkFailure failure = LinkFailure()) {
    std::lock_guard<std::mutex> lock(mu);
    entries.push_back({status, Clock::now(), std::this_thread::get_id(), failure});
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
    LinkFailure failure;  // what LastFailure said during the report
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
    link.SetStatusCallback([this](int32_t s) { statuses.Add(s, link.LastFailure()); });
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

TEST_F(ControllerLinkTest, AControllerNamedByHostNameIsReachedAgainAfterItCloses) {
  // A name is looked up off the worker, whose wait it must not hold.
  const std::string url = controller.Url();
  Configure("ws://localhost" + url.substr(url.rfind(':')), {20, 100});
  ASSERT_EQ(link.Connect(), 0);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  controller.Close();
  ASSERT_TRUE(controller.WaitForMessageCount(2));
  ASSERT_TRUE(statuses.WaitForCount(2));
  EXPECT_EQ(statuses.Snapshot()[1].status, 0);
  EXPECT_TRUE(link.Send("after reconnect"));
  EXPECT_GE(controller.WaitForMessage([](const std::string& t) { return t == "after reconnect"; }), 0);
}

TEST_F(ControllerLinkTest, SendWhileDownIsDroppedNotKept) {
  Configure("ws://127.0.0.1:1");
  EXPECT_EQ(link.Connect(), -1);
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Closed);  // never opened
  EXPECT_FALSE(link.Send("never opened"));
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

// Each retry of a refused controller is made on the refused attempt's
// socket where the system allows it: once the controller is back, the next
// one reaches it all the same.
TEST_F(ControllerLinkTest, ARefusingControllerThatComesBackIsReachedByTheNextAttempt) {
  const uint16_t port = tools::RawTcpPeer::PortNothingListensOn();
  ASSERT_NE(port, 0);
  Configure("ws://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(link.Connect(), -1);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(statuses.WaitForCount(4));  // three refused retries on the worker
  for (const auto& entry : statuses.Snapshot()) EXPECT_EQ(entry.failure.reason, LinkReason::kRefused);

  tools::RawTcpPeer controllerBack(port);
  ASSERT_TRUE(controllerBack.Listening());
  ASSERT_TRUE(controllerBack.Accept());
  std::string request;
  ASSERT_TRUE(controllerBack.ReadHandshakeRequest(&request));
  ASSERT_TRUE(controllerBack.Write(tools::RawTcpPeer::SwitchingProtocolsResponse()));
  tools::RawTcpPeer::Frame login;
  ASSERT_TRUE(controllerBack.ReadFrame(&login));
  EXPECT_EQ(login.payload, protocol::AuthenticationMessage(ControllerLinkSettings()));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (statuses.Snapshot().back().status != 0 && Clock::now() < deadline) {
    statuses.WaitForCount(statuses.Snapshot().size() + 1, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(statuses.Snapshot().back().status, 0);
  link.Stop();
}

TEST_F(ControllerLinkTest, FailedAttemptsAreTwoSecondsApartWithTheRealTiming) {
  Configure("ws://127.0.0.1:1", ControllerLink::RetryTiming());
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(statuses.WaitForCount(2));
  auto entries = statuses.Snapshot();
  // Only a lower bound: a slow machine may take longer, never shorter.
  EXPECT_GE(entries[1].at - entries[0].at, std::chrono::milliseconds(1900));
  // A stop during the wait ends it at once, not at the end of the 2 s.
  const Clock::time_point stopAt = Clock::now();
  link.Stop();
  EXPECT_LT(Clock::now() - stopAt, std::chrono::milliseconds(1500));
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
  // Both openings, the blocking first one and the worker's, say why.
  for (const StatusLog::Entry& entry : statuses.Snapshot()) {
    EXPECT_EQ(entry.failure, (LinkFailure{LinkReason::kTimeout, 0}));
  }
}

// Counts a callback without arguments and lets a test wait for a count.
struct EventCount {
  void Add() {
    std::lock_guard<std::mutex> lock(mu);
    ++count;
    changed.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, timeout, [&] { return count >= n; });
  }
  int Get() {
    std::lock_guard<std::mutex> lock(mu);
    return count;
  }
  std::mutex mu;
  std::condition_variable changed;
  int count = 0;
};

// A free loopback port: a stand-in takes it and is closed again.
uint16_t FreePort() {
  tools::StandInServer probe;
  return probe.Port();
}

// The link's requests: switching, reconnecting, and the checks of a silent
// connection, with timings shortened so that the tests take moments. Retry
// waits are long (10 s) so that anything faster shows that a request ended
// the wait.
class ControllerLinkRequestTest : public ControllerLinkTest {
 protected:
  static constexpr ControllerLink::RetryTiming kLongRetry{20, 500};

  // The counters below outlive no callback: the worker stops first.
  void TearDown() override { link.Stop(); }

  // connectHere: the first attempt is made by this thread (blocking), else
  // by the worker (for a scripted peer that this thread answers).
  void StartLink(const std::string& url, bool connectHere = true) {
    Configure(url, kLongRetry);
    link.SetLostCallback([this] {
      {
        std::lock_guard<std::mutex> lock(lossMutex);
        losses.push_back(link.LastFailure());
      }
      lost.Add();
    });
    link.SetAliveCallback([this] { alive.Add(); });
    ControllerLink::ProbeTiming timing;
    timing.idleMs = 200;
    timing.answerMs = 300;
    timing.wakeAnswerMs = 300;
    timing.wakeCoalesceMs = 2000;
    link.SetProbeTiming(timing);
    if (connectHere) link.Connect();
    link.Start([](const uint8_t*, int32_t, int32_t) {});
  }

  // Why each connection ended, as the lost callback read it.
  std::vector<LinkFailure> Losses() {
    std::lock_guard<std::mutex> lock(lossMutex);
    return losses;
  }

  EventCount lost;
  EventCount alive;
  std::mutex lossMutex;
  std::vector<LinkFailure> losses;
};

TEST_F(ControllerLinkRequestTest, ReconfigureSwitchesAtOnceAndSameValuesChangeNothing) {
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  const ControllerLinkSettings unchanged;
  EXPECT_FALSE(link.Reconfigure(controller.Url(), unchanged));

  tools::StandInServer other;
  ControllerLinkSettings settings;
  settings.username = "operator";
  settings.password = "new-secret";
  EXPECT_TRUE(link.Reconfigure(other.Url(), settings));
  EXPECT_FALSE(link.Reconfigure(other.Url(), settings)) << "already asked for";
  ASSERT_TRUE(other.WaitForMessageCount(1));
  EXPECT_EQ(other.Messages()[0], protocol::AuthenticationMessage(settings));
  EXPECT_TRUE(lost.WaitFor(1));
  EXPECT_TRUE(controller.WaitForDisconnection());
  EXPECT_EQ(controller.ConnectionsOpened(), 1);
  EXPECT_EQ(link.GetUrl(), other.Url());
}

TEST_F(ControllerLinkRequestTest, ReconfigureEndsTheRetryWaitAndTheAttemptInProgress) {
  // An address that accepts and never answers holds an attempt for the
  // whole handshake bound.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  link.SetHandshakeTimeout(20000);
  Configure("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), kLongRetry);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the attempt is under way
  ASSERT_TRUE(link.Reconfigure(controller.Url(), ControllerLinkSettings()));
  EXPECT_TRUE(controller.WaitForMessageCount(1, std::chrono::seconds(5)));

  // Down and waiting 10 s before the next attempt: a switch ends the wait.
  tools::StandInServer later;
  ASSERT_TRUE(link.Reconfigure("ws://127.0.0.1:1", ControllerLinkSettings()));
  ASSERT_TRUE(statuses.WaitForCount(2));
  ASSERT_TRUE(link.Reconfigure(later.Url(), ControllerLinkSettings()));
  EXPECT_TRUE(later.WaitForMessageCount(1, std::chrono::seconds(5)));
}

TEST_F(ControllerLinkRequestTest, ReconnectRequestReopensAnOpenLinkAndRetriesADownOneAtOnce) {
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  link.RequestReconnect();
  ASSERT_TRUE(controller.WaitForConnectionsOpened(2));
  EXPECT_TRUE(lost.WaitFor(1));
  ASSERT_TRUE(controller.WaitForMessageCount(2));  // authenticated again

  // Down, with 10 s to the next attempt: the controller comes back on the
  // same port and a request reaches it at once.
  const uint16_t port = FreePort();
  ASSERT_TRUE(link.Reconfigure("ws://127.0.0.1:" + std::to_string(port), ControllerLinkSettings()));
  const std::size_t failures = statuses.Snapshot().size() + 1;
  ASSERT_TRUE(statuses.WaitForCount(failures));
  tools::StandInServer back(port);
  ASSERT_TRUE(back.Listening());
  link.RequestReconnect();
  EXPECT_TRUE(back.WaitForMessageCount(1, std::chrono::seconds(5)));
}

// A controller that says nothing between pings keeps its connection, both
// when it answers the pings and when it has never answered one (keep-alive
// watches that kind). Three pings span more than two idle-and-answer rounds.
class SilentControllerTest : public ControllerLinkRequestTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentControllerTest, IsKept) {
  const bool answersPings = GetParam();
  controller.SetAnswerPings(answersPings);
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  ASSERT_TRUE(controller.WaitForPings(3));
  EXPECT_EQ(controller.ConnectionsOpened(), 1);
  EXPECT_EQ(lost.Get(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnsweringPingsOrNot, SilentControllerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnswersPings" : "NeverAnswersPings";
                         });

TEST_F(ControllerLinkRequestTest, AControllerThatStopsAnsweringIsReplaced) {
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  // One ping answered, then silence with the connection left open.
  ASSERT_TRUE(controller.WaitForPings(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its pong is on the way
  controller.SetAnswerPings(false);
  EXPECT_TRUE(controller.WaitForConnectionsOpened(2));
  EXPECT_TRUE(lost.WaitFor(1));
  EXPECT_EQ(Losses().front(), (LinkFailure{LinkReason::kSilent, 0}));
}

TEST_F(ControllerLinkRequestTest, EachEndOfAConnectionAndEachFailedAttemptSaysWhy) {
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  link.RequestReconnect();
  ASSERT_TRUE(lost.WaitFor(1));
  ASSERT_TRUE(controller.WaitForConnectionsOpened(2));
  ASSERT_TRUE(controller.WaitForMessageCount(2));
  controller.Close();  // a close frame with the code 1000
  ASSERT_TRUE(lost.WaitFor(2));
  EXPECT_EQ(Losses(), (std::vector<LinkFailure>{{LinkReason::kSwitched, 0}, {LinkReason::kClosed, 1000}}));

  // Connected three times: at the start, after the reconnect, after the close.
  ASSERT_TRUE(statuses.WaitForCount(3));
  const std::size_t reports = statuses.Snapshot().size();
  const uint16_t nobody = FreePort();
  link.Reconfigure("ws://127.0.0.1:" + std::to_string(nobody), ControllerLinkSettings());
  ASSERT_TRUE(statuses.WaitForCount(reports + 1));
  std::vector<StatusLog::Entry> entries = statuses.Snapshot();
  ASSERT_EQ(entries.back().status, -1);
  EXPECT_EQ(entries.back().failure, (LinkFailure{LinkReason::kRefused, 0}));
}

TEST_F(ControllerLinkRequestTest, AFrameAnnouncedBeyondTheLimitEndsTheConnectionWithoutItsPayload) {
  tools::RawTcpPeer peer;
  ASSERT_TRUE(peer.Listening());
  StartLink(peer.Url(), /*connectHere=*/false);
  ASSERT_TRUE(peer.Accept());
  std::string request;
  ASSERT_TRUE(peer.ReadHandshakeRequest(&request));
  ASSERT_TRUE(peer.Write(tools::RawTcpPeer::SwitchingProtocolsResponse()));
  tools::RawTcpPeer::Frame login;
  ASSERT_TRUE(peer.ReadFrame(&login));
  // Only the header and a few bytes: the link must not wait for the rest.
  ASSERT_TRUE(peer.Write(tools::RawTcpPeer::FrameHeaderOnly(1, websocket::kMaxPayloadLength + 1) + "{\"Zentr"));
  ASSERT_TRUE(lost.WaitFor(1));
  EXPECT_EQ(Losses(), (std::vector<LinkFailure>{{LinkReason::kTooLarge, 0}}));
  EXPECT_TRUE(peer.WaitForPeerClose());
}

TEST_F(ControllerLinkRequestTest, WakeChecksAHealthyLinkOnceForABurstOfWakeEvents) {
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  // Answered pings show that this controller implements them.
  ASSERT_TRUE(controller.WaitForPings(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) link.RequestWakeCheck();
  EXPECT_TRUE(alive.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(alive.Get(), 1);
  EXPECT_EQ(controller.ConnectionsOpened(), 1);
  EXPECT_EQ(lost.Get(), 0);
}

TEST_F(ControllerLinkRequestTest, WakeReplacesALinkThatCannotShowItIsAlive) {
  controller.SetAnswerPings(false);
  StartLink(controller.Url());
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  link.RequestWakeCheck();
  EXPECT_TRUE(controller.WaitForConnectionsOpened(2));
  EXPECT_TRUE(lost.WaitFor(1));
  EXPECT_EQ(alive.Get(), 0);
  EXPECT_EQ(Losses().front(), (LinkFailure{LinkReason::kWake, 0}));
}

TEST_F(ControllerLinkRequestTest, WakeWhileDownTriesAtOnce) {
  const uint16_t port = FreePort();
  StartLink("ws://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(statuses.WaitForCount(2));  // the worker's attempt failed too: 10 s to the next
  tools::StandInServer back(port);
  ASSERT_TRUE(back.Listening());
  link.RequestWakeCheck();
  EXPECT_TRUE(back.WaitForMessageCount(1, std::chrono::seconds(5)));
}

// Controllers that end every connection soon after it opens, each its own
// way: the link never comes back faster than the retry wait after such a
// connection, waits twice as long for each one after the fifth, and then
// says the controller ends every connection. The retry wait is shortened
// (100 ms); a connection still counts as short below 2 s.
TEST(ControllerLinkEnv, TheFuzzersEnvironmentReachesNothingWhateverTheHost) {
  tools::OfflineLinkEnv offline;
  // The calls themselves, for hosts of every kind: numeric, loopback, names.
  for (const char* host : {"127.0.0.1", "::1", "localhost", "10.0.0.5", "126.0.0.4", "media-server"}) {
    bool lookupFailed = true;
    EXPECT_EQ(offline.ConnectTcp(host, 1702, 1000, &lookupFailed, nullptr), platform::kInvalidSocket) << host;
    EXPECT_FALSE(lookupFailed) << host << ": no look-up was made";
    EXPECT_EQ(platform::LastNetError(), platform::NetError::kUnreachable) << host;
    bool needsLookup = true;
    EXPECT_EQ(offline.StartConnect(host, 1702, &needsLookup, platform::kInvalidSocket), platform::kInvalidSocket)
        << host;
    EXPECT_FALSE(needsLookup) << host;
  }

  // Links given it, pointed at a live controller by address and by name,
  // connecting on the caller's thread and on the worker.
  tools::StandInServer controller;
  const std::string port = std::to_string(controller.Port());
  for (const std::string& url : {"ws://127.0.0.1:" + port, "ws://localhost:" + port}) {
    StatusLog statuses;
    ControllerLink link(offline);
    link.SetUrl(url);
    link.SetRetryTiming({2, 10});
    link.SetStatusCallback([&](int32_t s) { statuses.Add(s, link.LastFailure()); });
    EXPECT_EQ(link.Connect(), -1) << url;
    link.Start([](const uint8_t*, int32_t, int32_t) {});
    ASSERT_TRUE(statuses.WaitForCount(4)) << url;  // three retries on the worker
    link.Stop();
    for (const auto& entry : statuses.Snapshot()) {
      EXPECT_EQ(entry.status, -1) << url;
      EXPECT_EQ(entry.failure, (LinkFailure{LinkReason::kUnreachable, 0})) << url;
    }
  }
  EXPECT_EQ(controller.ConnectionsOpened(), 0);
  EXPECT_EQ(offline.Asked().count("127.0.0.1:" + port), 1u);
  EXPECT_EQ(offline.Asked().count("localhost:" + port), 1u);
}

TEST(ControllerLinkShortConnections, EachIsFollowedByTheRetryWaitAndAfterTheFifthByTwiceTheLast) {
  using namespace std::chrono_literals;
  enum class Ending { kGarbageThenClose, kCloseOnTheFirstCommand, kCloseFrame };
  struct Case {
    const char* name;
    Ending ending;
  };
  const Case cases[] = {
      {"accepts, sends garbage and closes", Ending::kGarbageThenClose},
      {"closes once a command follows the log-in", Ending::kCloseOnTheFirstCommand},
      {"answers the log-in with a close frame", Ending::kCloseFrame},
  };
  constexpr int kConnections = 8;
  const Clock::duration retryWait = 100ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::RawTcpPeer peer;
    ASSERT_TRUE(peer.Listening());
    std::mutex mu;
    std::vector<LinkFailure> losses;
    ControllerLink link;
    link.SetUrl(peer.Url());
    link.SetRetryTiming({2, 50});
    // As the plugin does on every new connection: a query follows the log-in.
    link.SetStatusCallback([&link](int32_t status) {
      if (status == 0) link.Send(protocol::kQueryGetGlobalState);
    });
    link.SetLostCallback([&] {
      std::lock_guard<std::mutex> lock(mu);
      losses.push_back(link.LastFailure());
    });
    link.Start([](const uint8_t*, int32_t, int32_t) {});

    std::vector<Clock::time_point> opened, closed;
    for (int i = 0; i < kConnections; ++i) {
      std::string request;
      tools::RawTcpPeer::Frame login, command;
      ASSERT_TRUE(peer.Accept(30s) && peer.ReadHandshakeRequest(&request)) << "connection " << i + 1;
      opened.push_back(Clock::now());
      ASSERT_TRUE(peer.Write(tools::RawTcpPeer::SwitchingProtocolsResponse()));
      ASSERT_TRUE(peer.ReadFrame(&login));
      switch (c.ending) {
        case Ending::kGarbageThenClose:
          peer.Write(std::string("\xff\xfe not a frame \x00\x01", 18));
          break;
        case Ending::kCloseOnTheFirstCommand:
          ASSERT_TRUE(peer.ReadFrame(&command));
          break;
        case Ending::kCloseFrame:
          peer.Write(tools::RawTcpPeer::ServerFrame(8, std::string("\x03\xf0", 2)));
          break;
      }
      peer.CloseConnection();
      closed.push_back(Clock::now());
    }
    link.Stop();

    // Lower bounds only: a slow machine makes the gaps longer, never shorter.
    // An attempt due within a fortieth of the retry wait may be made early,
    // with the other links' (none here, but the worker may wake anyway).
    Clock::duration wait = retryWait;
    for (int i = 1; i < kConnections; ++i) {
      if (i > ReconnectPacer::kShortsBeforeBackoff) wait *= 2;
      EXPECT_GE(opened[i] - closed[i - 1], wait - retryWait / 40) << "before connection " << i + 1;
    }
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_GE(losses.size(), static_cast<std::size_t>(kConnections - 1));
    // The first four end as themselves; from the fifth on, the controller
    // ends every connection.
    for (int i = 0; i + 1 < ReconnectPacer::kShortsBeforeBackoff; ++i) {
      EXPECT_NE(losses[i].reason, LinkReason::kEndsEveryConnection) << "connection " << i + 1;
    }
    EXPECT_EQ(losses[ReconnectPacer::kShortsBeforeBackoff - 1].reason, LinkReason::kEndsEveryConnection);
    EXPECT_EQ(losses.back().reason, LinkReason::kEndsEveryConnection);
  }
}

}  // namespace
}  // namespace zq
