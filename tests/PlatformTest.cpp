#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/AbortableCall.h"

#include "tools/RawTcpPeer.h"
#include "tools/StandInServer.h"

namespace zq::platform {
namespace {

class WakerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateWaker(&waker)); }
  void TearDown() override { CloseWaker(&waker); }

  // Waits for a connect StartConnect began and finishes it, as the link
  // worker does.
  SocketResult FinishWithin30s(SocketHandle s) {
    SocketResult result = s == kInvalidSocket ? SocketResult::kError : SocketResult::kWouldBlock;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result == SocketResult::kWouldBlock && std::chrono::steady_clock::now() < deadline) {
      WaitEither(s, Interest::kWrite, waker, 1000);
      result = FinishConnect(s);
    }
    return result;
  }

  Waker waker{};
};

TEST_F(WakerTest, ASignalEndsAWaitFromAnotherThreadAndDrainingResetsIt) {
  EXPECT_EQ(WaitEither(kInvalidSocket, false, waker, 0), WaitResult::kTimeout);
  std::thread signaller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SignalWaker(waker);
  });
  EXPECT_EQ(WaitEither(kInvalidSocket, false, waker, 30000), WaitResult::kWoken);
  signaller.join();
  SignalWaker(waker);
  SignalWaker(waker);  // signals do not pile up into more wake-ups
  DrainWaker(waker);
  EXPECT_EQ(WaitEither(kInvalidSocket, false, waker, 0), WaitResult::kTimeout);
}

TEST_F(WakerTest, AReadableSocketEndsTheWaitAsReady) {
  tools::StandInServer server;
  bool lookupFailed = false;
  SocketHandle s = ConnectTcp("127.0.0.1", server.Port(), 5000, &lookupFailed);
  ASSERT_NE(s, kInvalidSocket);
  EXPECT_TRUE(SetKeepAlive(s, 5, 1, 5));
  const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // not an upgrade: the server answers and closes
  std::size_t sent = 0;
  ASSERT_EQ(Send(s, request, sizeof(request) - 1, &sent), SocketResult::kOk);
  EXPECT_EQ(WaitEither(s, false, waker, 30000), WaitResult::kReady);
  CloseSocket(s);
}

// A connect that does not block, waited on and finished as the link worker
// does: it ends connected where something listens and refused where
// nothing does (at once, or once the wait says the socket is ready).
TEST_F(WakerTest, ANonBlockingConnectEndsConnectedOrRefused) {
  const uint16_t closedPort = tools::RawTcpPeer::PortNothingListensOn();
  ASSERT_NE(closedPort, 0);
  tools::RawTcpPeer peer;
  ASSERT_TRUE(peer.Listening());
  struct Case {
    const char* name;
    uint16_t port;
    SocketResult result;
  };
  for (const Case& c : {Case{"something listens", peer.Port(), SocketResult::kOk},
                        Case{"nothing listens", closedPort, SocketResult::kError}}) {
    SCOPED_TRACE(c.name);
    bool needsLookup = true;
    SocketHandle s = StartConnect("127.0.0.1", c.port, &needsLookup);
    EXPECT_FALSE(needsLookup);
    EXPECT_EQ(FinishWithin30s(s), c.result);
    if (c.result == SocketResult::kError) {
      EXPECT_EQ(LastNetError(), NetError::kRefused);
    }
    CloseSocket(s);
  }
}

