// The link's race windows, held open at its seams so that each case runs
// the same way every time: a send that races the opening of a connection, a
// request made from the status callback, a send that fails while the worker
// is about to sleep, and bytes the socket did not take at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/ControllerLink.h"
#include "controller/ControllerProtocol.h"
#include "tools/RawTcpPeer.h"
#include "tools/StandInServer.h"

namespace zq {
namespace {

using Clock = std::chrono::steady_clock;
using Seam = ControllerLink::Seam;
using tools::RawTcpPeer;

constexpr int kHour = 3600 * 1000;

// Checks that never come due within a test, unless a case shortens one.
ControllerLink::ProbeTiming QuietChecks() {
  ControllerLink::ProbeTiming timing;
  timing.idleMs = kHour;
  timing.answerMs = kHour;
  timing.sendStallMs = kHour;
  return timing;
}

// What the link reported, in order: "up", "down" (a failed attempt), "lost".
class LinkEvents {
 public:
  void Attach(ControllerLink& link) {
    link.SetStatusCallback([this](int32_t status) { Add(status == 0 ? "up" : "down"); });
    link.SetLostCallback([this] { Add("lost"); });
  }
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(event);
    changed.notify_all();
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
};

// Runs the link's first Connect against a raw peer: accepts, answers the
// handshake, and takes the authentication frame.
bool ConnectTo(RawTcpPeer& peer, ControllerLink& link) {
  auto connected = std::async(std::launch::async, [&] { return link.Connect(); });
  std::string request;
  RawTcpPeer::Frame authentication;
  const bool answered = peer.Accept() && peer.ReadHandshakeRequest(&request) &&
                        peer.Write(RawTcpPeer::SwitchingProtocolsResponse()) && peer.ReadFrame(&authentication);
  return connected.get() == 0 && answered && authentication.opcode == 1;
}

// Sends on a thread of its own until a send finds the closed peer. The first
// sends may still be taken by the socket; the peer's reset fails the next.
void SendOnAnotherThreadUntilRefused(ControllerLink& link) {
  std::thread sender([&link] {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (link.Send("into a closed connection") && Clock::now() < deadline) {
    }
  });
  sender.join();
}

// Runs action at the first time the worker reaches seam after arming.
class SeamTrap {
 public:
  SeamTrap(ControllerLink& link, Seam seam, std::function<void()> action) : action(std::move(action)) {
    link.SetSeamForTest([this, seam](Seam reached) {
      if (reached == seam && armed.exchange(false)) this->action();
    });
  }
  void Arm() { armed = true; }

 private:
  std::function<void()> action;
  std::atomic<bool> armed{false};
};

TEST(ControllerLinkSeams, TheAuthenticationIsTheFirstFrameWhenASendRacesAReconnection) {
  tools::StandInServer controller;
  ControllerLink link;
  link.SetUrl(controller.Url());
  link.SetProbeTiming(QuietChecks());
  // Another thread sends in the window between the open and the flush of the
  // authentication.
  SeamTrap trap(link, Seam::kOpened, [&] {
    std::thread sender([&] { EXPECT_TRUE(link.Send("play")); });
    sender.join();
  });
  ASSERT_EQ(link.Connect(), 0);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  trap.Arm();
  controller.Close();

  ASSERT_TRUE(controller.WaitForMessageCount(3));
  const std::vector<std::string> texts = controller.Messages();
  EXPECT_EQ(texts[1], protocol::AuthenticationMessage(ControllerLinkSettings())) << "first on the new connection";
  EXPECT_EQ(texts[2], "play");
  link.Stop();
}

TEST(ControllerLinkSeams, ARequestFromTheStatusCallbackOfAReconnectionIsCarriedOut) {
  struct Case {
    const char* name;
    std::function<void(ControllerLink&)> request;
    std::function<bool(tools::StandInServer&)> carriedOut;
  };
  const Case cases[] = {
      {"reconnect", [](ControllerLink& l) { l.RequestReconnect(); },
       [](tools::StandInServer& c) { return c.WaitForConnectionsOpened(3); }},
      {"wake check", [](ControllerLink& l) { l.RequestWakeCheck(); },
       [](tools::StandInServer& c) { return c.WaitForPings(1); }},
  };
  for (const Case& c : cases) {
    tools::StandInServer controller;
    ControllerLink link;
    link.SetUrl(controller.Url());
    link.SetProbeTiming(QuietChecks());  // no ping but the wake check's
    std::atomic<int> connections{0};
    // The status callback may make requests; the second connection's asks.
    link.SetStatusCallback([&](int32_t status) {
      if (status == 0 && ++connections == 2) c.request(link);
    });
    ASSERT_EQ(link.Connect(), 0) << c.name;
    link.Start([](const uint8_t*, int32_t, int32_t) {});
    ASSERT_TRUE(controller.WaitForMessageCount(1)) << c.name;
    controller.Close();
    ASSERT_TRUE(controller.WaitForConnectionsOpened(2)) << c.name;
    EXPECT_TRUE(c.carriedOut(controller)) << c.name;
    link.Stop();
  }
}

// A link on a raw peer that answers the handshake and then does only what a
// case tells it.
class RawPeerLinkTest : public ::testing::Test {
 protected:
  // Connects and starts the worker; the seams of trap are in place first.
  void OpenLink(ControllerLink::ProbeTiming timing, int handshakeTimeoutMs = 5000) {
    link.SetUrl(peer.Url());
    link.SetRetryTiming({2, 10});
    link.SetHandshakeTimeout(handshakeTimeoutMs);
    link.SetProbeTiming(timing);
    events.Attach(link);
    ASSERT_TRUE(ConnectTo(peer, link));
    link.Start([](const uint8_t*, int32_t, int32_t) {});
  }
  void TearDown() override { link.Stop(); }

