#pragma once
// LinkDiagnostics keeps what an integrator needs to see why links failed:
// per controller its status, since when, the failed attempts since the last
// success and the last failure with its reason and time; and the latest
// link events of all controllers. It builds the settings page's messages
// from them: the reason beside the link status, and the Diagnostics
// section's report.
//
// Threads: owned by the bridge; every call is made with the plugin's lock
// (the bridge's mutex) held, by a session's link callbacks or by a host
// event's handler, so it has no lock of its own.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/LinkFailure.h"

namespace zq {

class LinkDiagnostics {
 public:
  using Clock = std::chrono::system_clock;
  using json = nlohmann::json;

  static constexpr std::size_t kMaxEvents = 20;

  // The link key's short, localized word for why the link is down
  // ("refused", …); empty for none.
  static std::string ReasonLabel(LinkReason reason);

  struct ControllerState {
    bool up = false;
    bool sinceKnown = false;
    Clock::time_point since;
    int attempts = 0;  // failed attempts since the last success
    LinkFailure lastFailure;
    Clock::time_point failedAt;
    int shortConnections = 0;  // in a row
  };

  // One controller as the settings page lists it.
  struct Row {
    std::string id;
    std::string name;
    std::string address;
  };

  // A connection that ends within kShortConnection of opening is short;
  // after kShortLimit short ones in a row the controller is flapping (it
  // closes every connection at once, as one that refuses the log-in does),
  // and its connections and losses are chatter until one lasts.
  static constexpr std::chrono::seconds kShortConnection{2};
  static constexpr int kShortLimit = 3;

  // How a link event goes to the log.
  enum class News {
    kNews,      // at INFO
    kChatter,   // at DEBUG: the same as before
    kFlapping,  // at INFO, with a line that what follows is chatter
  };

  // Link events. A failed attempt is news when its reason differs from the
  // previous failed attempt's; a connection or a loss while flapping is not.
  News Connected(const std::string& id, Clock::time_point at);
  News AttemptFailed(const std::string& id, const LinkFailure& failure, Clock::time_point at);
  News Lost(const std::string& id, const LinkFailure& failure, Clock::time_point at);
  void Alive(const std::string& id, Clock::time_point at);
  // A controller removed from the list: its state goes, its events stay.
  void Forget(const std::string& id);

  // Null when nothing is known of the controller.
  const ControllerState* Find(const std::string& id) const;

  // {"linkReason": {controller, reason, detail, at}} while the controller is
  // down with a known failure; null otherwise.
  json ReasonMessage(const std::string& id) const;
  // {"diagnostics": {...}}: rows in the list's order, the events oldest first.
  json Report(const std::vector<Row>& rows, const std::string& version, const std::string& logFile,
              const std::vector<std::string>& logLines) const;

  // "refused", "rejected (403)", "closed (1001)".
  static std::string ReasonText(const LinkFailure& failure);

 private:
  struct Event {
    Clock::time_point at;
    std::string controller;
    const char* event;
    LinkFailure failure;
  };
  void Record(const std::string& id, const char* event, const LinkFailure& failure, Clock::time_point at);
  static json FailureJson(const LinkFailure& failure, Clock::time_point at);

  std::map<std::string, ControllerState> states;
  std::deque<Event> events;
};

}  // namespace zq
