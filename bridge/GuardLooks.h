#pragma once
// GuardLooks: the pictures of a guarded key while it waits, and of keys while
// the show is locked, composed from the action icons and the keys' state
// images built into the executable (plugin/images/actions, plugin/images/keys)
// and handed to the host as SVG data URLs, like the offline look:
//   - held: the key's glyph inside a ring that fills step by step;
//   - armed: the glyph in an amber frame with "again?" under it;
//   - locked: each state image of the key, dimmed, with a lock badge; for a
//     dial's strip, its icon dimmed and badged alike, or the badge alone.
// Plain functions of their arguments; any thread.

#include <string>
#include <vector>

namespace zq {

class GuardLooks {
 public:
  // Steps of the ring over a hold (the image changes this many times).
  static constexpr int kHoldSteps = 8;

  // The held look, step 0 (empty ring) to kHoldSteps (full). Empty for an
  // action without an icon.
  static std::string Held(const std::string& action, int step);
  // The armed look; text is drawn under the glyph (escaped here).
  static std::string Armed(const std::string& action, const std::string& text);
  // The locked look of each of the key's states, in the manifest's order;
  // empty for an action that is not a controller key.
  static std::vector<std::string> Locked(const std::string& action);

  // A dial's icon (plugin/images/dials), as the strip's icon shows it, and
  // dimmed with the lock badge; empty for an action without one.
  static std::string DialIcon(const std::string& action);
  static std::string LockedDialIcon(const std::string& action);
  // The lock badge alone, for a strip's small picture, and a picture that
  // shows nothing (the badge taken away).
  static std::string StripBadge();
  static std::string Nothing();
};

}  // namespace zq
