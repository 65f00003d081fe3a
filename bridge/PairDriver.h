#pragma once
// PairDriver drives the main-and-backup pairs of controllers (the pairs
// themselves are ControllerPairs'): a release of a pair's key sends the one
// command decided from what the key shows to the main, then to the backup
// after the pair's delay (a pre-plan by the backup's own id for the same
// name); the pair's keys are shown from the one in charge (moved between the
// two controllers' presenters when that changes, before the one that went
// down draws its offline look); and each visible key of a pair wears its
// badge: "B" while the backup is in charge, amber while both are up and
// report different values for what the key shows. Nothing is ever sent to
// make the two agree. It keeps the media libraries of paired controllers,
// which plans it matched by name (logged once each), and since when each
// pair differs, for the Diagnostics report.
//
// Owned by the bridge, whose controllers and keys it reads (a friend of it).
// Every call comes with the plugin's lock held: from the host event thread,
// a session's link callback, or the clock's task for a delayed command. With
// no pair configured each call returns at its first test.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/ControllerPairs.h"
#include "bridge/DialClock.h"
#include "bridge/KeyRelease.h"
#include "bridge/PairFeedback.h"
#include "bridge/PrePlanLibrary.h"

namespace zq {

class ControllerBridge;
class ControllerReport;
class ControllerSession;

class PairDriver {
 public:
  using json = nlohmann::json;
  using Clock = std::chrono::system_clock;

  PairDriver(ControllerBridge& bridge, DialClock& clock) : bridge(bridge), clock(clock) {}

  // The global settings, once their controller list is in use: the pairs
  // follow (keys move and badges change at once; no link reconnects).
  void Configure(const json& settings);
  bool Empty() const { return pairs.Empty(); }
  const ControllerPairs& Pairs() const { return pairs; }
  // The controller whose reports a key of this action and target shows: for
  // a controller key of a pair's main, the one in charge; else target itself
  // (a link key stays with its own controller).
  const std::string& Home(const std::string& target, const std::string& action) const;
  // The backup of target's pair (null when target is no pair's main).
  ControllerSession* BackupOf(const std::string& target) const;

  // A query for a key of target: to both when target is a pair's main
  // (true), else nothing is sent here.
  bool SendToPair(const std::string& target, const char* text);
  // A release of a key whose target is a pair's main: true when it was
  // handled here.
  // reached: the ids of the controllers the command went to (a delayed
  // backup counts while its link is up).
  // A toggle or step is decided once, from the one in charge: when it has
  // not said that state on its connection, the press waits for its answer
  // (mayWait), else gets the alert.
  bool Release(const std::string& action, const std::string& context, const KeyRelease::Press& press, bool mayWait,
               std::vector<std::string>* reached);
  // A command of a dial whose target is a pair's main: true when it was
  // handled here, *sent then says whether either controller took it. The
  // dial decided the command from what it shows (the one in charge): the
  // same text goes to both, a pre-plan (planId) by the backup's own id.
  bool DialCommand(const std::string& context, const std::string& text, const std::string& planId, bool* sent);
  // A key appeared or took new settings: a key of a pair wears its badge.
  void Appeared(const std::string& context);
  // A paired controller's link came up or went down.
  void LinkChanged(const ControllerSession& session);
  // A paired controller reported (after its keys took the report).
  void Reported(const ControllerSession& session, std::string_view kind, const ControllerReport& report);
  // A paired controller's media library, read on the link worker (before
  // Reported for that report).
  void LibraryReported(const ControllerSession& session, std::shared_ptr<const PrePlanLibrary> library);

  // The Diagnostics report's pairs: who is in charge, what differs, since.
  json Report() const;
  // What one controller reported, for the comparison.
  PairFeedback::Side SideOf(const ControllerSession& session) const;

 private:
  // The pair a key or dial drives (its target is the pair's main) and both
  // controllers of it; false when it drives none.
  struct Ends {
    const ControllerPair* pair = nullptr;
    ControllerSession* main = nullptr;
    ControllerSession* backup = nullptr;
  };
  bool EndsOf(const std::string& context, Ends* ends) const;
  // Every visible key moves to the controller it is shown from now, then
  // the keys of each pair wear their badges (the others none).
  void Settle();
  void ShowBadges(const ControllerPair& pair);
  // The values whose difference keys show now (a bit each); a difference
  // still settling is looked at again when it has.
  uint32_t Settled(const ControllerPair& pair, uint32_t differing);
  // The link key's line for the pair's backup.
  static std::string LinkNote(ControllerPairs::Charge charge, bool backupUp, bool differ);
  // The backup is asked for its media library when a pre-plan key of the
  // pair needs it.
  void AskBackup(const ControllerPair& pair);
  void MarkPaired();
  // The command to the main, then to the backup after the pair's delay;
  // false when neither took it (a backup that misses it is logged).
  bool SendToBoth(const ControllerPair& pair, ControllerSession& main, ControllerSession& backup,
                  const std::string& action, const std::string& command, const std::string& planId,
                  std::vector<std::string>* reached, bool fromDial = false);
  // A dial's miss of this backup and action was logged within the last
  // kDialMissLogMs (one line stands for the whole turn).
  bool MissedJustNow(const std::string& backupId, const std::string& action);
  // The backup's text of a command that plays planId (empty: any other).
  std::string BackupCommand(const ControllerPair& pair, const std::string& planId, const std::string& command);
  void SendToBackup(const std::string& backupId, const std::string& action, const std::string& text);
  void Missed(const std::string& backupId, const std::string& action);

  ControllerBridge& bridge;
  DialClock& clock;
  ControllerPairs pairs;
  // Media libraries of paired controllers, by id (missing: not known).
  std::map<std::string, std::shared_ptr<const PrePlanLibrary>> libraries;
  // Plans the backup plays by another id (main's id, logged once).
  std::set<std::string> matchedByName;
  // The kinds each paired controller has reported on its current connection.
  // (Looked up by the report's kind without a copy of it.)
  using Kinds = std::set<std::string, std::less<>>;
  std::map<std::string, Kinds> fresh;
  // When each value of each pair (by its main) began to differ, and the
  // pairs with a look again on the clock.
  std::map<std::string, PairFeedback::Settling> settling;
  std::set<std::string> rechecking;
  // When a dial's command that a backup missed was last logged, by backup
  // and action.
  static constexpr int64_t kDialMissLogMs = 1000;
  std::map<std::string, int64_t> dialMissLoggedAtMs;
  // When each pair's differences began (missing: they agree).
  std::map<std::string, Clock::time_point> differSince;
};

}  // namespace zq
