/*
 * Keeps for each controller id whether its link is up, since when, how many attempts in a row have
 * failed and why the last one did, next to one bounded event list shared by all controllers.
 * Connected, AttemptFailed and Lost update that state, record an event unless it would only
 * repeat, and return how newsworthy the change is. ReasonMessage and Report turn the state into
 * JSON. Times come from the caller, and calls must follow the order of what happened, since Lost
 * measures a connection from the time Connected stored.
 */
#include "bridge/LinkDiagnostics.h"

#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/LogFile.h"

namespace zq {

namespace {

// A reason's number goes with it only where it means something.
std::string DetailText(const LinkFailure& failure) {
  const bool numbered = failure.reason == LinkReason::kRejected || failure.reason == LinkReason::kClosed ||
                        failure.reason == LinkReason::kEndsEveryConnection;
  // A detail of 0 means no number, so the reason's name then stands alone; with 403, a rejected
  // attempt reads as its name followed by "(403)".
  return numbered && failure.detail != 0 ? std::to_string(failure.detail) : std::string();
}

}  // namespace

std::string LinkDiagnostics::ReasonText(const LinkFailure& failure) {
  const std::string detail = DetailText(failure);
  const std::string name = LinkReasonName(failure.reason);
  return detail.empty() ? name : name + " (" + detail + ")";
}

LinkDiagnostics::News LinkDiagnostics::Connected(const std::string& id, Clock::time_point at) {
  ControllerState& state = states[id];
  state.up = true;
  state.sinceKnown = true;
  state.since = at;
  // Starting again from zero makes the next failed attempt news, even if it fails for the same
  // reason as before. The count of short connections stays, because only the end of this
  // connection shows whether it was short.
  state.attempts = 0;
  // Each event of a flapping controller would push every other one out.
  if (state.shortConnections >= kShortLimit) return News::kChatter;
  Record(id, "connected", LinkFailure(), at);
  return News::kNews;
}

LinkDiagnostics::News LinkDiagnostics::AttemptFailed(const std::string& id, const LinkFailure& failure,
                                                     Clock::time_point at) {
  ControllerState& state = states[id];
  // Read before the fields below are overwritten. The first failure after a connection, a loss or
  // the start counts as changed whatever lastFailure holds.
  const bool changed = state.attempts == 0 || state.lastFailure != failure;
  state.shortConnections = 0;
  // Down since the first failure after a success (or since the start).
  if (state.up || !state.sinceKnown) {
    // After Lost, or after an earlier failure, since is left alone, so it keeps the start of the
    // outage: lost at 10:00 and failed at 10:02 still reads 10:00.
    state.sinceKnown = true;
    state.since = at;
  }
  state.up = false;
  ++state.attempts;
  state.lastFailure = failure;
  // Updated for repeated failures too, so the reports show the latest attempt although no event is
  // recorded for it.
  state.failedAt = at;
  // Each attempt that fails like the one before is no new event: a
  // controller that stays away every 2 s would push every other out.
  if (!changed) return News::kChatter;
  Record(id, "failed", failure, at);
  return News::kNews;
}

LinkDiagnostics::News LinkDiagnostics::Lost(const std::string& id, const LinkFailure& failure, Clock::time_point at) {
  ControllerState& state = states[id];
  // Must be worked out before up and since are overwritten below. A loss without a connection
  // before it is not short and ends the run.
  const bool wasShort = state.up && at - state.since < kShortConnection;
  state.shortConnections = wasShort ? state.shortConnections + 1 : 0;
  state.up = false;
  state.sinceKnown = true;
  state.since = at;
  state.attempts = 0;
  state.lastFailure = failure;
  state.failedAt = at;
  // With a limit of 3, the third short connection in a row is still recorded and returned as
  // flapping; the fourth is chatter. Connected goes quiet from the third on, until a longer
  // connection or a failed attempt resets the count.
  if (state.shortConnections > kShortLimit) return News::kChatter;
  Record(id, "lost", failure, at);
  return state.shortConnections == kShortLimit ? News::kFlapping : News::kNews;
}

// Adds to the event list only; the controller's state is neither changed nor created.
void LinkDiagnostics::Alive(const std::string& id, Clock::time_point at) { Record(id, "alive", LinkFailure(), at); }

// Events already recorded for the controller stay in the list until newer ones push them out.
void LinkDiagnostics::Forget(const std::string& id) { states.erase(id); }

// Does not create an entry for an unknown id, unlike the lookups in the methods that update. The
// pointer must not be used after Forget of that id.
const LinkDiagnostics::ControllerState* LinkDiagnostics::Find(const std::string& id) const {
  auto found = states.find(id);
  return found == states.end() ? nullptr : &found->second;
}

void LinkDiagnostics::Record(const std::string& id, const char* event, const LinkFailure& failure,
                             Clock::time_point at) {
  events.push_back(Event{at, id, event, failure});
  while (events.size() > kMaxEvents) events.pop_front();
}

LinkDiagnostics::json LinkDiagnostics::FailureJson(const LinkFailure& failure, Clock::time_point at) {
  return json{{"reason", LinkReasonName(failure.reason)}, {"detail", DetailText(failure)}, {"at", LogFile::IsoTime(at)}};
}

LinkDiagnostics::json LinkDiagnostics::ReasonMessage(const std::string& id) const {
  const ControllerState* state = Find(id);
  // The up test is needed because Connected leaves lastFailure in place; without it a working link
  // would still give a reason. The nullptr becomes a JSON null.
  if (state == nullptr || state->up || state->lastFailure.reason == LinkReason::kNone) return nullptr;
  json reason = FailureJson(state->lastFailure, state->failedAt);
  reason["controller"] = id;
  return json{{"linkReason", reason}};
}

LinkDiagnostics::json LinkDiagnostics::Report(const std::vector<Row>& rows, const std::string& version,
                                              const std::string& logFile,
                                              const std::vector<std::string>& logLines) const {
  json controllers = json::array();
  for (const Row& row : rows) {
    // The rows decide what is listed: one without state still appears, as offline with an empty
    // since and 0 attempts, and a state without a row is left out.
    const ControllerState* state = Find(row.id);
    json entry{{"id", row.id}, {"name", row.name}, {"address", row.address}};
    entry["status"] = state != nullptr && state->up ? "connected" : "offline";
    entry["since"] = state != nullptr && state->sinceKnown ? LogFile::IsoTime(state->since) : "";
    entry["attempts"] = state != nullptr ? state->attempts : 0;
    // Does not look at up, so a connected controller still shows why it last failed.
    const bool failed = state != nullptr && state->lastFailure.reason != LinkReason::kNone;
    entry["lastFailure"] = failed ? FailureJson(state->lastFailure, state->failedAt) : json(nullptr);
    controllers.push_back(std::move(entry));
  }
  json recent = json::array();
  for (const Event& event : events) {
    recent.push_back(json{{"at", LogFile::IsoTime(event.at)},
                          {"controller", event.controller},
                          {"event", event.event},
                          {"reason", LinkReasonName(event.failure.reason)},
                          {"detail", DetailText(event.failure)}});
  }
  json diagnostics{{"version", version},   {"logFile", logFile}, {"controllers", std::move(controllers)},
                   {"events", std::move(recent)}, {"log", logLines}};
  return json{{"diagnostics", std::move(diagnostics)}};
}

std::string LinkDiagnostics::ReasonLabel(LinkReason reason) {
  struct Label {
    LinkReason reason;
    const char* key;
    const char* fallback;
  };
  static const Label kLabels[] = {
      {LinkReason::kRefused, "linkReasonRefused", "refused"},
      {LinkReason::kUnreachable, "linkReasonUnreachable", "no route"},
      {LinkReason::kTimeout, "linkReasonTimeout", "timeout"},
      {LinkReason::kRejected, "linkReasonRejected", "rejected"},
      {LinkReason::kClosed, "linkReasonClosed", "closed"},
      {LinkReason::kReset, "linkReasonReset", "reset"},
      {LinkReason::kSilent, "linkReasonSilent", "silent"},
      {LinkReason::kWake, "linkReasonWake", "no wake"},
      {LinkReason::kSwitched, "linkReasonSwitched", "switched"},
      {LinkReason::kEndsEveryConnection, "linkReasonEndsEvery", "ends every\nconnection"},
      {LinkReason::kTooLarge, "linkReasonTooLarge", "too large"},
  };
  for (const Label& label : kLabels) {
    if (label.reason == reason) return LocalizedText(label.key, label.fallback);
  }
  // A reason without a row in the table, such as kNone, has no label.
  return std::string();
}

}  // namespace zq
