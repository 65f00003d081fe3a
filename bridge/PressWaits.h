#pragma once
// PressWaits holds the key presses that cannot be decided yet: a toggle or a
// step whose state the controller has not reported on its current connection
// (never, or only before it reconnected). Such a press asks for the state
// (one query per controller and state, however many presses wait on it) and
// waits at most KeyRelease::kStateWaitMs for the answers of the controllers
// it names; the last answer decides it, once, through the owner's `decide`.
// A wait that times out, or whose controller's link goes up or down first,
// ends with the key's alert and nothing sent: a press is never replayed on a
// new connection, and never sent after its alert.
//
// Owned by the bridge. Every call comes with the plugin's lock held: from the
// host event thread (a release), a session's link callback (a report, a link
// change) or a task of the clock, which takes the same lock.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/DialClock.h"
#include "bridge/KeyRelease.h"

namespace zq {

class PressWaits {
 public:
  struct Hooks {
    // Sends a query to one controller.
    std::function<void(const std::string& controller, const char* query)> ask;
    // Decides the press again, now that its state is known (it never waits
    // twice).
    std::function<void(const std::string& action, const std::string& context, const KeyRelease::Press& press)> decide;
    std::function<void(const std::string& context)> alert;
    std::function<void(const std::string& line)> log;
  };

  PressWaits(Hooks hooks, DialClock& clock) : hooks(std::move(hooks)), clock(clock) {}

  // The press waits for controllers' answers about needs; false when it
  // cannot wait (no loop to time it out on), and the caller gives up on it.
  bool Wait(const std::string& action, const std::string& context, const KeyRelease::Press& press,
            KeyRelease::Needs needs, const std::vector<std::string>& controllers);
  // A controller reported a kind of state (after its keys took the report).
  void Reported(const std::string& controller, std::string_view kind);
  // A controller's link went up or down: its answers would come on another
  // connection.
  void LinkChanged(const std::string& controller);
  bool Empty() const { return waits.empty(); }

 private:
  struct Waiting {
    uint64_t id = 0;
    std::string action;
    std::string context;
    KeyRelease::Press press;
    KeyRelease::Needs needs = KeyRelease::Needs::kNothing;
    std::set<std::string> controllers;  // those still to answer
  };

  void Expire(uint64_t id);
  void GiveUp(const Waiting& waiting, const std::string& why);

  Hooks hooks;
  DialClock& clock;
  // In the order pressed: answers decide them in that order.
  std::vector<Waiting> waits;
  // Queries sent and not answered yet, as (controller, query).
  std::set<std::pair<std::string, std::string>> asked;
  uint64_t nextId = 1;
};

}  // namespace zq
