/*
 * Holds the rules for comparing a main with its backup, with no link or key access of its own.
 * Differs decides one value at a time, and both the list of names and the bit mask are built on
 * it. Settling then delays the bits, and Badge turns the outcome into what a key wears. Plans are
 * matched by name where ids differ, both when comparing and when choosing what the backup plays.
 */
#include "bridge/PairFeedback.h"

#include "bridge/ZentriqActions.h"

namespace zq {

PairFeedback::Value PairFeedback::ShownBy(const std::string& action) {
  using namespace actions;
  if (action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop) return Value::kPlayState;
  if (action == kGlobalMute) return Value::kMute;
  if (action == kGlobalVolume) return Value::kVolume;
  if (action == kBlackScreen) return Value::kBlackScreen;
  if (action == kOutputOpen || action == kOutputClose) return Value::kOutputs;
  if (action == kPlayPrePlan) return Value::kPlan;
  return Value::kNone;
}

// Empty for an id not in the list as well as for a plan without a name, so callers must not treat
// two empty results as a match.
std::string PairFeedback::NameOfPlan(const std::vector<PrePlanEntry>& plans, const std::string& planId) {
  for (const PrePlanEntry& plan : plans) {
    if (plan.id == planId) return plan.name;
  }
  return std::string();
}

namespace {

const std::vector<PrePlanEntry>& PlansOf(const PairFeedback::Side& side) {
  static const std::vector<PrePlanEntry> kNone;
  return side.plans != nullptr ? *side.plans : kNone;
}

// Equal ids match, including two empty ones, while one empty id against a set one differs. Main
// "a1" and backup "b7" match if both are named "Intro"; if either library is missing, they differ.
bool SamePlan(const PairFeedback::Side& main, const PairFeedback::Side& backup) {
  if (main.planId == backup.planId) return true;
  if (main.planId.empty() || backup.planId.empty()) return false;
  const std::string mainName = PairFeedback::NameOfPlan(PlansOf(main), main.planId);
  return !mainName.empty() && mainName == PairFeedback::NameOfPlan(PlansOf(backup), backup.planId);
}

}  // namespace

// A value that either side has not reported never counts as different, so a fresh connection
// raises no false difference.
bool PairFeedback::Differs(Value value, const Side& main, const Side& backup) {
  switch (value) {
    case Value::kPlayState:
      return main.playState >= 0 && backup.playState >= 0 && main.playState != backup.playState;
    case Value::kMute:
      return main.muteKnown && backup.muteKnown && main.muted != backup.muted;
    case Value::kVolume:
      return main.volumeKnown && backup.volumeKnown && main.volume != backup.volume;
    case Value::kBlackScreen:
      return main.blackScreenKnown && backup.blackScreenKnown && main.blackScreen != backup.blackScreen;
    case Value::kOutputs:
      return main.outputState >= 0 && backup.outputState >= 0 && main.outputState != backup.outputState;
    case Value::kPlan:
      return main.planKnown && backup.planKnown && !SamePlan(main, backup);
    case Value::kNone:
      return false;
  }
  return false;
}

const char* PairFeedback::NameOf(Value value) {
  switch (value) {
    case Value::kPlayState: return "play state";
    case Value::kMute: return "mute";
    case Value::kVolume: return "volume";
    case Value::kBlackScreen: return "black screen";
    case Value::kOutputs: return "outputs";
    case Value::kPlan: return "pre-plan";
    case Value::kNone: break;
  }
  return "";
}

std::vector<std::string> PairFeedback::Differences(const Side& main, const Side& backup) {
  std::vector<std::string> names;
  for (Value value : {Value::kPlayState, Value::kMute, Value::kVolume, Value::kBlackScreen, Value::kOutputs,
                      Value::kPlan}) {
    if (Differs(value, main, backup)) names.push_back(NameOf(value));
  }
  return names;
}

// Value v sets bit v, the numbering that Update uses for its times.
uint32_t PairFeedback::Differing(const Side& main, const Side& backup) {
  uint32_t bits = 0;
  for (int v = 1; v < kValues; ++v) {
    if (Differs(static_cast<Value>(v), main, backup)) bits |= 1u << v;
  }
  return bits;
}

// Each value has its own start time, and agreeing again resets it. A difference first seen at 5000
// has its bit set from 5000 + kSettleMs on, when left reaches 0. recheckInMs gets the shortest
// wait still left, or -1 when none is waiting.
uint32_t PairFeedback::Settling::Update(uint32_t differing, int64_t nowMs, int64_t* recheckInMs) {
  uint32_t settled = 0;
  *recheckInMs = -1;
  for (int v = 0; v < kValues; ++v) {
    if ((differing & (1u << v)) == 0) {
      since[v] = -1;
      continue;
    }
    if (since[v] < 0) since[v] = nowMs;
    const int64_t left = since[v] + kSettleMs - nowMs;
    if (left <= 0) {
      settled |= 1u << v;
    } else if (*recheckInMs < 0 || left < *recheckInMs) {
      *recheckInMs = left;
    }
  }
  return settled;
}

PairBadge PairFeedback::Badge(ControllerPairs::Charge charge, bool backupUp, bool differs) {
  if (charge == ControllerPairs::Charge::kBackup) return PairBadge::kBackup;
  if (charge == ControllerPairs::Charge::kMain && backupUp && differs) return PairBadge::kDiffers;
  return PairBadge::kNone;
}

std::string PairFeedback::PairCommand(const std::string& action, const KeySettings& settings,
                                      const KeyRelease::Press& press, ControllerPairs::Charge charge,
                                      const KeyRelease::Values& main, const KeyRelease::Values& backup) {
  const bool backupShown = charge == ControllerPairs::Charge::kBackup;
  return KeyRelease::Command(action, settings, press, backupShown ? backup : main);
}

std::string PairFeedback::BackupPlanId(const std::string& planId, const std::vector<PrePlanEntry>& mainPlans,
                                       const std::vector<PrePlanEntry>& backupPlans, bool* byName) {
  *byName = false;
  // Without the backup's list nothing can be matched, so the main's id is sent unchanged. An id
  // the backup has itself also wins over a match by name.
  if (backupPlans.empty()) return planId;
  for (const PrePlanEntry& plan : backupPlans) {
    if (plan.id == planId) return planId;
  }
  const std::string name = NameOfPlan(mainPlans, planId);
  if (name.empty()) return planId;
  const PrePlanEntry* match = nullptr;
  for (const PrePlanEntry& plan : backupPlans) {
    // If "a1" is "Intro" in the main's list and only "b7" has that name here, the result is "b7"
    // with byName true. A second "Intro" gives "a1" back with byName false.
    if (plan.name != name) continue;
    if (match != nullptr) return planId;  // two of that name: neither is surely the one
    match = &plan;
  }
  if (match == nullptr) return planId;
  *byName = true;
  return match->id;
}

}  // namespace zq