  // The peer goes away while the worker stands at seam, and another thread's
  // send is the first to find out.
  void LoseThePeerAt(Seam seam) {
    trap = std::make_unique<SeamTrap>(link, seam, [this] {
      peer.CloseConnection();
      SendOnAnotherThreadUntilRefused(link);
    });
    trap->Arm();
  }

  RawTcpPeer peer;
  LinkEvents events;
  std::unique_ptr<SeamTrap> trap;
  ControllerLink link;  // declared last: stopped first
};

TEST_F(RawPeerLinkTest, ASendThatFailsJustBeforeTheWorkerSleepsIsALossAtOnce) {
  LoseThePeerAt(Seam::kBeforeWait);
  OpenLink(QuietChecks());  // a sleep that nothing but a signal ends
  ASSERT_TRUE(events.WaitForCount(2));
  EXPECT_EQ(events.Snapshot()[1], "lost");
  EXPECT_TRUE(peer.Accept()) << "a new attempt follows the loss";
}

TEST_F(RawPeerLinkTest, ALossFoundDuringTheChecksIsReportedBeforeTheNextAttempt) {
  LoseThePeerAt(Seam::kBeforeChecks);
  ControllerLink::ProbeTiming timing = QuietChecks();
  timing.idleMs = 20;  // the worker wakes by itself to check
  OpenLink(timing, /*handshakeTimeoutMs=*/200);  // the peer does not answer the next attempt
  ASSERT_TRUE(events.WaitForCount(3));
  const std::vector<std::string> seen = events.Snapshot();
  EXPECT_EQ(seen[1], "lost");
  EXPECT_EQ(seen[2], "down");
}

TEST(ControllerLinkSeams, ANeverOpenedLinkIsClosedAndItsFailedAttemptsLoseNothing) {
  ControllerLink link;
  LinkEvents events;
  link.SetUrl("ws://127.0.0.1:1");
  link.SetRetryTiming({2, 10});
  events.Attach(link);
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Closed);
  EXPECT_EQ(link.Connect(), -1);
  EXPECT_EQ(link.GetReadyState(), MiniWebSocket::Closed);
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  ASSERT_TRUE(events.WaitForCount(3));
  link.Stop();
  for (const std::string& event : events.Snapshot()) EXPECT_EQ(event, "down");
}

// Fills the socket towards a peer that reads nothing; returns how many
// numbered frames were sent, the last of them only partly taken.
int FillUntilBacklog(ControllerLink& link) {
  const std::string filler(60000, 'f');
  int sent = 0;
  while (link.PendingSendBytesForTest() == 0 && sent < 4000) {
    const std::string text = "frame " + std::to_string(sent) + " " + filler;
    if (!link.Send(text.c_str())) break;
    ++sent;
  }
  return sent;
}

TEST_F(RawPeerLinkTest, BytesTheSocketDidNotTakeGoOutWhenThePeerReadsAgainWithoutAnotherSend) {
  OpenLink(QuietChecks());
  const int sent = FillUntilBacklog(link);
  ASSERT_GT(link.PendingSendBytesForTest(), 0u);
  for (int i = 0; i < sent; ++i) {
    RawTcpPeer::Frame frame;
    ASSERT_TRUE(peer.ReadFrame(&frame)) << "frame " << i << " of " << sent;
    const std::string prefix = "frame " + std::to_string(i) + " ";
    ASSERT_EQ(frame.payload.compare(0, prefix.size(), prefix), 0) << "in order: " << i;
  }
  EXPECT_EQ(link.PendingSendBytesForTest(), 0u);
}

TEST_F(RawPeerLinkTest, AControllerThatStopsReadingIsALostConnection) {
  ControllerLink::ProbeTiming timing = QuietChecks();
  timing.sendStallMs = 100;
  OpenLink(timing);
  FillUntilBacklog(link);
  ASSERT_TRUE(events.WaitForCount(2));
  EXPECT_EQ(events.Snapshot()[1], "lost");
}

}  // namespace
}  // namespace zq
