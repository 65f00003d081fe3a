#pragma once
// LinkEnv: how a controller link reaches its controller, through the only
// calls by which the plugin looks a name up or connects anywhere. A link is
// given one when it is made: the system's (SystemLinkEnv) in the product; a
// fuzzer or a test gives one that reaches nothing or only this computer, so
// that no input of theirs (a fuzzed controller list that names any host) can
// make a link look up or connect to anything else.
//
// Threads: the link's worker and its attempt thread call it, one call at a
// time per link; an environment shared by links keeps no state of its own,
// or guards what it keeps.

#include "platform/Platform.h"

namespace zq {

class LinkEnv {
 public:
  virtual ~LinkEnv() = default;

  // platform::ConnectTcp's contract: looks host up and connects, blocking
  // (a waker may end it). A failure leaves its reason in
  // platform::LastNetError, as the platform's calls do.
  virtual platform::SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed,
                                            const platform::Waker* waker) = 0;
  // platform::StartConnect's contract: a numeric host only, without blocking.
  virtual platform::SocketHandle StartConnect(const char* host, int port, bool* needsLookup,
                                              platform::SocketHandle refused) = 0;
};

// The system's look-ups and connects (platform/). Lives as long as the process.
LinkEnv& SystemLinkEnv();

}  // namespace zq
