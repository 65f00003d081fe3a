#pragma once
// OfflineLinkEnv: an environment for controller links that reaches nothing.
// Every look-up and every connect fails at once as "unreachable", without a
// call into the system: no resolver is asked and no socket made, whatever
// host a link is given. The fuzzers give it to every link they make, since
// their inputs name any host (a fuzzed controller list). Counts the calls it
// refused, for a test to see that links went through it.
//
// Threads: any; the counter is atomic because a link's worker and its
// attempt thread both call in.

#include <atomic>
#include <cstdint>

#include "controller/LinkEnv.h"

namespace zq::tools {

class OfflineLinkEnv : public LinkEnv {
 public:
  platform::SocketHandle ConnectTcp(const char*, int, int, bool* lookupFailed, const platform::Waker*) override {
    // Not a failed look-up: none was made (and the client would say so on
    // standard output, for every retry of a fuzzed controller).
    *lookupFailed = false;
    return Refuse();
  }
  platform::SocketHandle StartConnect(const char*, int, bool* needsLookup, platform::SocketHandle refused) override {
    // StartConnect owns a socket kept from an earlier refusal (none is ever
    // made here, but the contract is the platform's).
    if (refused != platform::kInvalidSocket) platform::CloseSocket(refused);
    *needsLookup = false;
    return Refuse();
  }

  uint64_t Refused() const { return refused.load(); }

 private:
  platform::SocketHandle Refuse() {
    refused.fetch_add(1);
    platform::SetLastNetError(platform::NetError::kUnreachable);
    return platform::kInvalidSocket;
  }

  std::atomic<uint64_t> refused{0};
};

}  // namespace zq::tools
