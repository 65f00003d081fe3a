/*
 * Decides whether a key or dial event may go on to a controller. A key press is put to the show
 * lock first and then to the key's hold or double-press guard; a dial event is put to the lock
 * alone. Presses come in through HostEvent and their releases through TakesRelease, whose false
 * answer leaves the release to the caller. A guard that fires, from a timer or from a release,
 * comes back through the hooks built in the constructor, which call the bridge to send, draw or
 * alert. The bridge's mutex must be held throughout.
 */
#include "bridge/KeyGate.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerBridge.h"
#include "bridge/ControllerSession.h"
#include "bridge/KeyImages.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

bool IsDial(const std::string& action) {
  return action == actions::kDialVolume || action == actions::kDialTurnPage || action == actions::kDialPrePlan;
}
// The table of offline pictures decides what counts as a controller key: an action without one
// passes by the lock and the guards.
bool IsControllerKey(const std::string& action) { return !OfflineKeyImage(action).empty(); }

// An empty payload names no image, which takes back the picture set before and lets the key show
// its own again.
std::string SetImage(const std::string& context, const nlohmann::json& payload) {
  nlohmann::json message;
  message["event"] = "setImage";
  message["context"] = context;
  message["payload"] = payload;
  return DumpCompact(message);
}

}  // namespace

// The members are built in their declared order: lock takes guard by reference, so guard must stay
// declared before it. The hooks capture this, so a KeyGate must stay at the address where it was
// built.
KeyGate::KeyGate(ControllerBridge& bridge, DialClock& clock)
    : bridge(bridge),
      guard({[this](const std::string& action, const std::string& context) { return Reachable(action, context); },
             [this](const std::string& action, const std::string& context) {
               this->bridge.mutex.AssertHeld();
               // A hold fires from a timer, with no event at hand, so a default Press stands in.
               // Nothing is lost for multi-actions, since the guard lets their steps through
               // untouched.
               return this->bridge.Release(action, context, KeyRelease::Press{});
             },
             [this](const std::string& action, const std::string& context) { return Describe(action, context); },
             [this](const std::string& context, const std::string& image) {
               SendHost(SetImage(context, {{"image", image}}));
             },
             [this](const std::string& context) { RestoreLook(context); },
             [this](const std::string& context) { this->bridge.ConnectionManager->ShowAlert(context); },
             [] { return LocalizedText("guardArmed", "again?"); }},
            clock),
      lock({[this](const std::string& text) { SendHost(text); },
            [this](const std::string& context) { this->bridge.ConnectionManager->ShowAlert(context); },
            [this](const std::string& context) {
              this->bridge.mutex.AssertHeld();
              auto home = this->bridge.homes.find(context);
              // A key that has left has no home and counts as not offline.
              return home != this->bridge.homes.end() && this->bridge.KeysAt(home->second).ShowsOffline();
            },
            [](bool locked) {
              return locked ? LocalizedText("showLockLocked", "Locked") : LocalizedText("showLockUnlocked", "Unlocked");
            },
            [this](const std::string& context) { RedrawStrip(context); }},
           guard),
      strips([this](const std::string& context) {
        this->bridge.mutex.AssertHeld();
        // Asked at every strip update, a fast turn's every tick: the settings
        // are looked up only while locked.
        return lock.Locked() && lock.Blocks(context, this->bridge.keySettings.Of(context), /*alert=*/false);
      }) {}

void KeyGate::HostEvent(const ESDBasePlugin::HostEvent& hostEvent) {
  bridge.mutex.AssertHeld();
  const std::string& event = hostEvent.event;
  const std::string& action = hostEvent.action;
  const std::string& context = hostEvent.context;
  if (event == "keyDown") {
    const KeyRelease::Press press = KeyRelease::Press::Of(hostEvent.payload);
    if (action == actions::kShowLock) {
      if (!press.inMultiAction) lock.LockKeyDown(context, hostEvent.stampMs);
      return;
    }
    if (!IsControllerKey(action)) return;
    const KeySettings& settings = bridge.keySettings.Of(context);
    // The lock comes before the guard, so a refused press starts no hold and shows no filling
    // ring.
    if (lock.Blocks(context, settings, /*alert=*/true)) return;
    guard.KeyDown(action, context, settings, press, hostEvent.stampMs);
  } else if (event == "willAppear" || event == "didReceiveSettings") {
    const bool lockable = action == actions::kShowLock || IsControllerKey(action) || IsDial(action);
    if (lockable && bridge.homes.count(context) != 0) lock.Appeared(action, context, bridge.keySettings.Of(context));
  } else if (event == "willDisappear") {
    // Dropping the hold or arming also disarms its pending timers: they look it up by context and
    // id and do nothing when it is gone.
    guard.Cancel(context, /*restore=*/false);
    lock.Disappeared(context);
    strips.Forget(context);
  } else if (event == "didReceiveGlobalSettings") {
    json settings;
    if (GetObjectMember(hostEvent.payload, "settings", settings)) lock.GlobalSettings(settings);
  }
}

