/*
 * Parks key presses until the controllers they name have answered, then hands them back through
 * the decide hook or gives them up with an alert. Wait starts the timer and sends the queries;
 * Reported, LinkChanged and Expire are the ways a wait ends. Each of them takes the wait out of
 * the list before calling decide or alert, so it ends only once.
 */
#include "bridge/PressWaits.h"

#include <algorithm>

namespace zq {

bool PressWaits::Wait(const std::string& action, const std::string& context, const KeyRelease::Press& press,
                      KeyRelease::Needs needs, const std::vector<std::string>& controllers) {
  const uint64_t id = nextId;
  // The timer comes first, so a refusal leaves nothing behind: no query sent, no wait stored.
  if (!clock.RunAfter(KeyRelease::kStateWaitMs, [this, id] { Expire(id); })) return false;
  ++nextId;
  const std::string query = KeyRelease::QueryFor(needs);
  for (const std::string& controller : controllers) {
    if (asked.emplace(controller, query).second) hooks.ask(controller, query.c_str());
  }
  waits.push_back(Waiting{id, action, context, press, needs, {controllers.begin(), controllers.end()}});
  return true;
}

void PressWaits::Reported(const std::string& controller, std::string_view kind) {
  if (waits.empty()) return;
  std::vector<Waiting> ready;
  for (auto it = waits.begin(); it != waits.end();) {
    // The order of the two tests matters: a controller is struck off only by a report of the kind
    // this wait needs. Waiting on A and B, a matching report from A leaves B, and B's then makes
    // the press ready.
    if (!KeyRelease::Answers(it->needs, kind) || it->controllers.erase(controller) == 0) {
      ++it;
      continue;
    }
    asked.erase({controller, KeyRelease::QueryFor(it->needs)});
    if (!it->controllers.empty()) {
      ++it;
      continue;
    }
    ready.push_back(std::move(*it));
    it = waits.erase(it);
  }
  // Taken out first: a decision may send, and sending may report.
  for (const Waiting& waiting : ready) hooks.decide(waiting.action, waiting.context, waiting.press);
}

void PressWaits::LinkChanged(const std::string& controller) {
  // Queries sent on the old connection are forgotten, so a later press asks again.
  for (auto it = asked.begin(); it != asked.end();) it = it->first == controller ? asked.erase(it) : std::next(it);
  std::vector<Waiting> lost;
  for (auto it = waits.begin(); it != waits.end();) {
    if (it->controllers.count(controller) == 0) {
      ++it;
      continue;
    }
    // One changed link ends the whole wait, even if other controllers have already answered.
    lost.push_back(std::move(*it));
    it = waits.erase(it);
  }
  for (const Waiting& waiting : lost) GiveUp(waiting, "the link to \"" + controller + "\" changed before it answered");
}

void PressWaits::Expire(uint64_t id) {
  auto it = std::find_if(waits.begin(), waits.end(), [id](const Waiting& waiting) { return waiting.id == id; });
  if (it == waits.end()) return;  // decided, or given up already
  // Taken out of the list before the search below, which would otherwise count this wait among the
  // others.
  Waiting waiting = std::move(*it);
  waits.erase(it);
  // A query that others still wait on stays asked: it is sent once.
  for (const std::string& controller : waiting.controllers) {
    const bool others = std::any_of(waits.begin(), waits.end(), [&](const Waiting& other) {
      return other.needs == waiting.needs && other.controllers.count(controller) != 0;
    });
    if (!others) asked.erase({controller, KeyRelease::QueryFor(waiting.needs)});
  }
  GiveUp(waiting, "no answer within " + std::to_string(KeyRelease::kStateWaitMs) + " ms");
}

void PressWaits::GiveUp(const Waiting& waiting, const std::string& why) {
  hooks.alert(waiting.context);
  if (hooks.log) hooks.log(waiting.action + ": the state to decide the press on was asked for, " + why + ", not sent");
}

}  // namespace zq
