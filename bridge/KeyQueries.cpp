/*
 * Picks the controller query that fits a key's action when the key appears, and sets the state of
 * volume and page-turn keys from their settings. Settings are stored first on appearing and on
 * each change, and the release handler later reads them back from the same store. Every method
 * requires the bridge's mutex to be held.
 */
#include "bridge/KeyQueries.h"

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ControllerBridge.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// Operators and peers' tools search the host's log for these lines by their
// whole text, the name of the file that first wrote them included.
constexpr char kManagerLog[] = "ESDConnectionManager.cpp";

}  // namespace

// The host switches a two-state key by itself on release, so the stored selection is sent again.
// The selection value serves directly as the state number.
void KeyQueries::ShowSelectionAfterRelease(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  if (action != actions::kGlobalVolume && action != actions::kGlobalTurnPage) return;
  const KeySettings& settings = bridge.keySettings.Of(context);
  bridge.SetState(action == actions::kGlobalVolume ? settings.volumeDirection : settings.turnPageSelection, context);
}

// Only the question is sent here; no state is set. Actions outside the chain just have their
// settings stored.
void KeyQueries::Appeared(const std::string& action, const std::string& context, const json& payload) {
  bridge.mutex.AssertHeld();
  const KeySettings& settings = bridge.keySettings.Store(action, context, SettingsOf(payload));
  if (action == actions::kPlayPrePlan) {
    bridge.SendToTarget(action, context, protocol::kQueryGetPrePlanUsingMark);
  } else if (action == actions::kGlobalPlay || action == actions::kGlobalPause || action == actions::kGlobalStop) {
    bridge.SendToTarget(action, context, protocol::kQueryGetGlobalState);
  } else if (action == actions::kGlobalMute) {
    bridge.SendToTarget(action, context, protocol::kQueryMute);
  } else if (action == actions::kOutputOpen || action == actions::kOutputClose) {
    bridge.SendToTarget(action, context, protocol::kQueryGetAllMonitor);
  } else if (action == actions::kGlobalVolume) {
    bridge.SendToTarget(action, context, protocol::kQueryVolume);
  } else if (action == actions::kGlobalTurnPage) {
    // A page-turn key shows its own selection, not a controller value, so there is nothing to ask.
    PluginLog(kManagerLog, "***turnpage_map*** {}", settings.turnPageSelection);
  } else if (action == actions::kBlackScreen) {
    bridge.SendToTarget(action, context, protocol::kQueryGetBlackScreen);
  }
}

// No query is sent: new settings do not change what the controller would answer. For actions other
// than these two, storing is all that happens.
void KeyQueries::SettingsChanged(const std::string& action, const std::string& context, const json& payload) {
  bridge.mutex.AssertHeld();
  const KeySettings& settings = bridge.keySettings.Store(action, context, SettingsOf(payload));
  if (action == actions::kGlobalVolume) {
    PluginLog(kManagerLog, "***volumevalue*** {}", settings.volumeDirection);
    bridge.SetState(settings.volumeDirection, context);
  } else if (action == actions::kGlobalTurnPage) {
    bridge.SetState(settings.turnPageSelection, context);
    PluginLog(kManagerLog, "***turnpage_map*** {}", settings.turnPageSelection);
  }
}

}  // namespace zq
