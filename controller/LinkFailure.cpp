/*
 * Maps socket errors to link reasons, and reasons to short names. The two error mappings differ by
 * phase: an error with no case of its own becomes kUnreachable while connecting, but kReset once
 * the connection is open.
 */
#include "controller/LinkFailure.h"

namespace zq {

const char* LinkReasonName(LinkReason reason) {
  switch (reason) {
    case LinkReason::kNone:
      return "";
    case LinkReason::kRefused:
      return "refused";
    case LinkReason::kUnreachable:
      return "unreachable";
    case LinkReason::kTimeout:
      return "timeout";
    case LinkReason::kRejected:
      return "rejected";
    case LinkReason::kClosed:
      return "closed";
    case LinkReason::kReset:
      return "reset";
    case LinkReason::kSilent:
      return "silent";
    case LinkReason::kWake:
      return "wake";
    case LinkReason::kSwitched:
      return "switched";
    case LinkReason::kEndsEveryConnection:
      return "endsEvery";
    case LinkReason::kTooLarge:
      return "tooLarge";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new reason has no name.
  return "";
}

LinkReason ConnectFailureReason(platform::NetError error) {
  switch (error) {
    case platform::NetError::kRefused:
      return LinkReason::kRefused;
    case platform::NetError::kTimeout:
      return LinkReason::kTimeout;
    case platform::NetError::kReset:
      return LinkReason::kReset;
    // A failed connect with no recorded error still gets a reason, never LinkReason::kNone.
    case platform::NetError::kNone:
    case platform::NetError::kUnreachable:
    case platform::NetError::kOther:
      break;
  }
  return LinkReason::kUnreachable;
}

LinkReason ConnectionFailureReason(platform::NetError error) {
  switch (error) {
    case platform::NetError::kTimeout:
      return LinkReason::kTimeout;
    case platform::NetError::kUnreachable:
      return LinkReason::kUnreachable;
    // kRefused describes a connect only, so on an open connection it reads as kReset, like kOther.
    case platform::NetError::kRefused:
    case platform::NetError::kReset:
    case platform::NetError::kNone:
    case platform::NetError::kOther:
      break;
  }
  return LinkReason::kReset;
}

}  // namespace zq
