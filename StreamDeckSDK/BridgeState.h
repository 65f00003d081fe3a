#pragma once
// BridgeState: the caches through which the host side (OnMessage) and the
// controller side (OnControllerMessage, OnLinkStatus) of the plugin meet.
// Owned by value by the ESDConnectionManager and never destroyed while the
// process runs.
//
// Lock order: `mutex` comes first. It may be held while the controller link's
// linkMutex is taken (inside ControllerLink::Send) and while the host handle
// lock is taken (inside a host send); neither of those is ever held while
// `mutex` is taken, so the two threads cannot wait on each other in a cycle.

#include <cstdint>
#include <map>
#include <string>

#include "platform/Mutex.h"

namespace zq {

struct BridgeState {
  Mutex mutex;

  // Entries are never removed; only OnMessage adds them. Other readers look
  // entries up without inserting and treat a missing one as empty / 0.
  std::map<std::string, std::string> contextActions GUARDED_BY(mutex);
  std::map<std::string, std::string> planIdentifiers GUARDED_BY(mutex);
  std::map<std::string, int32_t> volumeDirections GUARDED_BY(mutex);
  std::map<std::string, int32_t> turnPageSelections GUARDED_BY(mutex);

  int32_t volume GUARDED_BY(mutex) = 100;
  std::string outputtingPlanId GUARDED_BY(mutex);
  bool muted GUARDED_BY(mutex) = false;
  bool blackScreen GUARDED_BY(mutex) = false;
  bool blackScreenSwitching GUARDED_BY(mutex) = false;
  int32_t linkStatus GUARDED_BY(mutex) = -1;
  std::string lastAction GUARDED_BY(mutex);
  std::string lastContext GUARDED_BY(mutex);
  // How many link reports (OnLinkStatus calls) there have been: tells
  // whether linkStatus already belongs to the connection values in use.
  uint64_t linkReports GUARDED_BY(mutex) = 0;
};

}  // namespace zq
