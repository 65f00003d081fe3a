#pragma once
// ControllerPairs holds the main-and-backup pairs of the configured
// controllers and the rules that make them: a controller (the default one
// under "controller", or an entry of "controllers") names its backup with
// "backup" (another configured controller's id) and may delay what goes to it
// with "backupDelayMs" (0-1000, clamped; unreadable: 0). A controller is the
// backup of one main at most, a backup has no backup, nothing is its own
// backup and "*" is no controller: a pairing that breaks a rule is left out
// with one log line that names the entry and the reason, and its controller
// works alone. It also says who is in charge of a pair, from the two links:
// the main while its link is up, else the backup while its link is up.
//
// Plain data and functions; the bridge owns one under the plugin's lock
// (the host event thread changes it, link workers and dial timers read it).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq {

struct ControllerPair {
  std::string main;
  std::string backup;
  int32_t delayMs = 0;
};

inline bool operator==(const ControllerPair& a, const ControllerPair& b) {
  return a.main == b.main && a.backup == b.backup && a.delayMs == b.delayMs;
}

class ControllerPairs {
 public:
  static constexpr int32_t kMaxDelayMs = 1000;

  enum class Charge { kMain, kBackup, kNeither };

  // The pairs named by the global settings, in the order of their mains (the
  // default first, then the list). ids: the configured controllers; an
  // entry that is not among them was left out of the list already.
  static std::vector<ControllerPair> Parse(const nlohmann::json& globalSettings, const std::vector<std::string>& ids,
                                           const std::function<void(const std::string&)>& log);

  static Charge InCharge(bool mainUp, bool backupUp) {
    if (mainUp) return Charge::kMain;
    return backupUp ? Charge::kBackup : Charge::kNeither;
  }

  // True when the pairs changed.
  bool Use(std::vector<ControllerPair> next);
  bool Empty() const { return pairs.empty(); }
  const std::vector<ControllerPair>& All() const { return pairs; }
  // The pair whose main (or backup) is this controller; null when none.
  const ControllerPair* OfMain(const std::string& id) const;
  const ControllerPair* OfBackup(const std::string& id) const;

 private:
  std::vector<ControllerPair> pairs;
};

}  // namespace zq
