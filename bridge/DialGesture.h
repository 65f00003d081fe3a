#pragma once
// DialGesture tells what the operator did with a dial from the host's raw
// events. A press counts when the dial is let go (dialUp), and only when it
// was not turned while held: holding the dial and turning it is a turn of its
// own (a "pressed" turn), after which the release does nothing. A dialUp with
// no dialDown before it (the plugin started while the dial was held) does
// nothing. A touch of the strip is a tap, or a long touch when the host says
// it was held ("hold" present and not false).
//
// Threads: owned by the DialPresenter and called like it, with the plugin's
// lock held; no lock of its own. It keeps a small record per dial that is
// held down now, dropped on release and when the dial disappears.

#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class DialGesture {
 public:
  enum class Gesture {
    kNone,         // nothing to do (yet)
    kTurn,         // dialRotate while not held
    kPressedTurn,  // dialRotate while held
    kPress,        // dialUp after a dialDown with no turn between
    kTap,          // touchTap
    kLongTouch,    // touchTap held
  };

  // Dials the host may have held down at once: more records than this are a
  // host that never sends dialUp, and the oldest go.
  static constexpr std::size_t kMaxHeld = 64;

  // The gesture that this event of a visible dial completes.
  Gesture Feed(const std::string& event, const std::string& context, const nlohmann::json& payload);
  // The dial left the screen: a press in progress is dropped.
  void Forget(const std::string& context) { held.erase(context); }

 private:
  struct Held {
    bool turned = false;
    unsigned long long since = 0;  // order of the dialDown, for the bound
  };
  Gesture Rotated(const std::string& context, const nlohmann::json& payload);
  void Hold(const std::string& context);

  std::map<std::string, Held> held;
  unsigned long long downs = 0;
};

}  // namespace zq
