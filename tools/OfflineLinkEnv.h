#pragma once
// OfflineLinkEnv: an environment for controller links that reaches nothing.
// Every look-up and every connect fails at once as "unreachable", without a
// call into the system: no resolver is asked and no socket made, whatever
// host a link is given. The fuzzers give it to every link they make, since
// their inputs name any host (a fuzzed controller list). It remembers the
// first hosts it was asked for, for a test to see that links went through it.
//
// Threads: any (a link's worker and its attempt thread both call in); mutex
// guards what it remembers.

#include <cstddef>
#include <set>
#include <string>

#include "controller/LinkEnv.h"
#include "platform/Mutex.h"

namespace zq::tools {

class OfflineLinkEnv : public LinkEnv {
 public:
  platform::SocketHandle ConnectTcp(const char* host, int port, int, bool* lookupFailed,
                                    const platform::Waker*) override {
    // Not a failed look-up: none was made (and the client would say so on
    // standard output at every retry of a fuzzed controller).
    *lookupFailed = false;
    return Refuse(host, port);
  }
  platform::SocketHandle StartConnect(const char* host, int port, bool* needsLookup,
                                      platform::SocketHandle refused) override {
    // StartConnect owns a socket kept from an earlier refusal (none is ever
    // made here, but the contract is the platform's).
    if (refused != platform::kInvalidSocket) platform::CloseSocket(refused);
    *needsLookup = false;
    return Refuse(host, port);
  }

  // Bounds what a long fuzz run makes it remember.
  static constexpr std::size_t kMostRemembered = 256;

  // "host:port" of the calls refused so far (the first kMostRemembered).
  std::set<std::string> Asked() const EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    return asked;
  }

 private:
  platform::SocketHandle Refuse(const char* host, int port) EXCLUDES(mutex) {
    {
      MutexLock lock(&mutex);
      if (asked.size() < kMostRemembered) asked.insert(std::string(host) + ":" + std::to_string(port));
    }
    platform::SetLastNetError(platform::NetError::kUnreachable);
    return platform::kInvalidSocket;
  }

  mutable Mutex mutex;
  std::set<std::string> asked GUARDED_BY(mutex);
};

}  // namespace zq::tools
