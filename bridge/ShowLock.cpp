/*
 * Holds one lock flag and brings the visible keys and dials in line with it. Set is the one place
 * that flips the flag, whether the cause is the lock key, a finished hold or the global settings;
 * it redraws what is affected and then saves. Each item's drawn flag records whether the locked
 * look was sent, so that it is removed only where it was put and redrawn only where it was lost.
 */
#include "bridge/ShowLock.h"

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/HostMessages.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/GuardLooks.h"
#include "bridge/KeyImages.h"
#include "bridge/ZentriqActions.h"

namespace zq {

namespace {

std::string Command(const char* event, const std::string& context, const nlohmann::json& payload) {
  nlohmann::json message;
  message["event"] = event;
  message["context"] = context;
  message["payload"] = payload;
  return DumpCompact(message);
}

}  // namespace

void ShowLock::Appeared(const std::string& action, const std::string& context, const KeySettings& settings) {
  if (action == actions::kShowLock) {
    if (lockKeys.insert(context).second) ShowLockKey(context);
    return;
  }
  // Reuses an existing entry, so drawn survives a repeated appearance; Undraw needs it when new
  // settings exempt a key that shows the locked look.
  Item& item = items[context];
  item.action = action;
  // Having an offline image is what marks a key here; an action without one is treated as a dial
  // and redrawn through redrawStrip.
  item.controllerKey = !OfflineKeyImage(action).empty();
  item.whileLocked = settings.whileLocked;
  if (!locked) return;
  if (!item.controllerKey) {
    hooks.redrawStrip(context);
    return;
  }
  // Drawn anew each time: a key that appears again (after the computer
  // wakes) shows the manifest's look, and new settings may have moved it.
  if (item.whileLocked) {
    Undraw(item, context);
  } else {
    DrawLocked(context);
  }
}

void ShowLock::Disappeared(const std::string& context) {
  items.erase(context);
  lockKeys.erase(context);
  lockedByThisPress.erase(context);
}

bool ShowLock::Blocks(const std::string& context, const KeySettings& settings, bool alert) {
  if (!locked || settings.whileLocked) return false;
  if (alert) hooks.alert(context);
  return true;
}

void ShowLock::LockKeyDown(const std::string& context, int64_t atMs) {
  if (!locked) {
    // Marks this press as the one that locked, so its release is not taken for the end of an
    // unlocking hold.
    lockedByThisPress.insert(context);
    Set(true);
    return;
  }
  holds.StartHold(actions::kShowLock, context, kUnlockMs, atMs, [this] { Set(false); });
}

void ShowLock::LockKeyUp(const std::string& context, int64_t atMs) {
  if (lockedByThisPress.erase(context) != 0) return;
  const KeyGuard::HoldEnd end = holds.EndHold(context, atMs);
  // A filled hold has already unlocked through the callback given to StartHold. Otherwise the time
  // decides: pressed at 10000 and released at 12100 gives 2100 ms and unlocks, while a release at
  // 11500 gives 1500 and only logs.
  if (!end.held || end.filled) return;
  // Held its whole time by the events' times, and the ring's timer could
  // not run yet (the press was handled late): it unlocks now.
  if (end.heldMs >= kUnlockMs) {
    Set(false);
  } else {
    WriteLog(LogLevel::kInfo, "lock", "show lock: released after " + std::to_string(end.heldMs) + " ms, still locked");
  }
}

void ShowLock::GlobalSettings(const json& settings) {
  if (!settings.is_object()) return;
  globalSettings = settings;
  auto member = settings.find("showLock");
  // A change made here before the settings arrived wins over the arriving value: locked early, an
  // incoming false is overwritten with true.
  if (savePending) {
    savePending = false;
    Save();
  } else if (member != settings.end() && !member->is_boolean()) {
    WriteLog(LogLevel::kWarn, "settings", "global setting \"showLock\" ignored: not true or false");
  } else if (member != settings.end() && member->get<bool>() != locked) {
    Set(member->get<bool>());
  }
}

void ShowLock::Set(bool on) {
  if (on == locked) return;
  locked = on;
  WriteLog(LogLevel::kInfo, "lock", on ? "show locked" : "show unlocked");
  for (auto& entry : items) {
    if (entry.second.whileLocked) continue;
    if (!entry.second.controllerKey) {
      hooks.redrawStrip(entry.first);
    } else if (on) {
      // Whatever a locked-out key had on its way ends here.
      holds.Cancel(entry.first, /*restore=*/false);
      DrawLocked(entry.first);
    } else {
      Undraw(entry.second, entry.first);
    }
  }
  for (const std::string& context : lockKeys) ShowLockKey(context);
  Save();
}

void ShowLock::Save() {
  // Read before write: without the global settings there is nothing to merge
  // the lock into yet.
  if (!globalSettings.is_object() || pluginUuid.empty()) {
    savePending = true;
    return;
  }
  globalSettings["showLock"] = locked;
  hooks.sendHost(Command("setGlobalSettings", pluginUuid, globalSettings));
}

bool ShowLock::DrawLocked(const std::string& context) {
  auto found = items.find(context);
  if (!locked || found == items.end() || found->second.whileLocked) return false;
  Item& item = found->second;
  // True although nothing is drawn: the key or dial is still locked out, so the caller must not
  // restore its own look.
  if (!item.controllerKey || hooks.showsOffline(context)) return true;
  const std::vector<std::string> images = GuardLooks::Locked(item.action);
  // One image goes out per state, numbered from 0, so the key stays dimmed when the controller
  // switches its state.
  for (std::size_t state = 0; state < images.size(); ++state) {
    hooks.sendHost(Command("setImage", context, {{"image", images[state]}, {"state", state}}));
  }
  item.drawn = true;
  return true;
}

void ShowLock::Undraw(Item& item, const std::string& context) {
  if (!item.drawn) return;
  item.drawn = false;
  // A setImage without an image brings back the manifest's look. During the offline look nothing
  // is sent, as that would wipe it; only the flag is cleared.
  if (!hooks.showsOffline(context)) hooks.sendHost(Command("setImage", context, json::object()));
}

void ShowLock::LinkChanged() {
  if (!locked) return;
  for (auto& entry : items) {
    if (entry.second.whileLocked || !entry.second.controllerKey) continue;
    // The offline look replaced ours; once it goes, the key is drawn locked again.
    if (hooks.showsOffline(entry.first)) {
      // Clearing the flag makes the first call after the offline look ends draw the key again,
      // while later link changes find it set and send nothing.
      entry.second.drawn = false;
    } else if (!entry.second.drawn) {
      DrawLocked(entry.first);
    }
  }
}

void ShowLock::ShowLockKey(const std::string& context) {
  hooks.sendHost(hostmessages::SetState(context, locked ? 1 : 0));
  // Target 0 sets the title both on the device and in the Stream Deck software.
  hooks.sendHost(Command("setTitle", context, {{"title", hooks.title(locked)}, {"target", 0}}));
}

}  // namespace zq
