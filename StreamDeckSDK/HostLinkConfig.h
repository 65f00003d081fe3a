#pragma once
// HostLinkConfig: the host link library's client configuration, with its own
// timers of the opening kept off the event loop's timer queue.
//
// The library arms a 5 s timer for each step of the opening (resolve,
// connect, handshake) and cancels it once the step is done. Under Windows the
// event loop's timers share one waitable timer that a cancel does not re-arm,
// so each cancelled timer still woke the idle plugin once, seconds after it
// had registered. Here the handshake and post-init timers are off and the
// resolve and connect timers lie beyond the loop's longest wait (five
// minutes), where arming them sets nothing; the connection manager bounds the
// whole opening itself by how long it runs the loop (see
// ESDConnectionManager::RunUntilOpen), which needs no timer at all.

#include <websocketpp/config/asio_no_tls_client.hpp>

namespace zq {

struct HostLinkConfig : public websocketpp::config::asio_client {
  using type = HostLinkConfig;
  using base = websocketpp::config::asio_client;

  // Longer than the event loop's longest wait: see above.
  static const long kBeyondTheLoopsLongestWaitMs = 10 * 60 * 1000;

  struct transport_config : public base::transport_config {
    static const long timeout_socket_post_init = 0;
    static const long timeout_dns_resolve = kBeyondTheLoopsLongestWaitMs;
    static const long timeout_connect = kBeyondTheLoopsLongestWaitMs;
  };
  using transport_type = websocketpp::transport::asio::endpoint<transport_config>;

  static const long timeout_open_handshake = 0;
};

}  // namespace zq
