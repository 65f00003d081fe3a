#pragma once
// RefusedSocket keeps, for a link's next attempt, the socket of a connect
// that was refused, where the system lets such a socket connect again
// (platform::RefusedSocketsConnectAgain): a controller that is away is
// retried every 2 s, and under Windows each new socket costs several calls
// into the system (under wine, several wake-ups of a plugin that should be
// asleep). A socket serves at most kMostAttempts attempts and is then
// replaced, so that a system that kept something of a refusal about it
// could hold a controller that came back away for that long at most.
//
// Threads: owned by one MiniWebSocket and used only by the thread that opens
// its connections.

#include "platform/Platform.h"

namespace zq {

class RefusedSocket {
 public:
  static constexpr int kMostAttempts = 15;

  RefusedSocket() = default;
  ~RefusedSocket() { Drop(); }
  RefusedSocket(const RefusedSocket&) = delete;
  RefusedSocket& operator=(const RefusedSocket&) = delete;

  // The socket kept for the next attempt (kInvalidSocket when none), handed
  // over to platform::StartConnect.
  platform::SocketHandle Take();
  // The attempt that Take preceded got socket s: the kept one again, or a new one.
  void Started(platform::SocketHandle s, platform::SocketHandle taken);
  // The connect on s was refused. True when s is kept (the caller no longer
  // owns it); false when the caller closes it as usual.
  bool Keep(platform::SocketHandle s);
  // Closes the kept socket, if any.
  void Drop();

 private:
  platform::SocketHandle kept = platform::kInvalidSocket;
  int attempts = 0;  // of the socket the latest attempt used
};

}  // namespace zq
