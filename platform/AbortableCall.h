#pragma once
// CallAbortable: a blocking call that the system offers no way to interrupt
// (a host-name lookup waits for the resolver, seconds when it is away) run on
// a thread of its own, so that the caller's wait ends at once when its abort
// waker is signalled: a stop or a switch of the link never waits for a
// resolver. An abandoned call finishes in the background and its result is
// handed to `release` there; the call owns copies of everything it reads.
//
// Threads: any thread may call it; the call's thread is detached and touches
// only the shared state below, whose lock guards the result.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Platform.h"

namespace zq::platform {

// True with *out set when the call finished; false when abort was signalled
// first (the waker stays signalled, for the caller to drain). Without a
// thread or a waker of its own the call runs on the caller's thread.
template <typename Result>
bool CallAbortable(std::function<Result()> call, std::function<void(Result)> release, const Waker& abort,
                   Result* out) {
  struct Shared {
    std::function<Result()> call;
    std::function<void(Result)> release;
    Waker done{kInvalidSocket, kInvalidSocket, 0};
    std::mutex mutex;
    bool finished = false;  // guarded by mutex, like the two below
    bool abandoned = false;
    Result result{};
    ~Shared() { CloseWaker(&done); }
  };
  auto shared = std::make_shared<Shared>();
  shared->call = std::move(call);
  shared->release = std::move(release);
  if (!CreateWaker(&shared->done)) {
    *out = shared->call();
    return true;
  }
  try {
    std::thread([shared] {
      Result result = shared->call();
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->abandoned) {
          shared->result = std::move(result);
          shared->finished = true;
          SignalWaker(shared->done);
          return;
        }
      }
      shared->release(std::move(result));
    }).detach();
  } catch (const std::system_error&) {
    *out = shared->call();
    return true;
  }
  for (;;) {
    const WaitResult woke = WaitEither(shared->done.readHandle, Interest::kRead, abort, -1);
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->finished) {
      *out = std::move(shared->result);
      return true;
    }
    if (woke == WaitResult::kWoken || woke == WaitResult::kError) {
      shared->abandoned = true;
      return false;
    }
  }
}

// Resolves host:port with the system's resolver, whose getaddrinfo and
// freeaddrinfo have one shape on every system. An address in numeric form
// (numericHostFlag) needs no resolver; a name is looked up by CallAbortable
// when a waker may end the wait. Null when the lookup failed, or was aborted
// (*aborted).
// ResolveNumeric is its first step alone: null for anything but an address
// in numeric form, and never a resolver.
template <typename AddrInfo, typename Resolve>
AddrInfo* ResolveNumeric(const char* host, const char* port, AddrInfo hints, int numericHostFlag, Resolve resolve) {
  AddrInfo* results = nullptr;
  hints.ai_flags = numericHostFlag;
  return resolve(host, port, &hints, &results) == 0 ? results : nullptr;
}

template <typename AddrInfo, typename Resolve, typename Release>
AddrInfo* ResolveAbortable(const char* host, const char* port, AddrInfo hints, int numericHostFlag, Resolve resolve,
                           Release releaseList, const Waker* waker, bool* aborted) {
  *aborted = false;
  if (AddrInfo* numeric = ResolveNumeric(host, port, hints, numericHostFlag, resolve)) return numeric;
  AddrInfo* results = nullptr;
  hints.ai_flags = 0;
  std::function<AddrInfo*()> lookUp = [name = std::string(host), service = std::string(port), hints, resolve] {
    AddrInfo* found = nullptr;
    return resolve(name.c_str(), service.c_str(), &hints, &found) == 0 ? found : nullptr;
  };
  if (waker == nullptr) return lookUp();
  std::function<void(AddrInfo*)> release = [releaseList](AddrInfo* found) {
    if (found != nullptr) releaseList(found);
  };
  *aborted = !CallAbortable<AddrInfo*>(lookUp, release, *waker, &results);
  return *aborted ? nullptr : results;
}

}  // namespace zq::platform
