/*
 * Folds what the separate sessions report into one answer for a key that drives them all. Sessions
 * that are down are skipped, so one controller that is away does not hold the others' keys back.
 * State turns a report's kind and the key's action into the number to show, and Record then
 * filters out a number the key already shows. Apart from the map behind Record nothing is cached,
 * so an answer follows the sessions as they are at the call.
 */
#include "bridge/AllControllers.h"

#include <string_view>

#include "bridge/ControllerSession.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

bool AllControllers::Accepts(const std::string& action) {
  using namespace actions;
  return action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop || action == kGlobalTurnPage ||
         action == kBlackScreen || action == kOutputOpen || action == kOutputClose || action == kGlobalMute;
}

bool AllControllers::AnyUp() const {
  for (const auto& session : sessions) {
    if (session->Up()) return true;
  }
  return false;
}

bool AllControllers::AllUp(const std::function<bool(const ControllerSession&)>& on) const {
  // Starts false so that the result is false, not vacuously true, when no controller is up: a mute
  // key for all then shows 0.
  bool any = false;
  for (const auto& session : sessions) {
    if (!session->Up()) continue;
    if (!on(*session)) return false;
    any = true;
  }
  return any;
}

bool AllControllers::AllMuted() const {
  return AllUp([](const ControllerSession& s) { return s.Values().muteKnown && s.Values().muted; });
}

bool AllControllers::AllBlack() const {
  return AllUp([](const ControllerSession& s) { return s.Values().blackScreenKnown && s.Values().blackScreen; });
}

KeyRelease::Values AllControllers::Values() const {
  // Known only when every connected controller said it on its connection.
  KeyRelease::Values values;
  bool anyUp = false;
  bool allMuteSaid = true;
  bool allBlackSaid = true;
  for (const auto& session : sessions) {
    if (!session->Up()) continue;
    anyUp = true;
    const KeyRelease::Values own = session->ReleaseValues();
    allMuteSaid = allMuteSaid && own.muted.has_value();
    allBlackSaid = allBlackSaid && own.blackScreen.has_value();
  }
  // With nobody up, both flags still hold their starting true, and without this return both states
  // would come out as known and false.
  if (!anyUp) return values;
  if (allMuteSaid) values.muted = AllMuted();
  if (allBlackSaid) values.blackScreen = AllBlack();
  return values;
}

std::vector<std::string> AllControllers::Lacking(KeyRelease::Needs needs) const {
  std::vector<std::string> ids;
  for (const auto& session : sessions) {
    if (session->Lacks(needs)) ids.push_back(session->Id());
  }
  return ids;
}

int32_t AllControllers::State(const std::string& kind, const std::string& action) const {
  using namespace actions;
  if (kind == protocol::kKindMute && action == kGlobalMute) return AllMuted() ? 1 : 0;
  if ((kind == protocol::kKindGetBlackScreen || kind == protocol::kKindUpdateBlackScreen) && action == kBlackScreen) {
    bool switching = false;
    // One connected controller in transition is enough for 1. Otherwise 0 means all connected ones
    // are black, and 2 covers the rest, including no controller up.
    for (const auto& session : sessions) switching = switching || (session->Up() && session->Values().blackScreenSwitching);
    return switching ? 1 : (AllBlack() ? 0 : 2);
  }
  if (kind == protocol::kKindGetGlobalState && (action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop)) {
    // A pause key wants playState 1: two controllers at 1 and 1 give 0, while 1 and 0 give 1.
    const int32_t wanted = action == kGlobalPlay ? 0 : action == kGlobalPause ? 1 : 2;
    return AllUp([wanted](const ControllerSession& s) { return s.Values().playState == wanted; }) ? 0 : 1;
  }
  if (kind == protocol::kKindGetAllMonitor && (action == kOutputOpen || action == kOutputClose)) {
    // Open shows 0 while the outputs are open (1), close shows 0 while they
    // are closed (0 or 3).
    const bool open = action == kOutputOpen;
    return AllUp([open](const ControllerSession& s) {
             const int32_t state = s.Values().outputState;
             return open ? state == 1 : (state == 0 || state == 3);
           })
               ? 0
               : 1;
  }
  return -1;
}

bool AllControllers::Record(const std::string& context, int32_t state, bool onlyChanges) {
  auto last = shown.find(context);
  // A context not yet in the map counts as a change, so its first state passes even with
  // onlyChanges.
  if (onlyChanges && last != shown.end() && last->second == state) return false;
  shown[context] = state;
  return true;
}

}  // namespace zq