bool KeyGate::TakesRelease(const std::string& action, const std::string& context, const json& payload,
                           int64_t atMs) {
  bridge.mutex.AssertHeld();
  const KeyRelease::Press press = KeyRelease::Press::Of(payload);
  if (action == actions::kShowLock) {
    if (!press.inMultiAction) lock.LockKeyUp(context, atMs);
    return true;
  }
  if (!IsControllerKey(action)) return false;
  const KeySettings& settings = bridge.keySettings.Of(context);
  // The press was refused (with the alert) when it went down.
  if (lock.Blocks(context, settings, /*alert=*/false)) return true;
  // With a hold of 1000 ms, a press at 5000 and a release at 5050 give 50 ms: nothing is sent, yet
  // the answer is true, so the caller sends nothing either. A key without a guard gives false.
  return guard.KeyUp(action, context, settings, press, atMs);
}

bool KeyGate::BlocksDial(const std::string& event, const std::string& context) {
  bridge.mutex.AssertHeld();
  if (event != "dialRotate" && event != "dialDown" && event != "dialUp" && event != "touchTap") return false;
  // The alert is left out for dialUp, so one push of a locked dial does not alert twice.
  return lock.Blocks(context, bridge.keySettings.Of(context), /*alert=*/event != "dialUp");
}

bool KeyGate::Reachable(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  const std::string home = bridge.HomeOf(context, action);
  // A key for all controllers needs just one of them connected.
  if (home == ControllerBridge::kAllHome) return bridge.all.AnyUp();
  ControllerSession* session = bridge.FindSession(home);
  return session != nullptr && session->Up();
}

std::string KeyGate::Describe(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  using namespace actions;
  ControllerSession* session = bridge.FindSession(bridge.HomeOf(context, action));
  // Without a session, as for a key that drives all controllers, the shared values decide what a
  // toggle would do next.
  const KeyRelease::Values values = session != nullptr ? session->ReleaseValues() : bridge.all.Values();
  const KeySettings& settings = bridge.keySettings.Of(context);
  const std::string command = KeyRelease::Command(action, settings, KeyRelease::Press{}, values);
  if (action == kPlayPrePlan) return "pre-plan \"" + settings.planIdentifier + "\"";
  if (action == kGlobalPlay) return "play";
  if (action == kGlobalPause) return "pause";
  if (action == kGlobalStop) return "stop";
  // A toggle whose state is not known yet is decided when it is.
  if (action == kGlobalMute && command.empty()) return "mute";
  if (action == kBlackScreen && command.empty()) return "black screen";
  // Empty commands must be dealt with before this point: they differ from the "on" command and
  // would be logged as "off".
  if (action == kGlobalMute) return command == protocol::MuteCommand(true) ? "mute on" : "mute off";
  if (action == kBlackScreen) return command == protocol::BlackScreenCommand(true) ? "black screen on" : "black screen off";
  if (action == kOutputOpen) return "outputs on";
  if (action == kOutputClose) return "outputs off";
  if (action == kGlobalTurnPage) return command == protocol::TurnPageCommand(true) ? "next page" : "previous page";
  if (action == kGlobalVolume) {
    const std::size_t at = command.find("\"volume\":");
    // The 9 skips the searched text itself: in {"volume":35} it is found at 1, the rest from 10 is
    // 35}, and the label reads "volume 35".
    return at == std::string::npos ? "volume" : "volume " + std::to_string(ParseLeadingInt(command.substr(at + 9)));
  }
  return action;
}

// Picks one look in order of precedence: offline picture, locked look, then the key's own. Each
// return keeps a later look from being drawn over an earlier one.
void KeyGate::RestoreLook(const std::string& context) {
  bridge.mutex.AssertHeld();
  auto home = bridge.homes.find(context);
  if (home == bridge.homes.end()) return;  // gone
  const std::string action = bridge.contextActions[context];
  if (bridge.KeysAt(home->second).ShowsOffline() && IsControllerKey(action)) {
    SendHost(SetImage(context, {{"image", OfflineKeyImage(action)}}));
    return;
  }
  if (lock.DrawLocked(context)) return;
  SendHost(SetImage(context, json::object()));
}

void KeyGate::RedrawStrip(const std::string& context) {
  bridge.mutex.AssertHeld();
  auto home = bridge.homes.find(context);
  // A dial that disappeared has no home any more, so its strip is left alone.
  if (home != bridge.homes.end()) bridge.DialsAt(home->second).Redraw(context);
}

void KeyGate::SendHost(const std::string& text) { bridge.ConnectionManager->SendHostText(text); }

}  // namespace zq