// The socket of a refused connect, handed back to StartConnect for each
// retry as the link does: refused again while nothing listens, and
// connected, both ways, once something does (under Windows on the same
// socket, elsewhere on a new one).
TEST_F(WakerTest, ARefusedSocketHandedBackConnectsOnceSomethingListens) {
  const uint16_t port = tools::RawTcpPeer::PortNothingListensOn();
  ASSERT_NE(port, 0);
  bool needsLookup = true;
  SocketHandle first = StartConnect("127.0.0.1", port, &needsLookup);
  ASSERT_EQ(FinishWithin30s(first), SocketResult::kError);
  ASSERT_EQ(LastNetError(), NetError::kRefused);
  SocketHandle again = StartConnect("127.0.0.1", port, &needsLookup, first);
  ASSERT_EQ(FinishWithin30s(again), SocketResult::kError);
  EXPECT_EQ(LastNetError(), NetError::kRefused);

  tools::RawTcpPeer peer(port);
  ASSERT_TRUE(peer.Listening());
  SocketHandle s = StartConnect("127.0.0.1", port, &needsLookup, again);
  ASSERT_EQ(FinishWithin30s(s), SocketResult::kOk);
  ASSERT_TRUE(peer.Accept());
  std::size_t sent = 0;
  ASSERT_EQ(Send(s, "ping", 4, &sent), SocketResult::kOk);
  std::string bytes;
  ASSERT_TRUE(peer.ReadBytes(4, &bytes));
  EXPECT_EQ(bytes, "ping");
  ASSERT_TRUE(peer.Write("pong"));
  ASSERT_EQ(WaitEither(s, false, waker, 30000), WaitResult::kReady);
  char received[8];
  std::size_t got = 0;
  ASSERT_EQ(Receive(s, received, sizeof(received), &got), SocketResult::kOk);
  EXPECT_EQ(std::string(received, got), "pong");
  CloseSocket(s);
}

// An open socket with its event attached, waited on as the link worker
// does: data, room after a send that would have blocked, and the peer's
// close each end the wait with the item ready; the waker ends it with the
// item not ready; data and room, once reported and taken, are not reported
// again, while the peer's close is, as a poll would.
TEST_F(WakerTest, AnOpenSocketsEventEndsTheWaitForDataRoomAndClose) {
  tools::RawTcpPeer peer;
  ASSERT_TRUE(peer.Listening());
  bool lookupFailed = false;
  SocketHandle s = ConnectTcp("127.0.0.1", peer.Port(), 5000, &lookupFailed);
  ASSERT_NE(s, kInvalidSocket);
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(SetNonBlocking(s, true));
  SocketEvent event;
  ASSERT_TRUE(AttachSocketEvent(s, &event));
  WaitItem item;
  item.socket = s;
  item.event = &event;
  auto wait = [&](int timeoutMs) { return WaitMany(&item, 1, waker, timeoutMs); };
  wait(0);  // what the socket could do when the event was attached (room to send)
  EXPECT_EQ(wait(0), WaitResult::kTimeout);

  ASSERT_TRUE(peer.Write("report"));
  EXPECT_EQ(wait(30000), WaitResult::kReady);
  EXPECT_TRUE(item.ready);
  char bytes[64];
  std::size_t got = 0;
  ASSERT_EQ(Receive(s, bytes, sizeof(bytes), &got), SocketResult::kOk);
  EXPECT_EQ(std::string(bytes, got), "report");
  EXPECT_EQ(wait(0), WaitResult::kTimeout);

  SignalWaker(waker);
  EXPECT_EQ(wait(30000), WaitResult::kWoken);
  EXPECT_FALSE(item.ready);
  DrainWaker(waker);
  EXPECT_EQ(wait(0), WaitResult::kTimeout);

  // Fill the connection until a send would block; once the peer has read
  // everything, the wait for room ends.
  const std::string chunk(64 * 1024, 'x');
  std::size_t queued = 0;
  for (;;) {
    std::size_t sent = 0;
    const SocketResult result = Send(s, chunk.data(), chunk.size(), &sent);
    if (result == SocketResult::kWouldBlock) break;
    ASSERT_EQ(result, SocketResult::kOk);
    queued += sent;
    ASSERT_LT(queued, std::size_t{256} << 20) << "the connection never filled";
  }
  item.interest = Interest::kReadOrWrite;
  std::string drained;
  ASSERT_TRUE(peer.ReadBytes(queued, &drained, std::chrono::seconds(60)));
  EXPECT_EQ(wait(30000), WaitResult::kReady);
  EXPECT_TRUE(item.ready);
  item.interest = Interest::kRead;

  // Last words and the close, read in two pieces: the close stays a reason
  // to read until the owner has seen it, however the reads fall (the
  // system tells of it once; a link that stopped at the words would never
  // learn that the controller is gone).
  std::size_t taken = 0;
  ASSERT_EQ(Send(s, "unread", 6, &taken), SocketResult::kOk);  // the peer's close becomes a reset
  ASSERT_TRUE(peer.Write("last words"));
  peer.CloseConnection();
  // Time for both to arrive, so that one wait is told of both (the case
  // that matters; later, the close is told on its own).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(wait(30000), WaitResult::kReady);
  EXPECT_TRUE(item.ready);
  std::string words;
  for (;;) {
    ASSERT_EQ(Receive(s, bytes, 4, &got), SocketResult::kOk);
    words.append(bytes, got);
    if (words.size() >= 10) break;
    EXPECT_EQ(wait(30000), WaitResult::kReady);
  }
  EXPECT_EQ(words, "last words");
  EXPECT_EQ(wait(30000), WaitResult::kReady);
  EXPECT_TRUE(item.ready);
  const SocketResult end = Receive(s, bytes, sizeof(bytes), &got);
  EXPECT_TRUE(end == SocketResult::kClosed || end == SocketResult::kError) << static_cast<int>(end);
  CloseSocket(s);
  DetachSocketEvent(&event);
  EXPECT_EQ(event.handle, 0u);
}

