/*
 * Turns loosely typed JSON settings into a KeySettings and keeps the latest result for each key
 * context. Parse starts from the defaults and reads the mode before the level, and the guard
 * before its time, because the first decides whether the second is read. Names of unreadable
 * members collect in the unusable list, which Store compares with the list it held before, so that
 * a bad value sent again is not logged again.
 */
#include "bridge/KeySettings.h"

#include <algorithm>
#include <cctype>

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/KeyImages.h"
#include "bridge/ZentriqActions.h"

namespace zq {

namespace {

// The stored selections are strings holding a number ("1"), read as atoi
// reads them: the settings page has always saved them that way.
int32_t NumericSetting(const json& settings, const char* key) {
  return ParseLeadingInt(GetStringMember(settings, key, ""));
}

// A whole decimal integer and nothing else, optionally signed, with blanks
// around it; false for anything else ("1.5", "", "ten").
bool WholeInteger(const std::string& text, int64_t* value) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The sign is consumed here, so a lone "-" leaves no digits and is refused below.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Digits past the cap are still walked, so a very long number counts as an integer and is
    // later clamped, while a stray character after it is still found.
    if (magnitude < (int64_t{1} << 40)) magnitude = magnitude * 10 + (text[i] - '0');  // saturates well past any range
  }
  if (i == digits) return false;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // "1.5" stops at the point, with i at 1 of 3, and is refused; *value is written only on success.
  if (i != text.size()) return false;
  *value = negative ? -magnitude : magnitude;
  return true;
}

// A name counts only for its own kind of key: "set" on a mute key is unusable and gives kToggle. A
// missing mode is usable and gives the fallback.
KeySettings::Mode ReadMode(const std::string& action, const json& settings, bool* usable) {
  using Mode = KeySettings::Mode;
  const bool toggles = action == actions::kGlobalMute || action == actions::kBlackScreen;
  const bool steps = action == actions::kGlobalVolume;
  const Mode fallback = steps ? Mode::kStep : Mode::kToggle;
  *usable = true;
  auto member = settings.find("mode");
  // Comes before the checks below so that a "mode" on another kind of key is passed over without
  // being reported.
  if (!toggles && !steps) return fallback;
  if (member == settings.end()) return fallback;
  if (member->is_string()) {
    const std::string& name = member->get_ref<const std::string&>();
    if (toggles && name == "toggle") return Mode::kToggle;
    if (toggles && name == "on") return Mode::kOn;
    if (toggles && name == "off") return Mode::kOff;
    if (steps && name == "step") return Mode::kStep;
    if (steps && name == "set") return Mode::kSet;
  }
  *usable = false;
  return fallback;
}

KeySettings::Guard ReadGuard(const json& settings, bool* usable) {
  using Guard = KeySettings::Guard;
  *usable = true;
  auto member = settings.find("guard");
  if (member == settings.end()) return Guard::kNone;
  if (member->is_string()) {
    const std::string& name = member->get_ref<const std::string&>();
    if (name == "none") return Guard::kNone;
    if (name == "hold") return Guard::kHold;
    if (name == "double") return Guard::kDouble;
  }
  *usable = false;
  return Guard::kNone;
}

// The guard and its time, on the ten controller keys only (not the link key,
// not the dials).
void ReadGuardSettings(const std::string& action, const json& object, KeySettings* parsed) {
  // The offline picture serves as the test for a controller key; without one the guard stays kNone
  // and nothing is reported.
  if (OfflineKeyImage(action).empty()) return;
  bool usable = true;
  parsed->guard = ReadGuard(object, &usable);
  if (!usable) parsed->unusable.push_back("guard");
  const char* timeName = nullptr;
  if (parsed->guard == KeySettings::Guard::kHold) {
    timeName = "holdMs";
    parsed->holdMs = KeySettings::IntegerSetting(object, timeName, 300, 5000, KeySettings::kDefaultHoldMs, &usable);
  } else if (parsed->guard == KeySettings::Guard::kDouble) {
    timeName = "windowMs";
    parsed->windowMs =
        KeySettings::IntegerSetting(object, timeName, 500, 5000, KeySettings::kDefaultWindowMs, &usable);
  }
  // IntegerSetting reports a missing member and an unreadable one alike, so contains() tells them
  // apart. With "hold", a holdMs of "soon" gives 1000 and is named here, a missing one gives 1000
  // silently, and 100 becomes 300 and counts as readable.
  if (timeName != nullptr && !usable && object.contains(timeName)) parsed->unusable.push_back(timeName);
}

}  // namespace

