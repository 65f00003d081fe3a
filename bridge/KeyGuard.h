#pragma once
// KeyGuard keeps the presses of guarded controller keys that are on their
// way: a key set to "hold" fires once it has been held for its time, while
// still held, and shows a ring filling meanwhile (one image per step); a key
// set to "double" is armed by its first press (an amber frame and "again?")
// and fires on a second press within its window. A key released early, or
// not pressed again in time, sends nothing and shows its look again. Each
// key is on its own: any number can be held or armed at once. A guarded key
// whose controller cannot be reached gets the alert at once and neither
// fills nor arms; a multi-action step is never guarded. What fired and what
// was dropped is logged at INFO. The hold also serves the show lock's key
// (StartHold, EndHold).
//
// Times come from the events: each key event comes with the time the host
// link read it (atMs, on the clock's time line), and a hold or a double
// press is measured between those times, not between the moments the events
// were handled. A release read 50 ms after its press is a 50 ms touch, even
// when a busy plugin handles it 500 ms later. The ring's timers are due at
// the press's time plus their share of the hold, so the hold still fires
// while the key is down; a release read before the hold's time sends
// nothing, and one read after it fires the key if its timer could not run
// yet. That a timer never decides before a release read earlier is the
// owner's to ensure: its clock runs a due task only after the events read
// before it fell due (in the product the connection manager's RunLocked).
//
// It sends nothing itself: the hooks send the key's command, draw, and
// restore the key's look. Its timers run on the clock it is given (the host
// event loop's in the product). Threads: the owner serialises every call and
// every timer task (the plugin's lock is held; the clock's tasks take it).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/DialClock.h"
#include "bridge/KeyRelease.h"
#include "bridge/KeySettings.h"

namespace zq {

class KeyGuard {
 public:
  struct Hooks {
    // Whether the key's command could go out now (its controller, or one for
    // a key for all controllers, is connected).
    std::function<bool(const std::string& action, const std::string& context)> reachable;
    // Sends the key's command now; the ids of the controllers it went to
    // (empty: dropped, and the sender has shown the alert).
    std::function<std::vector<std::string>(const std::string& action, const std::string& context)> release;
    // What the key's command would do now, for the log ("black screen on").
    std::function<std::string(const std::string& action, const std::string& context)> describe;
    std::function<void(const std::string& context, const std::string& image)> showImage;
    std::function<void(const std::string& context)> restoreLook;
    std::function<void(const std::string& context)> alert;
    // The text of the armed look ("again?").
    std::function<std::string()> armedText;
  };

  KeyGuard(Hooks hooks, DialClock& clock) : hooks(std::move(hooks)), clock(clock) {}

  // A controller key's keyDown and keyUp, read by the host link at atMs.
  // True when the guard took the event: the caller then does not send the
  // key's command itself.
  bool KeyDown(const std::string& action, const std::string& context, const KeySettings& settings,
               const KeyRelease::Press& press, int64_t atMs);
  bool KeyUp(const std::string& action, const std::string& context, const KeySettings& settings,
             const KeyRelease::Press& press, int64_t atMs);

  // A hold pressed at atMs: the ring fills until atMs + holdMs, then full()
  // runs (once) and the key's look is restored. False, and nothing changes,
  // while the key's earlier hold is still filling.
  bool StartHold(const std::string& action, const std::string& context, int32_t holdMs, int64_t atMs,
                 std::function<void()> full);
  struct HoldEnd {
    bool held = false;   // a hold was on its way or had filled
    bool filled = false;  // full() had run
    int64_t heldMs = 0;   // from the press to the release, by their times
  };
  // The key was let go at atMs: a hold still filling is cancelled and the
  // key's look restored.
  HoldEnd EndHold(const std::string& context, int64_t atMs);

  // Whatever the key has on its way ends now, nothing fires; restored: its
  // look is restored (false: the key is gone).
  void Cancel(const std::string& context, bool restore);
  bool Busy(const std::string& context) const { return holds.count(context) != 0 || armed.count(context) != 0; }

 private:
  struct Hold {
    uint64_t id = 0;
    std::string action;
    int64_t startMs = 0;  // the press's time
    int32_t holdMs = 0;
    bool filled = false;
    std::function<void()> full;
  };
  struct Armed {
    uint64_t id = 0;
    int64_t armedMs = 0;  // the first release's time
  };

  void ScheduleStep(const std::string& context, uint64_t id, int step);
  void Step(const std::string& context, uint64_t id, int step);
  void Fill(Hold& hold, const std::string& context);
  void Fire(const std::string& action, const std::string& context, const std::string& how);
  void Arm(const std::string& action, const std::string& context, const KeySettings& settings, int64_t atMs);
  static void Log(const std::string& line);

  Hooks hooks;
  DialClock& clock;
  uint64_t nextId = 1;
  std::map<std::string, Hold> holds;
  std::map<std::string, Armed> armed;
};

}  // namespace zq
