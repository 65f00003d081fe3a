#pragma once
// Why a controller link failed: the one reason every failed attempt and
// every lost connection carries, from a small fixed set, with the number
// that goes with it (the HTTP status of a refused handshake, the close code
// the controller sent). Plain values, copied between threads.

#include <cstdint>

#include "platform/Platform.h"

namespace zq {

enum class LinkReason {
  kNone,
  kRefused,      // nothing listens there
  kUnreachable,  // no route, host down, name not resolved
  kTimeout,      // the connect or the handshake took too long
  kRejected,     // the handshake was answered without 101 (detail: the status)
  kClosed,       // the controller closed the connection (detail: its close code, 0 when none)
  kReset,        // the connection was reset, or broke off in another way
  kSilent,       // the idle probe went unanswered, or the controller stopped reading
  kWake,         // the wake check went unanswered
  kSwitched,     // the plugin was asked for another connection (new settings, a reconnect)
  kEndsEveryConnection,  // the controller ended five connections in a row within 2 s of their
                         // handshake (detail: the last close code, 0 when none)
  kTooLarge,  // the controller announced a frame longer than the link takes
};

struct LinkFailure {
  LinkReason reason = LinkReason::kNone;
  int32_t detail = 0;

  bool operator==(const LinkFailure& other) const { return reason == other.reason && detail == other.detail; }
  bool operator!=(const LinkFailure& other) const { return !(*this == other); }
};

// "refused", "unreachable", …; "" for kNone.
const char* LinkReasonName(LinkReason reason);
// The reason of a socket call that failed while connecting (kOther counts
// as unreachable: the controller could not be reached).
LinkReason ConnectFailureReason(platform::NetError error);
// The reason of a socket call that failed on an open connection.
LinkReason ConnectionFailureReason(platform::NetError error);

}  // namespace zq
