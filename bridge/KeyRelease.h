#pragma once
// KeyRelease decides what the release of one of the ten controller keys
// sends: the one command text for the key's action, from the key's own
// settings (KeySettings), what the event says of the press (a multi-action
// step's picked state) and the values of the controller the key drives (for
// a key for all controllers: whether every connected one is muted, blacked
// out). It sends nothing and keeps nothing: plain functions, called by the
// bridge on the host event thread under the plugin's lock; the bridge hands
// the text to the key's controller, or to every connected one.
//
// What decides a two-state key, strongest first: a "mode" that fixes it
// ("on", "off", "set"), then a multi-action step's "userDesiredState", then
// the toggle or step of the key's settings against the reported value. A
// toggle or a step turns only from a value the controller reported on its
// current connection: without one there is no command (StateNeeded names the
// state to ask for first), never one from a value made up here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/KeySettings.h"

namespace zq {

class KeyRelease {
 public:
  using json = nlohmann::json;

  // What a key event's payload says of the press.
  struct Press {
    bool inMultiAction = false;  // "isInMultiAction" is the JSON true
    int32_t desiredState = -1;   // the step's "userDesiredState", 0 or 1; -1 otherwise
    static Press Of(const json& payload);
  };

  // What the key's controller reported on its current connection; empty
  // where it has not (yet).
  struct Values {
    std::optional<bool> muted;
    std::optional<int32_t> volume;
    std::optional<bool> blackScreen;
  };

  // The state a press must know before it can be decided.
  enum class Needs { kNothing, kMute, kVolume, kBlackScreen };
  // How long a press waits for the answer to its state's query.
  static constexpr int64_t kStateWaitMs = 500;

  static Needs StateNeeded(const std::string& action, const KeySettings& settings, const Press& press);
  static bool Has(const Values& values, Needs needs);
  // The query that asks for the state, and whether a report of this kind
  // answers it.
  static const char* QueryFor(Needs needs);
  static bool Answers(Needs needs, std::string_view kind);

  // The command text; empty for an action that is not a controller key, and
  // for a toggle or step whose state is not in values.
  static std::string Command(const std::string& action, const KeySettings& settings, const Press& press,
                             const Values& values);

  // Ten up (direction 0) or down (any other): at most 100, and at least ten.
  static int32_t NextVolume(int32_t volume, int32_t direction);
};

}  // namespace zq
