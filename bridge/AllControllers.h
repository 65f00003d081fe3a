#pragma once
// AllControllers answers for the keys whose "controller" is "*": whether any
// controller is up, what such a key shows after a report (on only while every
// connected controller reports on), and the values its press turns from. It
// reads the bridge's sessions and keeps the state each such key was last
// sent, so that a link change that changes nothing sends nothing.
//
// Owned by the bridge; every call comes with the plugin's lock held (the host
// event thread, or a session's link callback), which also guards the
// sessions it reads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/KeyRelease.h"

namespace zq {

class ControllerSession;

class AllControllers {
 public:
  using Sessions = std::vector<std::unique_ptr<ControllerSession>>;

  explicit AllControllers(const Sessions& sessions) : sessions(sessions) {}

  // The actions whose keys may drive every controller at once.
  static bool Accepts(const std::string& action);

  bool AnyUp() const;
  // What a press of a key for all turns from: muted while every connected
  // controller is, black while every one is; unknown until every connected
  // one has said it on its connection.
  KeyRelease::Values Values() const;
  // The connected controllers that have not said that state on their
  // connection.
  std::vector<std::string> Lacking(KeyRelease::Needs needs) const;
  // The state a key for all of this action shows after a report of this
  // kind; -1 when the kind is not the key's.
  int32_t State(const std::string& kind, const std::string& action) const;
  // Records that the key is to show state; false when onlyChanges and it
  // shows that state already.
  bool Record(const std::string& context, int32_t state, bool onlyChanges);

 private:
  // True when at least one controller is up and every one that is up passes.
  bool AllUp(const std::function<bool(const ControllerSession&)>& on) const;
  bool AllMuted() const;
  bool AllBlack() const;

  const Sessions& sessions;
  std::map<std::string, int32_t> shown;
};

}  // namespace zq
