/*
 * Forwards a link's look-ups and connects to the platform calls with the arguments unchanged; it
 * holds no state, so links can share the one instance.
 */
#include "controller/LinkEnv.h"

namespace zq {

namespace {

class SystemEnv : public LinkEnv {
 public:
  platform::SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed,
                                    const platform::Waker* waker) override {
    return platform::ConnectTcp(host, port, timeoutMs, lookupFailed, waker);
  }
  platform::SocketHandle StartConnect(const char* host, int port, bool* needsLookup,
                                      platform::SocketHandle refused) override {
    return platform::StartConnect(host, port, needsLookup, refused);
  }
};

}  // namespace

// The first call makes the object, and C++ guarantees that happens once even when threads race
// here.
LinkEnv& SystemLinkEnv() {
  // Never destroyed: a link's attempt thread may outlive static destruction.
  static SystemEnv* env = new SystemEnv();
  return *env;
}

}  // namespace zq
