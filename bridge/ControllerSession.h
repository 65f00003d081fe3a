#pragma once
// ControllerSession: everything about one Zentriq controller. It owns the
// controller's link (connect, authenticate, retry, checks), where it
// connects (its ControllerEndpoint), the values the controller last reported
// (play state, volume, mute, black screen, outputs, the plan being output)
// with the link's status, the keys and dials that drive this controller (its
// own KeyPresenter and DialPresenter), and the re-sync of those keys after a
// reconnection or a wake check. The bridge makes one per configured
// controller; the default controller's ("default") is made at start and
// lives as long as the plugin, the others come and go with the list.
//
// Threads: Start and Stop run without the plugin's lock (Start of the
// default session on the main thread, Stop also on a thread of the bridge
// that retires a removed session). The bridge calls the rest on the host
// event thread with the plugin's lock (bridge.mutex) held. The link's worker
// calls the session's callbacks (OnLinkStatus, OnLinkLost, OnLinkAlive,
// OnControllerMessage), which take that same lock, with a host batch handed
// over before it is released, before they touch anything (a media library
// is read, logged and sent to its pages before that, on the worker without
// the lock, from nothing the lock guards but the pages it looks up under a
// short hold of the lock; the lock is then taken to hand over the plans,
// report after report in the order they came); the first status
// report of the default session runs on the main thread inside Start, before
// the worker exists. A retired session's callbacks and dial timers do
// nothing. The fields below are guarded by the plugin's lock; the link has
// locks of its own, taken after it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/LogFile.h"
#include "bridge/ControllerBridge.h"
#include "bridge/ControllerEndpoint.h"
#include "bridge/ControllerLinkOptions.h"
#include "bridge/ControllerRoster.h"
#include "bridge/DialPresenter.h"
#include "bridge/KeyPresenter.h"
#include "bridge/KeyRelease.h"
#include "bridge/PrePlanLibrary.h"
#include "controller/ControllerLink.h"
#include "controller/ControllerReport.h"
#include "platform/Mutex.h"

namespace zq {

class ESDConnectionManager;

class ControllerSession {
 public:
  using json = nlohmann::json;

  // What the controller reported last; -1 / false until it has.
  struct Reported {
    int32_t playState = -1;
    int32_t outputState = -1;
    bool muteKnown = false;
    bool muted = false;
    bool volumeKnown = false;
    int32_t volume = 100;
    bool planKnown = false;  // the plan being output (OutputtingPlanId) is reported
    bool blackScreenKnown = false;
    bool blackScreen = false;
    bool blackScreenSwitching = false;
  };

  ControllerSession(ControllerBridge& bridge, ESDConnectionManager& manager, const ControllerLinkOptions& options,
                    std::string id);
  ~ControllerSession();  // stops the link
  ControllerSession(const ControllerSession&) = delete;
  ControllerSession& operator=(const ControllerSession&) = delete;

  // firstAttemptHere: the first attempt runs on the calling thread (the
  // plugin's start), else the worker makes it at once. worker: the one that
  // runs every controller link of the plugin.
  void Start(LinkWorker* worker, bool firstAttemptHere = true);
  // Stops the link's worker and waits for it.
  void Stop();

  // Link callbacks (the worker; the first status may come from Start).
  void OnLinkStatus(int32_t status);
  void OnLinkLost();
  // A wake check found the connection alive: the keys ask again.
  void OnLinkAlive();
  void OnControllerMessage(const uint8_t* payload, int32_t length, int32_t opcode);

  // Called by the bridge with the plugin's lock held (each asserts it: the
  // analysis cannot see that the bridge's lock is this session's).
  void Send(const char* text);
  // True when the text went out on the open link.
  bool SendCommand(const char* text);
  // The settings page of a key learns the link's status; a pre-plan key's
  // page also asks for the media library.
  void LinkStatusStep(const std::string& action, const std::string& context);
  // sendToPlugin: a settings page that saved the controller values asks for
  // the link status.
  void LinkStatusRequest(const std::string& action, const std::string& context, const json& payload);
  void GlobalSettings(const json& payload);
  // An entry of the controller list: its name, and its connection values
  // (the link reconnects only when they changed).
  void UseEntry(const ControllerEntry& entry);
  // The name operators read; named: the settings gave it (the link key then
  // shows it instead of the address).
  void SetName(const std::string& name, bool named);
  void WakeCheck();
  // Asks the controller for every kind of state its keys show (a backup
  // taking charge of a pair's keys).
  void Resync();
  // From now on the callbacks and the dial timers do nothing.
  void Retire();

  int32_t LinkStatus() const;
  bool Up() const;
  const Reported& Values() const;
  // The pre-plan being output ("": none, or not reported yet).
  const std::string& OutputtingPlanId() const;
  // The controller is a pair's main or backup: its link changes and reports
  // also go to the bridge's PairDriver.
  void SetPaired(bool isPaired);
  // What a release of one of this controller's keys turns from: only what
  // the controller reported on its current connection.
  KeyRelease::Values ReleaseValues() const;
  // The controller is up and has not reported that state on this connection.
  bool Lacks(KeyRelease::Needs needs) const;
  const std::string& Id() const { return id; }
  bool IsDefault() const { return std::string_view(id) == ControllerRoster::kDefaultId; }
  const std::string& Name() const;
  // "host:port" in use.
  std::string Address() const;
  KeyPresenter& Keys();
  DialPresenter& Dials();

