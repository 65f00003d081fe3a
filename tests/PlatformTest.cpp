#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/StandInServer.h"

namespace zq::platform {
namespace {

class WakerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateWaker(&waker)); }
  void TearDown() override { CloseWaker(&waker); }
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

}  // namespace
}  // namespace zq::platform
