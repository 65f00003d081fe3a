#include "bridge/LockedStrips.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/GuardLooks.h"
#include "bridge/ZentriqActions.h"

namespace zq {

namespace {

using json = nlohmann::json;

// The item that carries the badge: the picker's layout has a picture of its
// own for it; the built-in layouts only their icon.
const char* BadgeItem(const std::string& action) { return action == actions::kDialPrePlan ? "lock" : "icon"; }

const std::string& BadgeOf(const std::string& action, bool locked) {
  // Made once each: a locked strip is sent again at every report.
  static const std::string kPickerBadge = GuardLooks::StripBadge();
  static const std::string kPickerNothing = GuardLooks::Nothing();
  static const std::string kVolumeLocked = GuardLooks::LockedDialIcon(actions::kDialVolume);
  static const std::string kVolumeIcon = GuardLooks::DialIcon(actions::kDialVolume);
  static const std::string kPageLocked = GuardLooks::LockedDialIcon(actions::kDialTurnPage);
  static const std::string kPageIcon = GuardLooks::DialIcon(actions::kDialTurnPage);
  if (action == actions::kDialPrePlan) return locked ? kPickerBadge : kPickerNothing;
  if (action == actions::kDialVolume) return locked ? kVolumeLocked : kVolumeIcon;
  return locked ? kPageLocked : kPageIcon;
}

// Every item of the payload as an object with its opacity: factor times
// its own (1 when it has none), in hundredths.
json WithOpacity(const json& items, double factor) {
  json out = json::object();
  for (const auto& item : items.items()) {
    json value = item.value().is_object() ? item.value() : json{{"value", item.value()}};
    double own = 1;
    auto opacity = value.find("opacity");
    if (opacity != value.end() && opacity->is_number()) own = opacity->get<double>();
    const double next = std::round(own * factor * 100) / 100;
    if (next == 1) {
      value["opacity"] = 1;
    } else {
      value["opacity"] = next;
    }
    out[item.key()] = value;
  }
  return out;
}

std::string Drawn(const std::string& action, const std::string& payload, bool locked) {
  const json items = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!items.is_object()) return payload;
  json out = WithOpacity(items, locked ? LockedStrips::kDimmed : 1);
  out[BadgeItem(action)] = BadgeOf(action, locked);
  return DumpCompact(out);
}

}  // namespace

std::string LockedStrips::Dimmed(const std::string& action, const std::string& payload) {
  return Drawn(action, payload, /*locked=*/true);
}

std::string LockedStrips::Restored(const std::string& action, const std::string& payload) {
  return Drawn(action, payload, /*locked=*/false);
}

std::string LockedStrips::Look(const std::string& action, const std::string& context, const std::string& payload,
                               bool dimmed) {
  if (dimmed) {
    dimmedStrips.insert(context);
    return Dimmed(action, payload);
  }
  // Drawn back once; from then on the strip is sent as it always is.
  if (dimmedStrips.erase(context) != 0) return Restored(action, payload);
  return payload;
}

}  // namespace zq