int32_t KeySettings::IntegerSetting(const json& settings, const char* key, int32_t low, int32_t high,
                                    int32_t fallback, bool* readable) {
  if (readable != nullptr) *readable = false;
  if (!settings.is_object()) return fallback;
  auto member = settings.find(key);
  if (member == settings.end()) return fallback;
  int64_t value = 0;
  if (member->is_number_integer()) {
    // An unsigned value too large for int64_t would turn negative in the cast and clamp to low.
    // Capped at 2^31, which is above every int32_t, it still clamps to high.
    value = member->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(member->get<uint64_t>(), 1u << 31))
                                         : member->get<int64_t>();
  } else if (!member->is_string() || !WholeInteger(member->get_ref<const std::string&>(), &value)) {
    return fallback;
  }
  if (readable != nullptr) *readable = true;
  // Compared in 64 bits, so the value is already within the int32_t limits when it is narrowed.
  if (value < low) return low;
  if (value > high) return high;
  return static_cast<int32_t>(value);
}

KeySettings KeySettings::Parse(const std::string& action, const json& settings) {
  static const json kEmpty = json::object();
  // Both choices are const json objects that outlive the call, so the reference binds without
  // copying the settings.
  const json& object = settings.is_object() ? settings : kEmpty;
  KeySettings parsed;
  parsed.planIdentifier = GetStringMember(object, "planIdentifier", "");
  parsed.volumeDirection = NumericSetting(object, "volumevalue");
  parsed.turnPageSelection = NumericSetting(object, "GlobalTurnPageselect");
  bool usable = true;
  parsed.mode = ReadMode(action, object, &usable);
  if (!usable) parsed.unusable.push_back("mode");
  if (parsed.mode == Mode::kSet) {
    parsed.level = IntegerSetting(object, "level", 0, 100, kDefaultLevel, &usable);
    // A missing level quietly gives the default of 50; only one that is present but unreadable is
    // named.
    if (!usable && object.contains("level")) parsed.unusable.push_back("level");
  }
  ReadGuardSettings(action, object, &parsed);
  auto whileLocked = object.find("whileLocked");
  // The type is checked first because get<bool>() throws on other types; the string "true" or the
  // number 1 reads as false.
  parsed.whileLocked = whileLocked != object.end() && whileLocked->is_boolean() && whileLocked->get<bool>();
  return parsed;
}

const KeySettings& KeySettingsBook::Store(const std::string& action, const std::string& context,
                                          const nlohmann::json& settings) {
  KeySettings parsed = KeySettings::Parse(action, settings);
  // A new context gets a default entry with an empty unusable list, so its first bad members are
  // all logged.
  KeySettings& stored = book[context];
  for (const std::string& member : parsed.unusable) {
    // Only the previous settings are compared: a member that was corrected and then goes bad again
    // is logged again.
    if (std::find(stored.unusable.begin(), stored.unusable.end(), member) != stored.unusable.end()) continue;
    WriteLog(LogLevel::kWarn, "settings", "key " + context + ": setting \"" + member + "\" ignored: not a value it takes");
  }
  // Must follow the loop, which still needs the old list. The entry is overwritten in place, so
  // references returned earlier show the new settings.
  stored = std::move(parsed);
  return stored;
}

const KeySettings& KeySettingsBook::Of(const std::string& context) const {
  // Static, so the returned reference stays valid; looking up an unknown context adds no entry to
  // the book.
  static const KeySettings kDefault;
  auto found = book.find(context);
  return found == book.end() ? kDefault : found->second;
}

}  // namespace zq