  // Called on the worker once a media library has been read and made ready,
  // before its lines and its text go out (the plugin's lock is not held
  // then); null: none. The function must outlive the reports.
  void SetLibraryReadySeamForTest(const std::function<void()>* seam) { libraryReadySeamForTest.store(seam); }

  // Any thread.
  json GlobalSettingsRequest(const std::string& pluginUUID);
  ControllerLink& Link() { return link; }
  // Main thread and host event thread only.
  const ControllerEndpoint& Endpoint() const { return endpoint; }
  const ControllerLink& Link() const { return link; }

 private:
  // The dials' clock for this session: the bridge's clock, with tasks that
  // do nothing once the session is retired (checked under the plugin's
  // lock, which the bridge's clock takes before it runs a task).
  class SessionClock : public DialClock {
   public:
    SessionClock(DialClock& base, std::weak_ptr<void> alive) : base(base), alive(std::move(alive)) {}
    int64_t NowMs() override { return base.NowMs(); }
    bool RunAfter(int64_t delayMs, std::function<void()> task) override;

   private:
    DialClock& base;
    std::weak_ptr<void> alive;
  };

  json LinkStatusMessage() const REQUIRES(bridge.mutex);
  // The diagnostics and the log learn of a link report; a failed attempt
  // gives the link key its reason.
  void NoteLinkReport(int32_t status) REQUIRES(bridge.mutex);
  // The reason beside the link status, while the link is down.
  void SendLinkReason(const std::string& action, const std::string& context) REQUIRES(bridge.mutex);
  // "link[<id>]", the log file's component for this controller.
  std::string LogComponent() const;
  static LogLevel LevelOf(LinkDiagnostics::News news);
  // "host:port" of the link's URL; any thread.
  std::string LinkAddress() const;
  void ResyncKeys() REQUIRES(bridge.mutex);
  // A new connection, or none: what the last one said decides no press.
  void NewConnection() REQUIRES(bridge.mutex);
  // library: the media library of a "ZentriqMsg_GetMediaLibs" report, made
  // ready on the worker (null for any other report); what it replaces is
  // left in it, to be freed without the lock.
  void HandleControllerReport(const ControllerReport& report, MediaLibraryAnswer* library) REQUIRES(bridge.mutex);
  // A media library's log lines and its text for the pages (taken from
  // it), on the worker without the plugin's lock (which it takes only to
  // find the pages). False when the session is retired.
  bool ForwardMediaLibrary(MediaLibraryAnswer& library) EXCLUDES(bridge.mutex);
  // The settings pages that get this controller's media library, in context
  // order.
  std::vector<std::string> MediaLibraryPages() const REQUIRES(bridge.mutex);
  void SetStateForAction(const char* action, int32_t state) REQUIRES(bridge.mutex);
  bool OwnsLastPage() const REQUIRES(bridge.mutex);
  void Log(const std::string& line) const;
  // A command of a dial shown from this session: to both controllers when
  // the dial's target is a pair's main, else on this link. Dial gestures and
  // their timers come with the plugin's lock held.
  bool SendDialCommand(const std::string& context, const std::string& text, const std::string& planId)
      REQUIRES(bridge.mutex);

  ControllerBridge& bridge;
  ESDConnectionManager& manager;
  const std::string id;
  ControllerLink link;
  // Main thread and host event thread only, like the global settings.
  ControllerEndpoint endpoint;
  // Reset (under the plugin's lock) when the session is retired.
  std::shared_ptr<void> aliveToken;
  SessionClock dialClock;
  std::unique_ptr<KeyPresenter> keyPresenter PT_GUARDED_BY(bridge.mutex);
  std::unique_ptr<DialPresenter> dialPresenter PT_GUARDED_BY(bridge.mutex);

  std::string name GUARDED_BY(bridge.mutex);
  Reported reported GUARDED_BY(bridge.mutex);
  // Which of the values a press turns from the controller reported on its
  // current connection: cleared whenever the link goes up or down.
  struct SaidHere {
    bool mute = false;
    bool volume = false;
    bool blackScreen = false;
  } saidHere GUARDED_BY(bridge.mutex);
  std::string outputtingPlanId GUARDED_BY(bridge.mutex);
  // The plans its keys, pickers and pair show: kept here so that the
  // library a new one replaces goes back to the worker, freed without the lock.
  std::shared_ptr<const PrePlanLibrary> libraryShown GUARDED_BY(bridge.mutex);
  int32_t linkStatus GUARDED_BY(bridge.mutex) = -1;
  bool up GUARDED_BY(bridge.mutex) = false;
  bool retired GUARDED_BY(bridge.mutex) = false;
  bool paired GUARDED_BY(bridge.mutex) = false;
  // How many link reports (OnLinkStatus calls) there have been: tells
  // whether linkStatus already belongs to the connection values in use.
  uint64_t linkReports GUARDED_BY(bridge.mutex) = 0;
  std::atomic<const std::function<void()>*> libraryReadySeamForTest{nullptr};
};

}  // namespace zq
