#pragma once
// KeyGate stands between the host's key and dial events and what they do:
// the show lock (ShowLock) and the guards of the controller keys (KeyGuard).
// It is the bridge's: it feeds them the events the bridge dispatches, and
// gives them the bridge's means (which controller a key drives and whether it
// is connected, the key release, the keys' looks, the host connection). It
// also keeps the looks of locked-out dials' strips (LockedStrips), which every
// controller's dials ask. With no guard, no lock and no lock key it sends
// nothing and changes nothing.
//
// Times: the guards and the lock key are timed by when the host link read
// each event (HostEvent::stampMs, and the release's atMs), not by when it
// is handled.
//
// Threads: every call comes with the plugin's lock held, on the host event
// thread or in a task of the dials' clock (which takes the lock).

#include <cstdint>
#include <string>

#include "StreamDeckSDK/ESDBasePlugin.h"
#include "bridge/KeyGuard.h"
#include "bridge/LockedStrips.h"
#include "bridge/ShowLock.h"

namespace zq {

class ControllerBridge;

class KeyGate {
 public:
  using json = nlohmann::json;

  KeyGate(ControllerBridge& bridge, DialClock& clock);

  // After the bridge's own handling of a host event: key presses, keys and
  // dials that come and go, the global settings.
  void HostEvent(const ESDBasePlugin::HostEvent& hostEvent);
  // A key release read by the host link at atMs: true when the lock or a
  // guard took it (nothing is sent).
  bool TakesRelease(const std::string& action, const std::string& context, const json& payload, int64_t atMs);
  // A dial event to be ignored while the show is locked.
  bool BlocksDial(const std::string& event, const std::string& context);
  void Connected(const std::string& pluginUuid) { lock.Connected(pluginUuid); }
  void LinkChanged() { lock.LinkChanged(); }
  LockedStrips& Strips() { return strips; }

 private:
  bool Reachable(const std::string& action, const std::string& context);
  std::string Describe(const std::string& action, const std::string& context);
  void RestoreLook(const std::string& context);
  void RedrawStrip(const std::string& context);
  void SendHost(const std::string& text);

  ControllerBridge& bridge;
  KeyGuard guard;
  ShowLock lock;
  LockedStrips strips;
};

}  // namespace zq
