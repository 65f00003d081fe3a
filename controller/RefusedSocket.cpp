/*
 * Carries one refused socket over to the next attempt; Take empties the slot, so Drop cannot close
 * a handed-out socket.
 */
#include "controller/RefusedSocket.h"

#include <utility>

namespace zq {

platform::SocketHandle RefusedSocket::Take() { return std::exchange(kept, platform::kInvalidSocket); }

void RefusedSocket::Started(platform::SocketHandle s, platform::SocketHandle taken) {
  // A different socket restarts the count at 1; at 15, Keep declines.
  attempts = s != platform::kInvalidSocket && s == taken ? attempts + 1 : 1;
}

bool RefusedSocket::Keep(platform::SocketHandle s) {
  if (s == platform::kInvalidSocket || !platform::RefusedSocketsConnectAgain() || attempts >= kMostAttempts) {
    return false;
  }
  Drop();
  kept = s;
  return true;
}

void RefusedSocket::Drop() { platform::CloseSocket(Take()); }

}  // namespace zq
