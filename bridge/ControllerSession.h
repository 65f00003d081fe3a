#pragma once
// ControllerSession: everything about one Zentriq controller. It owns the
// controller's link (connect, authenticate, retry, checks), where it
// connects (its ControllerEndpoint: built-in values, the settings file, the
// global settings), the values the controller last reported (volume, mute,
// black screen, the plan being output) with the link's status, and the
// re-sync of the keys after a reconnection or a wake check. It tells the
// bridge's keys and dials what the controller reported.
//
// Threads: Start and Stop run on the main thread. The bridge calls the rest
// on the host event thread with the plugin's lock (bridge.mutex) held. The
// link's worker calls the session's callbacks (OnLinkStatus, OnLinkLost,
// OnLinkAlive, OnControllerMessage), which take that same lock, with a host
// batch handed over before it is released, before they touch anything; the
// first status report runs on the main thread inside Start, before the
// worker exists. The fields below are guarded by the plugin's lock; the link
// has locks of its own, taken after it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/ControllerBridge.h"
#include "bridge/ControllerEndpoint.h"
#include "bridge/ControllerLinkOptions.h"
#include "controller/ControllerLink.h"
#include "platform/Mutex.h"

namespace zq {

class ESDConnectionManager;


class ControllerSession {
 public:
  using json = nlohmann::json;

  ControllerSession(ControllerBridge& bridge, ESDConnectionManager& manager, const ControllerLinkOptions& options);
  ~ControllerSession();  // stops the link
  ControllerSession(const ControllerSession&) = delete;
  ControllerSession& operator=(const ControllerSession&) = delete;

  // The first attempt, here on the calling thread, then the link's worker.
  void Start();
  // Stops the link's worker and waits for it.
  void Stop();

  // Link callbacks (the worker; the first status comes from Start).
  void OnLinkStatus(int32_t status);
  void OnLinkLost();
  // A wake check found the connection alive: the keys ask again.
  void OnLinkAlive();
  void OnControllerMessage(const uint8_t* payload, int32_t length, int32_t opcode);

  // Called by the bridge with the plugin's lock held (each asserts it: the
  // analysis cannot see that the bridge's lock is this session's).
  void Send(const char* text);
  // The settings page of a key learns the link's status; a pre-plan key's
  // page also asks for the media library.
  void LinkStatusStep(const std::string& action, const std::string& context);
  // sendToPlugin: a settings page that saved the controller values asks for
  // the link status.
  void LinkStatusRequest(const std::string& action, const std::string& context, const json& payload);
  void GlobalSettings(const json& payload);
  void WakeCheck();

  int32_t LinkStatus() const;

  // Any thread.
  json GlobalSettingsRequest(const std::string& pluginUUID);
  ControllerLink& Link() { return link; }
  const ControllerLink& Link() const { return link; }

 private:
  json LinkStatusMessage() const REQUIRES(bridge.mutex);
  void ResyncKeys() REQUIRES(bridge.mutex);
  void HandleControllerReport(const json& message) REQUIRES(bridge.mutex);
  void HandleMediaLibs(const json& message) REQUIRES(bridge.mutex);
  void SetStateForAction(const char* action, int32_t state) REQUIRES(bridge.mutex);

  ControllerBridge& bridge;
  ESDConnectionManager& manager;
  ControllerLink link;
  // Main thread and host event thread only, like the global settings.
  ControllerEndpoint endpoint;

  int32_t volume GUARDED_BY(bridge.mutex) = 100;
  std::string outputtingPlanId GUARDED_BY(bridge.mutex);
  bool muted GUARDED_BY(bridge.mutex) = false;
  bool blackScreen GUARDED_BY(bridge.mutex) = false;
  bool blackScreenSwitching GUARDED_BY(bridge.mutex) = false;
  int32_t linkStatus GUARDED_BY(bridge.mutex) = -1;
  // How many link reports (OnLinkStatus calls) there have been: tells
  // whether linkStatus already belongs to the connection values in use.
  uint64_t linkReports GUARDED_BY(bridge.mutex) = 0;
};

}  // namespace zq
