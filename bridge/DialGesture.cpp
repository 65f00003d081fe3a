/*
 * Matches each event against the record its dial has in held, and so yields at most one gesture
 * per event. A dialDown opens the record, a turn while held marks it, and the dialUp removes it
 * and reads the mark. Touches and plain turns leave the records alone.
 */
#include "bridge/DialGesture.h"

#include <algorithm>

namespace zq {

using json = nlohmann::json;

DialGesture::Gesture DialGesture::Feed(const std::string& event, const std::string& context, const json& payload) {
  if (event == "dialRotate") return Rotated(context, payload);
  if (event == "dialDown") {
    // A second dialDown keeps the first: its press goes on as it was.
    if (held.count(context) == 0) Hold(context);
    return Gesture::kNone;
  }
  if (event == "dialUp") {
    auto it = held.find(context);
    if (it == held.end()) return Gesture::kNone;
    const bool turned = it->second.turned;
    held.erase(it);
    return turned ? Gesture::kNone : Gesture::kPress;
  }
  if (event == "touchTap") {
    const auto hold = payload.is_object() ? payload.find("hold") : payload.end();
    // A hold of null or 0 is a long touch too, since neither equals the JSON value false.
    const bool longTouch = payload.is_object() && hold != payload.end() && *hold != json(false);
    return longTouch ? Gesture::kLongTouch : Gesture::kTap;
  }
  return Gesture::kNone;
}

DialGesture::Gesture DialGesture::Rotated(const std::string& context, const json& payload) {
  const auto pressed = payload.is_object() ? payload.find("pressed") : payload.end();
  // No pressed member means not held. A non-boolean one, such as 1, is unknown: the turn yields
  // nothing but still spoils the press.
  const bool known = !payload.is_object() || pressed == payload.end() || pressed->is_boolean();
  const bool whileHeld = known && payload.is_object() && pressed != payload.end() && pressed->get<bool>();
  // Turned while held, or maybe so: the release that follows is no press.
  if (whileHeld || !known) {
    if (held.count(context) == 0) Hold(context);
    held[context].turned = true;
  }
  if (!known) return Gesture::kNone;
  return whileHeld ? Gesture::kPressedTurn : Gesture::kTurn;
}

void DialGesture::Hold(const std::string& context) {
  // Callers make sure context has no record yet. The dial evicted here gets kNone from its later
  // dialUp.
  if (held.size() >= kMaxHeld) {
    auto oldest = std::min_element(held.begin(), held.end(),
                                   [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
    held.erase(oldest);
  }
  held[context] = Held{false, ++downs};
}

}  // namespace zq
