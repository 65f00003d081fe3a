#pragma once
// ShowLock keeps the plugin's show lock: while it is on, every controller key
// and dial of the plugin whose settings do not say "whileLocked": true does
// nothing when pressed or turned and gets the alert instead; such a key shows
// its state images dimmed with a lock badge (its states and titles keep
// following the controller; a key showing the offline look keeps it), and
// such a dial's strip is drawn again at once whenever the lock or its
// settings change (LockedStrips decides its look). The
// lock key ("Show Lock") locks at once when pressed and unlocks only when held
// for kUnlockMs, measured between the times the host link read its press and
// release (the ring fills meanwhile, through the KeyGuard it is given);
// it shows "Locked" or "Unlocked" with an image for each.
//
// The lock is plugin-wide and kept in the global settings, member
// "showLock" (true or false): a lock that arrives there (at start, or saved by
// another page) is applied; a member of another type is logged and leaves the
// lock as it is, as does a missing one. A change made here is written back as
// the global settings last received with "showLock" set, never a partial
// object: before the first global settings arrive, the write waits for them.
//
// It sends through its hooks. Threads: the owner serialises every call (the
// plugin's lock is held), on the host event thread or a timer task.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/KeyGuard.h"
#include "bridge/KeySettings.h"

namespace zq {

class ShowLock {
 public:
  using json = nlohmann::json;
  static constexpr int32_t kUnlockMs = 2000;

  struct Hooks {
    std::function<void(const std::string& text)> sendHost;  // one host message, ready to send
    std::function<void(const std::string& context)> alert;
    // The key shows the offline look now (its controller is away).
    std::function<bool(const std::string& context)> showsOffline;
    // Texts for the lock key's title.
    std::function<std::string(bool locked)> title;
    // The dial's strip is drawn for the lock as it is now.
    std::function<void(const std::string& context)> redrawStrip;
  };

  ShowLock(Hooks hooks, KeyGuard& holds) : hooks(std::move(hooks)), holds(holds) {}

  bool Locked() const { return locked; }

  // A key or dial of the plugin appeared, changed its settings or went.
  void Appeared(const std::string& action, const std::string& context, const KeySettings& settings);
  void Disappeared(const std::string& context);

  // True when the key's or dial's input is to be ignored now (alert: it also
  // gets the alert).
  bool Blocks(const std::string& context, const KeySettings& settings, bool alert);

  // The lock key's press and release, read by the host link at atMs: the
  // unlocking hold is measured between those times (see KeyGuard).
  void LockKeyDown(const std::string& context, int64_t atMs);
  void LockKeyUp(const std::string& context, int64_t atMs);

  // The plugin registered under this id (the context of setGlobalSettings).
  void Connected(const std::string& pluginUuid) { this->pluginUuid = pluginUuid; }
  // The "settings" of didReceiveGlobalSettings.
  void GlobalSettings(const json& settings);
  // Links came or went: locked keys that came back from the offline look are
  // drawn locked again.
  void LinkChanged();
  // The look a locked-out key has now; false when the key is not locked out
  // (the caller restores its own look).
  bool DrawLocked(const std::string& context);

 private:
  struct Item {
    std::string action;
    bool controllerKey = false;  // one of the ten keys (they have a locked look); else a dial
    bool whileLocked = false;
    bool drawn = false;  // shows our locked look
  };

  void Set(bool on);
  void Save();
  void ShowLockKey(const std::string& context);
  void Undraw(Item& item, const std::string& context);

  Hooks hooks;
  KeyGuard& holds;
  bool locked = false;
  std::map<std::string, Item> items;  // visible controller keys and dials
  std::set<std::string> lockKeys;     // visible lock keys
  std::set<std::string> lockedByThisPress;  // lock keys pressed to lock, until released
  std::string pluginUuid;
  json globalSettings;           // the last received; null before any
  bool savePending = false;      // a change waits for the global settings
};

}  // namespace zq
