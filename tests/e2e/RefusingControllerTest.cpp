// A controller that ends every connection right after the handshake (one
// that refuses the log-in by closing, a proxy in front of a stopped server):
// the plugin does not reconnect as fast as it closes. After five such
// connections it waits longer each time, and the link key says why.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "tools/RawTcpPeer.h"

namespace zq::e2e {
namespace {

const std::string kLink = "net.quorvel.zentriq.link.sdplugin";

class RefusingController : public SharedPlugin<RefusingController> {
 public:
  static constexpr char kName[] = "refusing";
  static constexpr bool kControllerUp = false;
};

// Answers the opening and the log-in of one connection with a close frame
// (1008, policy violation: what a controller that refuses a log-in sends)
// and closes it. False when no connection came in time.
bool RefuseOne(tools::RawTcpPeer& peer, std::chrono::milliseconds timeout) {
  std::string request;
  tools::RawTcpPeer::Frame login;
  if (!peer.Accept(timeout) || !peer.ReadHandshakeRequest(&request)) return false;
  peer.Write(tools::RawTcpPeer::SwitchingProtocolsResponse());
  peer.ReadFrame(&login);
  peer.Write(tools::RawTcpPeer::ServerFrame(8, std::string("\x03\xf0", 2)));
  peer.CloseConnection();
  return true;
}

TEST_F(RefusingController, IsReconnectedAtMostEveryTwoSecondsAndTheLinkKeySaysWhy) {
  tools::RawTcpPeer refusing;
  ASSERT_TRUE(refusing.Listening());
  S().WillAppear(kLink, "refused-link");
  const std::size_t hostMark = S().Host().MessageCount();
  S().SendHost(GlobalSettings({{"controller", {{"host", "127.0.0.1"}, {"port", refusing.Port()}}}}));

  ASSERT_TRUE(RefuseOne(refusing, kWait)) << "the plugin did not connect" << S().Stderr();
  const Clock::time_point first = Clock::now();
  int connections = 1;
  while (Clock::now() - first < 10s) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(10s - (Clock::now() - first));
    if (left.count() <= 0 || !RefuseOne(refusing, left)) break;
    ++connections;
  }
  // One every 2 s from the first: 5 or 6 in 10 s (a reconnection as fast as
  // the controller closes made some 25).
  EXPECT_LE(connections, 8);
  EXPECT_GE(connections, 3);

  // After the fifth, the link key says the controller ends every connection.
  const long title = S().Host().WaitForMessage(
      [](const std::string& text) { return text == TitleOf("refused-link", "offline\nends every\nconnection"); },
      hostMark, kWait);
  EXPECT_GE(title, 0) << Dump(S().Host().Messages(), hostMark);
}

}  // namespace
}  // namespace zq::e2e
