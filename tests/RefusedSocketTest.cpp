// Which refused sockets a link keeps for its next attempt, and for how long.

#include "controller/RefusedSocket.h"

#include <gtest/gtest.h>

#include "tools/RawTcpPeer.h"

namespace zq {
namespace {

using platform::kInvalidSocket;
using platform::SocketHandle;

// A socket to hand to the keeper: a connect refused by a port nothing listens on.
SocketHandle RefusedConnectSocket() {
  bool needsLookup = false;
  return platform::StartConnect("127.0.0.1", tools::RawTcpPeer::PortNothingListensOn(), &needsLookup);
}

TEST(RefusedSocket, IsKeptWhereTheSystemAllowsForFifteenAttemptsThenReplaced) {
  const SocketHandle s = RefusedConnectSocket();
  ASSERT_NE(s, kInvalidSocket);
  RefusedSocket keeper;
  EXPECT_EQ(keeper.Take(), kInvalidSocket);
  keeper.Started(s, kInvalidSocket);  // the first attempt, on a new socket
  if (!platform::RefusedSocketsConnectAgain()) {
    EXPECT_FALSE(keeper.Keep(s));  // the caller closes it, as always
    platform::CloseSocket(s);
    return;
  }
  for (int attempt = 1; attempt < RefusedSocket::kMostAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(keeper.Keep(s));
    const SocketHandle taken = keeper.Take();
    EXPECT_EQ(taken, s);
    EXPECT_EQ(keeper.Take(), kInvalidSocket);
    keeper.Started(s, taken);
  }
  EXPECT_FALSE(keeper.Keep(s));
  // A new socket for the next attempt starts the count again.
  keeper.Started(s, kInvalidSocket);
  EXPECT_TRUE(keeper.Keep(s));  // the keeper closes it
  EXPECT_FALSE(keeper.Keep(kInvalidSocket));
}

}  // namespace
}  // namespace zq
