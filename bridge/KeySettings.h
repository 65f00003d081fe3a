#pragma once
// KeySettings: what one key's settings say about what its press does, read
// once when they arrive (willAppear, didReceiveSettings, or the key event of
// a multi-action step) rather than at every press. A plain value: the bridge
// keeps one per key under the plugin's lock, the presenters read the members
// they show; it has no thread of its own.
//
// Members that cannot be used fall back to their default; `unusable` names
// each such member once, for the one log line its key gets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq {

struct KeySettings {
  using json = nlohmann::json;

  // "mode": what a mute, black-screen or volume key does when pressed.
  enum class Mode {
    kToggle,  // mute, black screen: the opposite of what the controller reported (the default)
    kOn,      // always on
    kOff,     // always off
    kStep,    // volume: ten up or down, by "volumevalue" (the default)
    kSet,     // volume: always "level"
  };

  // "guard": what a press of a controller key must be before it acts.
  enum class Guard {
    kNone,    // acts on release (the default)
    kHold,    // acts once held for holdMs, while still held
    kDouble,  // the first press arms, a second within windowMs acts
  };

  static constexpr int32_t kDefaultLevel = 50;
  static constexpr int32_t kDefaultHoldMs = 1000;  // "holdMs", 300-5000
  static constexpr int32_t kDefaultWindowMs = 2000;  // "windowMs", 500-5000

  std::string planIdentifier;     // "planIdentifier", play-pre-plan keys
  int32_t volumeDirection = 0;    // "volumevalue": 0 louder, other quieter
  int32_t turnPageSelection = 0;  // "GlobalTurnPageselect": 0 previous page, other next
  Mode mode = Mode::kToggle;
  int32_t level = kDefaultLevel;  // "level", volume keys set to this, 0-100
  Guard guard = Guard::kNone;     // controller keys only
  int32_t holdMs = kDefaultHoldMs;
  int32_t windowMs = kDefaultWindowMs;
  bool whileLocked = false;       // "whileLocked" is the JSON true: the key or dial works while the show is locked
  std::vector<std::string> unusable;

  // The settings of a key of this action; a settings value that is not an
  // object reads as empty settings.
  static KeySettings Parse(const std::string& action, const json& settings);

  // An integer setting: a JSON integer or a string holding one, clamped to
  // [low, high]; missing or unreadable gives fallback (and *readable false).
  static int32_t IntegerSetting(const json& settings, const char* key, int32_t low, int32_t high,
                                int32_t fallback, bool* readable = nullptr);
};

// KeySettingsBook: the settings of every key the host has told of, by
// context, as they came (willAppear, didReceiveSettings, a multi-action
// step's key event). A member a key cannot use is named in the log file once,
// when it first comes, not at every press. Entries are never removed; a key
// the book has not seen has the default settings. The bridge owns it, under
// the plugin's lock.
class KeySettingsBook {
 public:
  const KeySettings& Store(const std::string& action, const std::string& context, const nlohmann::json& settings);
  const KeySettings& Of(const std::string& context) const;
  const std::map<std::string, KeySettings>& All() const { return book; }

 private:
  std::map<std::string, KeySettings> book;
};

}  // namespace zq
