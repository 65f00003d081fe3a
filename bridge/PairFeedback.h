#pragma once
// PairFeedback holds the rules of what a pair's keys show beyond their
// state: which value a key of each action shows, whether main and backup
// report that value differently, which badge the key wears (the "B" while
// the backup is in charge, the amber one while the two differ), and which
// plan the backup plays for the main's plan. Only values that both have
// reported are compared; the plan being output compares by id, and by name
// when the ids differ (servers edited at the last minute drift apart in ids,
// not in names).
//
// Plain functions over copies of what the controllers reported; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/ControllerPairs.h"
#include "bridge/KeyImages.h"
#include "bridge/KeyRelease.h"
#include "bridge/KeySettings.h"
#include "bridge/PrePlanLibrary.h"

namespace zq {

class PairFeedback {
 public:
  // What one controller of a pair reported (the "known" flags: it has).
  struct Side {
    int32_t playState = -1;    // 0 play, 1 pause, 2 stop
    int32_t outputState = -1;  // the all-outputs state
    bool muteKnown = false;
    bool muted = false;
    bool volumeKnown = false;
    int32_t volume = 0;
    bool blackScreenKnown = false;
    bool blackScreen = false;
    bool planKnown = false;
    std::string planId;  // the plan being output ("": none)
    // Its media library (null: not known), not copied: a venue's has
    // thousands of plans and a side is made for every report. Whoever makes
    // the side keeps the library for as long as the side is used.
    const std::vector<PrePlanEntry>* plans = nullptr;
  };

  enum class Value { kNone, kPlayState, kMute, kVolume, kBlackScreen, kOutputs, kPlan };
  static constexpr int kValues = 7;

  // How long a difference lasts before keys show it: a press reaches the
  // two one after the other, and their reports come back so too; a real
  // difference still shows well within a second.
  static constexpr int64_t kSettleMs = 600;

  // When each value began to differ, for one pair: Update takes the values
  // that differ now (a bit per Value) and returns those that have differed
  // for kSettleMs; *recheckInMs says when the next one will have (-1: none
  // waits). One per pair, under the owner's lock.
  class Settling {
   public:
    uint32_t Update(uint32_t differing, int64_t nowMs, int64_t* recheckInMs);

   private:
    int64_t since[kValues] = {-1, -1, -1, -1, -1, -1, -1};
  };
  static uint32_t Bit(Value value) { return 1u << static_cast<int>(value); }
  // The values that differ now, a bit each.
  static uint32_t Differing(const Side& main, const Side& backup);

  // The value a key of this action shows (kNone: page turning, the link key).
  static Value ShownBy(const std::string& action);
  // True when both reported the value and the reports differ.
  static bool Differs(Value value, const Side& main, const Side& backup);
  // The values that differ, by their names in the Diagnostics report.
  static std::vector<std::string> Differences(const Side& main, const Side& backup);
  static const char* NameOf(Value value);
  static PairBadge Badge(ControllerPairs::Charge charge, bool backupUp, bool differs);

  // What a press of a pair's key sends to both: decided once, from the
  // values of the one whose reports the key shows (the backup only while it
  // is in charge), so that a toggle can never drive the two apart.
  static std::string PairCommand(const std::string& action, const KeySettings& settings,
                                 const KeyRelease::Press& press, ControllerPairs::Charge charge,
                                 const KeyRelease::Values& main, const KeyRelease::Values& backup);

  // The backup's id for the main's plan: the same id when the backup's
  // library has it or is not known; else the one plan of the backup with
  // the main's plan's name (*byName true); else the same id.
  static std::string BackupPlanId(const std::string& planId, const std::vector<PrePlanEntry>& mainPlans,
                                  const std::vector<PrePlanEntry>& backupPlans, bool* byName);
  // The name of a plan in a library; empty when it is not there.
  static std::string NameOfPlan(const std::vector<PrePlanEntry>& plans, const std::string& planId);
};

}  // namespace zq
