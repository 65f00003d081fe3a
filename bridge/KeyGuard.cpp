#include "bridge/KeyGuard.h"

#include <utility>

#include "StreamDeckSDK/ESDLogger.h"
#include "bridge/GuardLooks.h"

namespace zq {

namespace {

std::string Joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
  return text;
}

}  // namespace

void KeyGuard::Log(const std::string& line) { WriteLog(LogLevel::kInfo, "guard", line); }

bool KeyGuard::KeyDown(const std::string& action, const std::string& context, const KeySettings& settings,
                       const KeyRelease::Press& press, int64_t atMs) {
  if (press.inMultiAction || settings.guard != KeySettings::Guard::kHold) return false;
  auto hold = holds.find(context);
  // A second keyDown while the first hold fills: that hold goes on.
  if (hold != holds.end() && !hold->second.filled) return true;
  if (!hooks.reachable(action, context)) {
    hooks.alert(context);
    Log(hooks.describe(action, context) + ": not held, the controller is not connected");
    return true;
  }
  StartHold(action, context, settings.holdMs, atMs,
            [this, action, context, holdMs = settings.holdMs] {
              Fire(action, context, "held " + std::to_string(holdMs) + " ms");
            });
  return true;
}

bool KeyGuard::KeyUp(const std::string& action, const std::string& context, const KeySettings& settings,
                     const KeyRelease::Press& press, int64_t atMs) {
  if (press.inMultiAction) return false;
  if (holds.count(context) != 0) {
    const int64_t holdMs = holds[context].holdMs;
    const std::string label = hooks.describe(action, context);
    const HoldEnd end = EndHold(context, atMs);
    // Measured by the events' times: a brush read before the hold's time
    // sends nothing however late it is handled, and a key held its whole
    // time whose timer could not run yet (a busy loop) fires now.
    if (!end.filled && end.heldMs >= holdMs) {
      Fire(action, context, "held " + std::to_string(end.heldMs) + " ms");
    } else if (!end.filled) {
      Log(label + ": released after " + std::to_string(end.heldMs) + " ms, not sent");
    }
    return true;
  }
  // A keyUp whose keyDown came before the plugin started: nothing.
  if (settings.guard == KeySettings::Guard::kHold) return true;
  if (settings.guard != KeySettings::Guard::kDouble) return false;
  auto arm = armed.find(context);
  if (arm != armed.end()) {
    const int64_t afterMs = atMs - arm->second.armedMs;
    armed.erase(arm);
    if (afterMs <= settings.windowMs) {
      hooks.restoreLook(context);
      Fire(action, context, "pressed again after " + std::to_string(afterMs) + " ms");
      return true;
    }
  }
  Arm(action, context, settings, atMs);
  return true;
}

void KeyGuard::Arm(const std::string& action, const std::string& context, const KeySettings& settings,
                   int64_t atMs) {
  const std::string label = hooks.describe(action, context);
  if (!hooks.reachable(action, context)) {
    hooks.alert(context);
    Log(label + ": not armed, the controller is not connected");
    return;
  }
  const uint64_t id = nextId++;
  armed[context] = Armed{id, atMs};
  hooks.showImage(context, GuardLooks::Armed(action, hooks.armedText()));
  Log(label + ": armed for " + std::to_string(settings.windowMs) + " ms");
  const int32_t windowMs = settings.windowMs;
  // The window closes windowMs after the first release was read.
  const int64_t delay = atMs + windowMs - clock.NowMs();
  clock.RunAfter(delay > 0 ? delay : 0, [this, context, id, label, windowMs] {
    auto arm = armed.find(context);
    if (arm == armed.end() || arm->second.id != id) return;
    armed.erase(arm);
    hooks.restoreLook(context);
    Log(label + ": not pressed again within " + std::to_string(windowMs) + " ms, not sent");
  });
}

void KeyGuard::Fire(const std::string& action, const std::string& context, const std::string& how) {
  // Taken before the release, since describe reads the present state and a toggle could read as
  // its opposite afterwards.
  const std::string label = hooks.describe(action, context);
  const std::vector<std::string> reached = hooks.release(action, context);
  Log(label + ": " + how + (reached.empty() ? ", not sent: the controller is not connected" : ", sent to " + Joined(reached)));
}

bool KeyGuard::StartHold(const std::string& action, const std::string& context, int32_t holdMs, int64_t atMs,
                         std::function<void()> full) {
  auto existing = holds.find(context);
  if (existing != holds.end() && !existing->second.filled) return false;
  armed.erase(context);
  Hold& hold = holds[context];
  hold = Hold{nextId++, action, atMs, holdMs, false, std::move(full)};
  hooks.showImage(context, GuardLooks::Held(action, 0));
  ScheduleStep(context, hold.id, 1);
  return true;
}

void KeyGuard::ScheduleStep(const std::string& context, uint64_t id, int step) {
  const Hold& hold = holds[context];
  // Each step at its own time from the press, so that late timers do not
  // add up, and a press handled late catches up at once.
  const int64_t due = hold.startMs + int64_t{hold.holdMs} * step / GuardLooks::kHoldSteps;
  // For a hold of 1000 ms, step 3 is due 375 ms after the start; if that moment has passed, it
  // runs with no delay.
  const int64_t delay = due - clock.NowMs();
  clock.RunAfter(delay > 0 ? delay : 0, [this, context, id, step] { Step(context, id, step); });
}

void KeyGuard::Step(const std::string& context, uint64_t id, int step) {
  auto hold = holds.find(context);
  if (hold == holds.end() || hold->second.id != id || hold->second.filled) return;
  // The last step draws no full ring: Fill restores the look at once.
  if (step >= GuardLooks::kHoldSteps) {
    Fill(hold->second, context);
    return;
  }
  hooks.showImage(context, GuardLooks::Held(hold->second.action, step));
  ScheduleStep(context, id, step + 1);
}

void KeyGuard::Fill(Hold& hold, const std::string& context) {
  // The entry stays in the map, marked, until the key goes up: KeyUp then recognises the release
  // and does not send a second time.
  hold.filled = true;
  hooks.restoreLook(context);
  // Moved out first: full() may end this very hold (the lock key's unlock
  // redraws keys, a key's release may change what the book holds).
  std::function<void()> full = std::move(hold.full);
  // Nothing may use hold after this call, as the entry it refers to can be erased by then.
  if (full) full();
}

KeyGuard::HoldEnd KeyGuard::EndHold(const std::string& context, int64_t atMs) {
  HoldEnd end;
  auto hold = holds.find(context);
  if (hold == holds.end()) return end;
  end.held = true;
  end.filled = hold->second.filled;
  end.heldMs = atMs - hold->second.startMs;
  holds.erase(hold);
  if (!end.filled) hooks.restoreLook(context);
  return end;
}

void KeyGuard::Cancel(const std::string& context, bool restore) {
  auto hold = holds.find(context);
  // Worked out before the entries are erased. A filled hold does not count, as Fill has already
  // restored its look.
  const bool showing = (hold != holds.end() && !hold->second.filled) || armed.count(context) != 0;
  if (hold != holds.end()) holds.erase(hold);
  armed.erase(context);
  if (showing && restore) hooks.restoreLook(context);
}

}  // namespace zq
