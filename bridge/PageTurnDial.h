#pragma once
// PageTurnDial: the page-turn dials. Each clockwise tick sends the next-page
// command, each counter-clockwise tick the previous-page one, at most
// kMaxPerWindow commands in any kWindowMs, by the times the host link read
// the turns (the rest are dropped, so a spin cannot run away). The strip (layout $A1) shows the title and an arrow for
// the last direction turned.
//
// Threads: see DialKind.

#include <cstdint>
#include <deque>
#include <string>

#include "bridge/DialKind.h"

namespace zq {

class PageTurnDial : public DialKind {
 public:
  static constexpr int64_t kWindowMs = 1000;
  static constexpr std::size_t kMaxPerWindow = 10;

  PageTurnDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips);

 protected:
  void Appeared(const std::string&, const json&) override {}
  void Rotated(const std::string& context, int32_t ticks, int64_t atMs) override;
  void Pressed(const std::string&) override {}
  void Tapped(const std::string&) override {}
  void Resync() override {}
  std::string LivePayload(const std::string& context) override;
  std::string OfflinePayload(const std::string& context) override;

 private:
  enum class Direction { kNone, kNext, kPrevious };

  bool TakeSlot(int64_t atMs);
  std::string Payload(const std::string& value) const;

  Direction lastDirection = Direction::kNone;
  std::deque<int64_t> sentAtMs;  // the turns' times of the sends within the last window, oldest first
};

}  // namespace zq
