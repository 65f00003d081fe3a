/*
 * Splits a turn into single page commands, each of which must first take a slot in one sliding
 * window shared by all dials of this object. The arrow is shared too, so a turn redraws every
 * strip.
 */
#include "bridge/PageTurnDial.h"

#include <algorithm>
#include <cstdlib>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

PageTurnDial::PageTurnDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips)
    : DialKind(actions::kDialTurnPage, outputs, texts, lockedStrips) {}

void PageTurnDial::Rotated(const std::string& context, int32_t ticks, int64_t atMs) {
  bool next = ticks > 0;
  lastDirection = next ? Direction::kNext : Direction::kPrevious;
  ShowAll();
  const std::string command = protocol::TurnPageCommand(next);
  // More ticks than the window allows are dropped anyway: no need to count them all.
  int64_t count = std::min<int64_t>(std::llabs(int64_t{ticks}), kMaxPerWindow);
  for (int64_t i = 0; i < count; ++i) {
    // A refused slot ends the turn, since its remaining ticks carry the same time and would be
    // refused as well.
    if (!TakeSlot(atMs)) return;
    if (!SendOrAlert(context, command)) return;
  }
}

// Ten sends at 0 ms block a turn at 999 ms; at 1000 ms they have all left the window and ten slots
// are free again.
bool PageTurnDial::TakeSlot(int64_t atMs) {
  while (!sentAtMs.empty() && atMs - sentAtMs.front() >= kWindowMs) sentAtMs.pop_front();
  if (sentAtMs.size() >= kMaxPerWindow) return false;
  sentAtMs.push_back(atMs);
  return true;
}

std::string PageTurnDial::LivePayload(const std::string&) {
  switch (lastDirection) {
    case Direction::kNext: return Payload("→");
    case Direction::kPrevious: return Payload("←");
    case Direction::kNone: break;
  }
  return Payload("↔");
}

std::string PageTurnDial::OfflinePayload(const std::string&) { return Payload(texts.offline); }

std::string PageTurnDial::Payload(const std::string& value) const {
  return DumpCompact(json{{"title", texts.page}, {"value", value}});
}

}  // namespace zq
