/*
 * Lets a main controller and its backup act as one for the keys and dials that target the main. A
 * link change moves contexts to the side in charge (Settle), and a report compares the two sides
 * anew (ShowBadges), going by what each has said since its link last changed. Input goes out
 * through Release and DialCommand, which both end in SendToBoth: the main at once, the backup with
 * it or after the pair's delay. All of this reads and changes the bridge's sessions, homes and
 * context actions, so the bridge's mutex must be held throughout, in the timer callbacks too.
 */
#include "bridge/PairDriver.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/LogFile.h"
#include "bridge/ControllerBridge.h"
#include "bridge/ControllerSession.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"
#include "controller/ControllerReport.h"

namespace zq {

namespace {

constexpr char kComponent[] = "pairs";

const char* ChargeName(ControllerPairs::Charge charge) {
  switch (charge) {
    case ControllerPairs::Charge::kMain: return "main";
    case ControllerPairs::Charge::kBackup: return "backup";
    case ControllerPairs::Charge::kNeither: break;
  }
  return "neither";
}

}  // namespace

// The sessions must exist before this runs, because their ids are what the pairs in the settings
// are parsed against. When Use returns false the rest is skipped: no key moves and no library is
// asked for.
void PairDriver::Configure(const json& settings) {
  bridge.mutex.AssertHeld();
  std::vector<std::string> ids;
  for (const auto& session : bridge.sessions) ids.push_back(session->Id());
  auto log = [](const std::string& line) { WriteLog(LogLevel::kWarn, kComponent, line); };
  if (!pairs.Use(ControllerPairs::Parse(settings, ids, log))) return;
  for (const ControllerPair& pair : pairs.All()) {
    WriteLog(LogLevel::kInfo, kComponent,
             "controller \"" + pair.main + "\" has the backup \"" + pair.backup + "\" (delay " +
                 std::to_string(pair.delayMs) + " ms)");
  }
  if (pairs.Empty()) WriteLog(LogLevel::kInfo, kComponent, "no controller has a backup now");
  MarkPaired();
  // A controller that is no longer a main loses its start time, so a pair made with it later does
  // not report a difference from the earlier pairing.
  for (auto it = differSince.begin(); it != differSince.end();) {
    it = pairs.OfMain(it->first) == nullptr ? differSince.erase(it) : std::next(it);
  }
  // Keys move to their new homes and get their badges first; the libraries asked for next arrive
  // later, through LibraryReported.
  Settle();
  for (const ControllerPair& pair : pairs.All()) AskBackup(pair);
}

void PairDriver::MarkPaired() {
  bridge.mutex.AssertHeld();
  for (const auto& session : bridge.sessions) {
    session->SetPaired(pairs.OfMain(session->Id()) != nullptr || pairs.OfBackup(session->Id()) != nullptr);
  }
}

// Gives the controller whose presenter shows the key: the backup while it is in charge, otherwise
// the target itself. A controller-link key stays with its target, so it can tell of the main's
// link even while the main is down. The result refers to the caller's target or to the pair's own
// string, so it must not outlive either.
const std::string& PairDriver::Home(const std::string& target, const std::string& action) const {
  bridge.mutex.AssertHeld();
  if (pairs.Empty() || action == actions::kControllerLink) return target;
  const ControllerPair* pair = pairs.OfMain(target);
  if (pair == nullptr) return target;
  const ControllerSession* main = bridge.FindSession(pair->main);
  const ControllerSession* backup = bridge.FindSession(pair->backup);
  if (main == nullptr || backup == nullptr) return target;
  return ControllerPairs::InCharge(main->Up(), backup->Up()) == ControllerPairs::Charge::kBackup ? pair->backup
                                                                                                : target;
}

ControllerSession* PairDriver::BackupOf(const std::string& target) const {
  bridge.mutex.AssertHeld();
  if (pairs.Empty()) return nullptr;
  const ControllerPair* pair = pairs.OfMain(target);
  return pair != nullptr ? bridge.FindSession(pair->backup) : nullptr;
}

// Returns false when the target is no pair's main, which leaves the sending to the caller. True
// means only that the pair was handled: the results of the two sends are not looked at.
bool PairDriver::SendToPair(const std::string& target, const char* text) {
  bridge.mutex.AssertHeld();
  if (pairs.Empty()) return false;
  const ControllerPair* pair = pairs.OfMain(target);
  if (pair == nullptr) return false;
  for (const std::string* id : {&pair->main, &pair->backup}) {
    ControllerSession* session = bridge.FindSession(*id);
    if (session != nullptr) session->Send(text);
  }
  // The plan in use is compared between the sides, and matching plans by name takes the backup's
  // library, so it is asked for along with this query.
  if (std::string_view(text) == protocol::kQueryGetPrePlanUsingMark) AskBackup(*pair);
  return true;
}

// ---------------------------------------------------------------------------
// Where the keys are shown from, and their badges

void PairDriver::Settle() {
  // Runs in three passes: move each context whose home changed, clear the marks of contexts
  // outside a pair, then draw the badges of every pair. The badges come last because they are set
  // at the new homes.
  bridge.mutex.AssertHeld();
  std::set<std::string> takers;
  for (const auto& home : bridge.homes) {
    const std::string& context = home.first;
    const std::string action = bridge.contextActions[context];
    const std::string next = bridge.HomeOf(context, action);
    if (next == home.second) continue;
    // The picture the key wore over there goes with it.
    bridge.KeysAt(home.second).SetBadge(context, PairBadge::kNone);
    // The badge has to be cleared before this, while home.second still names the old controller.
    bridge.Rehome(context);
    // A set, so that a backup taking over many keys is asked to resync once and not once per key.
    if (pairs.OfBackup(next) != nullptr) takers.insert(next);
  }
  // A backup taking charge is asked for the states its keys show now (a
  // main coming back asks as every reconnection does).
  for (const std::string& id : takers) {
    ControllerSession* backup = bridge.FindSession(id);
    if (backup != nullptr && backup->Up()) backup->Resync();
  }
  // ShowBadges reaches only contexts whose target is a main. Without this pass, a key whose pair
  // was dissolved or whose target changed would keep its last badge or note.
  for (const auto& home : bridge.homes) {
    if (pairs.OfMain(bridge.TargetOf(home.first)) != nullptr) continue;
    bridge.KeysAt(home.second).SetBadge(home.first, PairBadge::kNone);
    bridge.KeysAt(home.second).SetLinkNote(home.first, std::string());
  }
  for (const ControllerPair& pair : pairs.All()) ShowBadges(pair);
}

void PairDriver::ShowBadges(const ControllerPair& pair) {
  bridge.mutex.AssertHeld();
  const ControllerSession* main = bridge.FindSession(pair.main);
  const ControllerSession* backup = bridge.FindSession(pair.backup);
  if (main == nullptr || backup == nullptr) return;
  const ControllerPairs::Charge charge = ControllerPairs::InCharge(main->Up(), backup->Up());
  // The sides are compared only while both can speak for themselves: the main in charge and the
  // backup's link up. Otherwise both sides stay empty, nothing differs, and the badge tells of the
  // link alone.
  const bool compared = charge == ControllerPairs::Charge::kMain && backup->Up();
  const PairFeedback::Side mainSide = compared ? SideOf(*main) : PairFeedback::Side();
  const PairFeedback::Side backupSide = compared ? SideOf(*backup) : PairFeedback::Side();
  const bool differ = compared && !PairFeedback::Differences(mainSide, backupSide).empty();
  if (!differ) {
    differSince.erase(pair.main);
  } else if (differSince.count(pair.main) == 0) {
    // Set only when no time is kept yet, so later reports of a lasting difference do not move its
    // start. It follows the raw comparison, whereas the badges below wait for the settled one.
    differSince[pair.main] = Clock::now();
  }
  const uint32_t shown = Settled(pair, compared ? PairFeedback::Differing(mainSide, backupSide) : 0);
  for (const auto& home : bridge.homes) {
    if (bridge.TargetOf(home.first) != pair.main) continue;
    auto found = bridge.contextActions.find(home.first);
    if (found == bridge.contextActions.end()) continue;
    const std::string& action = found->second;
    if (action == actions::kControllerLink) {
      // The link key stands for the whole pair, so any differing bit counts here; another key
      // looks only at the bit of the value its action shows.
      bridge.KeysAt(home.second).SetLinkNote(home.first, LinkNote(charge, backup->Up(), shown != 0));
      continue;
    }
    const bool keyDiffers = (shown & PairFeedback::Bit(PairFeedback::ShownBy(action))) != 0;
    bridge.KeysAt(home.second).SetBadge(home.first, PairFeedback::Badge(charge, backup->Up(), keyDiffers));
  }
}

// Passes the differing bits through the pair's settling state, which answers with the bits to show
// now and, if needed, the time after which to look again. One recheck per main is pending at most,
// however many reports come in meanwhile.
uint32_t PairDriver::Settled(const ControllerPair& pair, uint32_t differing) {
  bridge.mutex.AssertHeld();
  int64_t recheckInMs = -1;
  const uint32_t settled = settling[pair.main].Update(differing, clock.NowMs(), &recheckInMs);
  if (recheckInMs < 0 || rechecking.count(pair.main) != 0) return settled;
  auto again = [this, main = pair.main] {
    // The mark goes first, so that the ShowBadges below can schedule another recheck. The pair is
    // looked up again by its main's id because the configuration may have changed during the wait.
    rechecking.erase(main);
    const ControllerPair* still = pairs.OfMain(main);
    if (still != nullptr) ShowBadges(*still);
  };
  // Without the host's loop (it has stopped) there is no later: shown now.
  if (!clock.RunAfter(recheckInMs, again)) return differing;
  rechecking.insert(pair.main);
  return settled;
}

std::string PairDriver::LinkNote(ControllerPairs::Charge charge, bool backupUp, bool differ) {
  // The order matters: a backup in charge is told before anything else, and a difference is
  // mentioned only once the backup is known to be up.
  if (charge == ControllerPairs::Charge::kBackup) return LocalizedText("linkKeyBackupInCharge", "backup in charge");
  if (!backupUp) return LocalizedText("linkKeyBackupAway", "backup offline");
  return differ ? LocalizedText("linkKeyDiffers", "differs") : LocalizedText("linkKeyBackupUp", "backup ok");
}

PairFeedback::Side PairDriver::SideOf(const ControllerSession& session) const {
  bridge.mutex.AssertHeld();
  const ControllerSession::Reported& reported = session.Values();
  // Only what it reported on this connection: what it said before may no
  // longer be so.
  static const Kinds kNothing;
  auto kinds = fresh.find(session.Id());
  const Kinds& said = kinds != fresh.end() ? kinds->second : kNothing;
  auto saidAny = [&said](const char* a, const char* b) { return said.count(a) != 0 || said.count(b) != 0; };
  PairFeedback::Side side;
  // A play or output state not yet reported on this connection reads as -1, even when the session
  // still holds an older value. The values below use a known flag instead, which needs both the
  // session's own flag and a fresh report.
  side.playState = said.count(protocol::kKindGetGlobalState) != 0 ? reported.playState : -1;
  side.outputState = said.count(protocol::kKindGetAllMonitor) != 0 ? reported.outputState : -1;
  side.muteKnown = reported.muteKnown && said.count(protocol::kKindMute) != 0;
  side.muted = reported.muted;
  side.volumeKnown = reported.volumeKnown && said.count(protocol::kKindVolume) != 0;
  side.volume = reported.volume;
  side.blackScreenKnown =
      reported.blackScreenKnown && saidAny(protocol::kKindGetBlackScreen, protocol::kKindUpdateBlackScreen);
  side.blackScreen = reported.blackScreen;
  side.planKnown = reported.planKnown && said.count(protocol::kKindUpdatePrePlanUsingMark) != 0;
  side.planId = session.OutputtingPlanId();
  auto library = libraries.find(session.Id());
  // Points into the library held in libraries, so the side must not be kept beyond the current
  // call: a new report or a lost link can release it.
  if (library != libraries.end()) side.plans = &library->second->Plans();
  return side;
}

void PairDriver::AskBackup(const ControllerPair& pair) {
  bridge.mutex.AssertHeld();
  // The main's presenter asks the main for its library; the backup's own
  // is needed to find its plan of the same name.
  ControllerSession* backup = bridge.FindSession(pair.backup);
  // Nothing is asked while the backup's link is down or when its library is already held.
  // LinkChanged drops the library with the link and calls this again, so a reconnected backup gets
  // a new request.
  if (backup == nullptr || !backup->Up() || libraries.count(pair.backup) != 0) return;
  for (const auto& entry : bridge.contextActions) {
    const bool plays = entry.second == actions::kPlayPrePlan || entry.second == actions::kDialPrePlan;
    if (!plays || bridge.TargetOf(entry.first) != pair.main) continue;
    backup->Send(protocol::kQueryGetMediaLibs);
    // One library serves all keys of the pair, so the first key or dial that plays pre-plans
    // settles it.
    return;
  }
}

void PairDriver::Appeared(const std::string& context) {
  bridge.mutex.AssertHeld();
  if (pairs.Empty()) return;
  const ControllerPair* pair = pairs.OfMain(bridge.TargetOf(context));
  if (pair == nullptr) return;
  ShowBadges(*pair);
  // A picker plays the backup's own id for the same name: it needs the
  // backup's library as a pre-plan key does.
  auto action = bridge.contextActions.find(context);
  if (action != bridge.contextActions.end() && action->second == actions::kDialPrePlan) AskBackup(*pair);
}

void PairDriver::LinkChanged(const ControllerSession& session) {
  bridge.mutex.AssertHeld();
  if (pairs.Empty()) return;
  const ControllerPair* pair = pairs.OfMain(session.Id());
  if (pair == nullptr) pair = pairs.OfBackup(session.Id());
  if (pair == nullptr) return;
  // A new connection answers only what is asked on it.
  if (!session.Up()) libraries.erase(session.Id());
  // Cleared on every change, up or down, and before Settle, whose badge comparison would otherwise
  // count values from the earlier connection.
  fresh.erase(session.Id());
  Settle();
  AskBackup(*pair);
}

void PairDriver::LibraryReported(const ControllerSession& session, std::shared_ptr<const PrePlanLibrary> library) {
  bridge.mutex.AssertHeld();
  libraries[session.Id()] = std::move(library);
}

void PairDriver::Reported(const ControllerSession& session, std::string_view kind, const ControllerReport& /*report*/) {
  bridge.mutex.AssertHeld();
  Kinds& said = fresh[session.Id()];
  // Noted before ShowBadges, so that this very report already counts as fresh. The lookup comes
  // first to spare building a string for a kind that is already there.
  if (said.find(kind) == said.end()) said.emplace(kind);
  const ControllerPair* pair = pairs.OfMain(session.Id());
  if (pair == nullptr) pair = pairs.OfBackup(session.Id());
  if (pair != nullptr) ShowBadges(*pair);
}

// ---------------------------------------------------------------------------
// Key releases

bool PairDriver::EndsOf(const std::string& context, Ends* ends) const {
  // Fills ends with borrowed pointers, good only while the lock is held. After false some of them
  // may be set and others not, so the caller must not use them.
  bridge.mutex.AssertHeld();
  if (pairs.Empty()) return false;
  ends->pair = pairs.OfMain(bridge.TargetOf(context));
  if (ends->pair == nullptr) return false;
  ends->main = bridge.FindSession(ends->pair->main);
  ends->backup = bridge.FindSession(ends->pair->backup);
  return ends->main != nullptr && ends->backup != nullptr;
}

// Returns false when the key has no complete pair or the press yields no command and needs no
// state; the caller then handles the release. True means it is dealt with here: sent, put on hold
// for a state, or answered with an alert.
bool PairDriver::Release(const std::string& action, const std::string& context, const KeyRelease::Press& press,
                         bool mayWait, std::vector<std::string>* reached) {
  bridge.mutex.AssertHeld();
  Ends ends;
  if (!EndsOf(context, &ends)) return false;
  ControllerSession& main = *ends.main;
  ControllerSession& backup = *ends.backup;
  const KeySettings& settings = bridge.keySettings.Of(context);
  const ControllerPairs::Charge charge = ControllerPairs::InCharge(main.Up(), backup.Up());
  const KeyRelease::Needs needs = KeyRelease::StateNeeded(action, settings, press);
  const ControllerSession& inCharge = charge == ControllerPairs::Charge::kBackup ? backup : main;
  // The state is taken from the side in charge. If that side has not reported it yet, the press is
  // handed to WaitForState before any command is built, as a toggle worked out from an unknown
  // state could go the wrong way.
  if (needs != KeyRelease::Needs::kNothing && inCharge.Lacks(needs)) {
    *reached = bridge.WaitForState(action, context, press, needs, {inCharge.Id()}, mayWait);
    return true;
  }
  const std::string command =
      PairFeedback::PairCommand(action, settings, press, charge, main.ReleaseValues(), backup.ReleaseValues());
  // The needed state is there, yet no command comes of it: the user gets an alert, and the caller
  // does not try again on its own.
  if (command.empty() && needs != KeyRelease::Needs::kNothing) {
    bridge.ConnectionManager->ShowAlert(context);
    return true;
  }
  if (command.empty()) return false;
  const std::string planId = action == actions::kPlayPrePlan ? bridge.keySettings.Of(context).planIdentifier : "";
  if (!SendToBoth(*ends.pair, main, backup, action, command, planId, reached)) bridge.ConnectionManager->ShowAlert(context);
  return true;
}

// The return value tells whether a pair took the command, and sent whether at least one side got
// it; sent is left untouched on false. A context without a known action appears under its own name
// in the log.
bool PairDriver::DialCommand(const std::string& context, const std::string& text, const std::string& planId,
                             bool* sent) {
  bridge.mutex.AssertHeld();
  Ends ends;
  if (!EndsOf(context, &ends)) return false;
  auto action = bridge.contextActions.find(context);
  const std::string& name = action != bridge.contextActions.end() ? action->second : context;
  std::vector<std::string> reached;
  *sent = SendToBoth(*ends.pair, *ends.main, *ends.backup, name, text, planId, &reached, /*fromDial=*/true);
  return true;
}

bool PairDriver::SendToBoth(const ControllerPair& pair, ControllerSession& main, ControllerSession& backup,
                            const std::string& action, const std::string& command, const std::string& planId,
                            std::vector<std::string>* reached, bool fromDial) {
  bridge.mutex.AssertHeld();
  const bool mainSent = bridge.commandSend(main, command);
  // Worked out now and captured by value with the id, since the pair, the sessions and the
  // libraries may change before a delayed send runs.
  const std::string backupText = BackupCommand(pair, planId, command);
  // For a delayed send this is only the link's state at this moment. With a delay of 200 ms the
  // main gets the command now and the backup 200 ms later, and SendToBackup logs a failure then.
  // With no delay, or when no timer can be set, the line below replaces it with the real result.
  bool backupSent = backup.Up();
  auto later = [this, id = pair.backup, action, backupText] { SendToBackup(id, action, backupText); };
  if (pair.delayMs == 0 || !clock.RunAfter(pair.delayMs, later)) backupSent = bridge.commandSend(backup, backupText);
  if (mainSent) reached->push_back(pair.main);
  if (backupSent) reached->push_back(pair.backup);
  // A miss is logged only if the main got the command; when neither did, the false result tells
  // the caller. The check for fromDial must come first, because MissedJustNow also records the
  // time and would otherwise mute key presses.
  if (mainSent && !backupSent && !(fromDial && MissedJustNow(pair.backup, action))) Missed(pair.backup, action);
  return mainSent || backupSent;
}

bool PairDriver::MissedJustNow(const std::string& backupId, const std::string& action) {
  // A dial turned for a while sends a command every few dozen milliseconds.
  const int64_t now = clock.NowMs();
  auto [at, added] = dialMissLoggedAtMs.try_emplace(backupId + '\n' + action, now);
  if (!added && now - at->second < kDialMissLogMs) return true;
  // Moved only when a line is logged, not on muted misses. A dial turned without pause thus still
  // logs one miss per kDialMissLogMs, where moving it each time would silence the whole turn.
  at->second = now;
  return false;
}

// Gives the backup's version of the command. If the main's plan "a" is missing on the backup, but
// its one plan of the same name is "b", the backup is told to play "b". Without a plan id or a
// match by name the command stays the same; a library not yet received counts as empty.
std::string PairDriver::BackupCommand(const ControllerPair& pair, const std::string& planId,
                                      const std::string& command) {
  bridge.mutex.AssertHeld();
  if (planId.empty()) return command;
  static const std::vector<PrePlanEntry> kNone;
  auto mainPlans = libraries.find(pair.main);
  auto backupPlans = libraries.find(pair.backup);
  bool byName = false;
  const std::string backupId =
      PairFeedback::BackupPlanId(planId, mainPlans != libraries.end() ? mainPlans->second->Plans() : kNone,
                                 backupPlans != libraries.end() ? backupPlans->second->Plans() : kNone, &byName);
  if (!byName) return command;
  // The insert succeeds once per backup and plan, so repeated presses do not log the substitution
  // again.
  if (matchedByName.insert(pair.backup + '\n' + planId).second) {
    WriteLog(LogLevel::kInfo, kComponent,
             "backup \"" + pair.backup + "\" has no pre-plan \"" + planId + "\": it plays \"" + backupId +
                 "\", its one pre-plan of the same name");
  }
  return protocol::PlayPrePlanCommand(backupId);
}

void PairDriver::SendToBackup(const std::string& backupId, const std::string& action, const std::string& text) {
  bridge.mutex.AssertHeld();
  ControllerSession* backup = bridge.FindSession(backupId);
  // The session is looked up by id because it may have gone during the delay; that counts as a
  // miss too.
  if (backup == nullptr || !bridge.commandSend(*backup, text)) Missed(backupId, action);
}

void PairDriver::Missed(const std::string& backupId, const std::string& action) {
  bridge.mutex.AssertHeld();
  WriteLog(LogLevel::kWarn, kComponent,
           "backup \"" + backupId + "\" missed " + action + " at " + LogFile::IsoTime(Clock::now()) +
               ": its link is down, the main alone got it");
}

// ---------------------------------------------------------------------------
// Diagnostics

PairDriver::json PairDriver::Report() const {
  bridge.mutex.AssertHeld();
  json list = json::array();
  for (const ControllerPair& pair : pairs.All()) {
    const ControllerSession* main = bridge.FindSession(pair.main);
    const ControllerSession* backup = bridge.FindSession(pair.backup);
    if (main == nullptr || backup == nullptr) continue;
    const ControllerPairs::Charge charge = ControllerPairs::InCharge(main->Up(), backup->Up());
    json entry{{"main", pair.main}, {"backup", pair.backup}, {"delayMs", pair.delayMs}};
    entry["inCharge"] = ChargeName(charge);
    const bool compared = charge == ControllerPairs::Charge::kMain && backup->Up();
    // Compared afresh and without settling, so the report can list a difference that the badges do
    // not show yet. The start time below comes from the last ShowBadges and is empty when that
    // found none.
    entry["differences"] = compared ? PairFeedback::Differences(SideOf(*main), SideOf(*backup))
                                    : std::vector<std::string>();
    auto since = differSince.find(pair.main);
    entry["differSince"] = since != differSince.end() ? LogFile::IsoTime(since->second) : "";
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace zq
