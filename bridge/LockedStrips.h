#pragma once
// LockedStrips: the touch strips of the dials the show lock keeps out
// (ShowLock: locked, and the dial's settings do not say "whileLocked": true).
// Such a strip shows what it always shows, its values still following the
// controller, with every item of its layout dimmed (kDimmed times the item's
// own opacity) and a lock badge: in the built-in layouts the strip's icon is
// the dial's icon dimmed and badged, in the picker's layout its "lock"
// picture shows the badge. Once the dial is no longer locked out, its strip
// is drawn back whole, once: each item at its own opacity, the icon as before,
// the badge gone. A strip that shows the offline look keeps it, as a locked
// key does. A strip that was never locked out is sent as it is.
//
// The bridge's KeyGate owns it; every dial kind (DialKind) asks it about each
// strip it sends. It remembers which strips show the locked look until they
// go (Forget), whichever controller's dials show them, so a dial moved to
// another controller's dials is drawn back too. Threads: every call comes
// with the plugin's lock held (host event thread, link worker, dial timers).

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace zq {

class LockedStrips {
 public:
  // True when the dial's input is ignored now because the show is locked.
  using LockedOut = std::function<bool(const std::string& context)>;

  static constexpr double kDimmed = 0.4;

  explicit LockedStrips(LockedOut lockedOut) : lockedOut(std::move(lockedOut)) {}

  // Whether the strip is to show the locked look; live: it does not show the
  // offline look.
  bool Dims(const std::string& context, bool live) const { return live && lockedOut(context); }
  // The setFeedback payload for a strip of a dial of action that shows
  // payload (a compact JSON object of its items), dimmed or not.
  std::string Look(const std::string& action, const std::string& context, const std::string& payload, bool dimmed);
  // The dial went: the application forgets its strip.
  void Forget(const std::string& context) { dimmedStrips.erase(context); }

  // The locked look of payload, and payload drawn back from it.
  static std::string Dimmed(const std::string& action, const std::string& payload);
  static std::string Restored(const std::string& action, const std::string& payload);

 private:
  LockedOut lockedOut;
  std::set<std::string> dimmedStrips;  // the strips that show the locked look now
};

}  // namespace zq