// A name lookup runs where a stop can end the wait for it. The call here
// stands for a resolver that does not answer until the test lets it.
TEST_F(WakerTest, AnAbortableCallReturnsItsResultOrEndsAtTheAbortAndReleasesLate) {
  int result = 0;
  EXPECT_TRUE(CallAbortable<int>([] { return 7; }, [](int) {}, waker, &result));
  EXPECT_EQ(result, 7);

  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::promise<int> released;
  SignalWaker(waker);
  EXPECT_FALSE(CallAbortable<int>([answered] { answered.wait(); return 9; },
                                  [&released](int late) { released.set_value(late); }, waker, &result));
  EXPECT_EQ(result, 7) << "an aborted call leaves the result alone";
  answer.set_value();
  std::future<int> late = released.get_future();
  ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(late.get(), 9) << "the late result goes to the release function";
}

TEST_F(WakerTest, ANameIsLookedUpWhereAWakerCouldEndTheWait) {
  tools::StandInServer server;
  bool lookupFailed = true;
  SocketHandle s = ConnectTcp("localhost", server.Port(), 5000, &lookupFailed, &waker);
  EXPECT_FALSE(lookupFailed);
  EXPECT_NE(s, kInvalidSocket);
  CloseSocket(s);
}

TEST(ThreadSlot, EachThreadSeesOnlyItsOwnValueAndANewThreadStartsNull) {
  const ThreadSlot slot = NewThreadSlot();
  ASSERT_NE(slot, kNoThreadSlot);
  const ThreadSlot other = NewThreadSlot();
  ASSERT_NE(other, kNoThreadSlot);
  int mine = 0;
  SetThreadSlot(slot, &mine);
  std::thread([&] {
    int theirs = 0;
    EXPECT_EQ(GetThreadSlot(slot), nullptr);
    SetThreadSlot(slot, &theirs);
    EXPECT_EQ(GetThreadSlot(slot), &theirs);
    EXPECT_EQ(GetThreadSlot(other), nullptr);
  }).join();
  EXPECT_EQ(GetThreadSlot(slot), &mine);
  EXPECT_EQ(GetThreadSlot(other), nullptr);
}

}  // namespace
}  // namespace zq::platform
