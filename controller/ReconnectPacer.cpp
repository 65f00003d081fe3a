#include "controller/ReconnectPacer.h"

#include <algorithm>

namespace zq {

void ReconnectPacer::Opened(Clock::time_point at) {
  openedAt = at;
  open = true;
}

ReconnectPacer::Milliseconds ReconnectPacer::Ended(Clock::time_point at, Milliseconds retryWait) {
  if (!open) return Milliseconds(0);
  open = false;
  const auto lasted = at - openedAt;
  if (lasted >= kSettled) shortInARow = 0;
  if (lasted >= kShort) return Milliseconds(0);
  ++shortInARow;
  if (shortInARow <= kShortsBeforeBackoff) return retryWait;
  // Doubled for each short connection past the fifth; the shift is bounded
  // long before it could overflow, since the cap is reached by then.
  const int doublings = std::min(shortInARow - kShortsBeforeBackoff, 20);
  return std::min(Milliseconds(retryWait.count() << doublings), std::max(kMaxWait, retryWait));
}

}  // namespace zq
