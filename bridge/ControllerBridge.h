#pragma once
// ControllerBridge joins the Stream Deck keys and dials to the Zentriq
// controllers. It is the plugin object's base (the concrete plugin derives
// from it): the framework hands it every host event, and it keeps what is
// plugin-wide:
//   - the controllers: one ControllerSession per configured controller, the
//     default one ("default", configured under the global "controller") first,
//     then those of the global "controllers" list in its order;
//   - which action each key belongs to, the controller it drives (its
//     "controller" setting: an id, "*" for all, missing for the default), and
//     each key's own settings (KeySettings);
//   - where each visible key and dial is shown from: its controller's
//     presenters, the presenter of the keys for all controllers, or the one
//     of keys whose controller is not configured (always offline);
//   - the key of the latest host event, whose settings page gets the link
//     reports.
// What a released key sends is KeyRelease's to decide, what the keys for all
// controllers show is AllControllers', what the settings pages learn is
// SettingsPages' to send, and what the keys of a main-and-backup pair send
// and show is PairDriver's; what a key asks when it appears is KeyQueries',
// and whether a press acts at all (the show lock, a key's guard) is KeyGate's.
//
// Threads and locks: the framework calls the handlers on the host event
// thread with the plugin's lock (`mutex`) held; the sessions' link workers
// and the dials' timer take the same lock before they decide anything, and
// hand their host messages over before they let go (the lock order is written
// at ESDBasePlugin::mutex). The dials' timer runs its tasks through the
// connection manager (RunLocked), behind the host events read before it
// fired. A removed controller's session is stopped and
// destroyed on a thread of its own (RetiredSessions).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "StreamDeckSDK/ESDPlugin.h"
#include "bridge/ControllerLinkOptions.h"
#include "bridge/AllControllers.h"
#include "bridge/ControllerRoster.h"
#include "bridge/DialPresenter.h"
#include "bridge/HostLoopClock.h"
#include "bridge/KeyGate.h"
#include "bridge/KeyPresenter.h"
#include "bridge/KeyQueries.h"
#include "bridge/KeyRelease.h"
#include "bridge/KeySettings.h"
#include "bridge/LinkDiagnostics.h"
#include "bridge/PairDriver.h"
#include "bridge/PressWaits.h"
#include "bridge/RetiredSessions.h"
#include "controller/LinkWorker.h"

namespace zq {

class ControllerSession;
class SettingsPages;

class ControllerBridge : public ESDPlugin {
 public:
  // Hands a released key's command to a controller; true when it went out
  // on the open link, false when it was dropped because the link is down.
  using CommandSend = std::function<bool(ControllerSession& session, const std::string& text)>;

  explicit ControllerBridge(ControllerLinkOptions linkOptions = DefaultControllerLinkOptions());
  ~ControllerBridge() override;

  // ESDBasePlugin
  void WillHandleHostEvent(const HostEvent& hostEvent) override;
  void DidHandleHostEvent(const HostEvent& hostEvent) override;
  void Attached() override;
  void DidConnectToHost(const std::string& pluginUUID) override;
  void StopThreads() override;
  // ESDPlugin: the ten controller keys have no action objects.
  void KeyUpWithoutAction(const std::string& action, const std::string& context, const json& payload,
                          const std::string& device) override;

  // Where key-release commands go; by default the session's open link.
  void SetCommandSend(CommandSend send) EXCLUDES(mutex);

  // The default controller's session (made by Attached; null before).
  ControllerSession* Session() NO_THREAD_SAFETY_ANALYSIS {
    return sessions.empty() ? nullptr : sessions.front().get();
  }
  // The session of a configured controller (null when there is none).
  ControllerSession* SessionForTest(const std::string& id) EXCLUDES(mutex);

  // A copy of what the bridge recorded, taken under its lock (for tests).
  struct Snapshot {
    std::map<std::string, std::string> contextActions;
    std::map<std::string, int32_t> volumeDirections;
    std::map<std::string, int32_t> turnPageSelections;
    std::string lastAction;
    std::string lastContext;
    int32_t linkStatus = -1;
    std::vector<std::string> controllerIds;  // in list order, the default first
  };
  Snapshot SnapshotForTest() EXCLUDES(mutex);

 private:
  friend class ControllerSession;
  friend class SettingsPages;
  friend class PairDriver;
  friend class KeyQueries;
  friend class KeyGate;

  // Where a visible key or dial is shown from: a session's id, kAllHome or
  // kNowhere (its controller is not configured).
  static constexpr const char kAllHome[] = "*";
  static constexpr const char kNowhere[] = "?";

  // A multi-action step's key event carries the step's settings: they are its
  // settings from now on, as if they had come with didReceiveSettings.
  void StepSettings(const HostEvent& hostEvent) REQUIRES(mutex);
  void SetState(int32_t state, const std::string& context);
  void SendToPropertyInspector(const std::string& action, const std::string& context, const json& payload);
  void SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                   const std::string& payloadText);
  void RunDialTask(const std::function<void()>& task) EXCLUDES(mutex);
  PressWaits::Hooks PressWaitHooks();

  // Presenters, made with the localized texts.
  std::unique_ptr<KeyPresenter> MakeKeyPresenter(const KeyPresenter::Outputs& outputs);
  std::unique_ptr<DialPresenter> MakeDialPresenter(const KeyPresenter::Outputs& outputs, DialClock& clock);

  // Targets and homes. SetTarget: true when the key drives another
  // controller now.
  bool SetTarget(const std::string& context, const json& settings) REQUIRES(mutex);
  // (A reference into `targets`, or to the default's id: valid until the
  // key's settings change.)
  const std::string& TargetOf(const std::string& context) const REQUIRES(mutex);
  std::string HomeOf(const std::string& context, const std::string& action) const REQUIRES(mutex);
  ControllerSession* FindSession(const std::string& id) const REQUIRES(mutex);
  // The session's own key (not a key for all controllers).
  bool IsOwnKey(const ControllerSession& session, const std::string& context, const std::string& action) const
      REQUIRES(mutex);
  // The key takes its state from the session: its own, or one for all.
  bool DrivesKey(const ControllerSession& session, const std::string& context, const std::string& action) const
      REQUIRES(mutex);
  KeyPresenter& KeysAt(const std::string& home) REQUIRES(mutex);
  DialPresenter& DialsAt(const std::string& home) REQUIRES(mutex);
  // Moves a visible key or dial to the presenters it belongs to now.
  void Rehome(const std::string& context) REQUIRES(mutex);
  void SendToTarget(const std::string& action, const std::string& context, const char* text) REQUIRES(mutex);

  // Controllers.
  void GlobalSettings(const json& payload) REQUIRES(mutex);
  void ApplyList(const std::vector<ControllerEntry>& entries) REQUIRES(mutex);
  void Retire(std::unique_ptr<ControllerSession> session) REQUIRES(mutex);
  // With several controllers, each dial's strip names its controller.
  void NameDials() REQUIRES(mutex);
  // A session's link came up or went down (or the list changed).
  void LinkChanged() REQUIRES(mutex);
  // The keys for all follow a report of this kind (or a link change);
  // onlyChanges: a key is sent only a state other than the one it shows.
  void ShowAllStates(const std::string& kind, bool onlyChanges = false) REQUIRES(mutex);
  // Key releases: the controllers the key drives get the command; the ids of
  // those it went to, or that are asked for the state it is decided on
  // (mayWait: a press whose state is not known yet waits for it in `waits`;
  // else it gets the alert).
  std::vector<std::string> Release(const std::string& action, const std::string& context,
                                   const KeyRelease::Press& press, bool mayWait = true) REQUIRES(mutex);
  // The press waits for these controllers' answers; the ids, or none (with
  // the alert) when it cannot wait.
  std::vector<std::string> WaitForState(const std::string& action, const std::string& context,
                                        const KeyRelease::Press& press, KeyRelease::Needs needs,
                                        const std::vector<std::string>& lacking, bool mayWait) REQUIRES(mutex);

  const ControllerLinkOptions linkOptions;
  // Why links failed, for the settings pages' Diagnostics.
  LinkDiagnostics linkDiagnostics GUARDED_BY(mutex);
  // What the settings pages learn of the controllers.
  const std::unique_ptr<SettingsPages> pages PT_GUARDED_BY(mutex);
  // The one thread that runs every controller's link (made by Attached).
  // Declared before the sessions, so that it outlives them.
  std::unique_ptr<LinkWorker> linkWorker;
  // The controllers, the default first, then the list's order. Changed only
  // on the host event thread (global settings), under `mutex`.
  std::vector<std::unique_ptr<ControllerSession>> sessions GUARDED_BY(mutex);
  // The keys for all controllers: what they show, over `sessions`.
  AllControllers all GUARDED_BY(mutex){sessions};
  CommandSend commandSend GUARDED_BY(mutex);
  RetiredSessions retiring GUARDED_BY(mutex);
  // Entries are never removed; only host events add them. Other readers look
  // entries up without inserting and treat a missing one as the default.
  std::map<std::string, std::string> contextActions GUARDED_BY(mutex);
  KeySettingsBook keySettings GUARDED_BY(mutex);
  // Keys whose settings name a controller (missing: the default).
  std::map<std::string, std::string> targets GUARDED_BY(mutex);
  // Visible keys and dials: where each is shown from, and its latest
  // payload (to show it again from elsewhere).
  std::map<std::string, std::string> homes GUARDED_BY(mutex);
  std::map<std::string, json> visiblePayloads GUARDED_BY(mutex);
  // The key of the latest host event: its settings page gets link reports.
  std::string lastAction GUARDED_BY(mutex);
  std::string lastContext GUARDED_BY(mutex);
  // When the host link read the host event being handled (its stampMs): a
  // key's release is timed by it, however long it waited for `mutex`.
  int64_t eventStampMs GUARDED_BY(mutex) = 0;
  // The dials' clock: the trailing volume command waits on a timer of the
  // host event loop and runs under `mutex`, after the host events read
  // before the timer fired.
  HostLoopClock dialClock;
  // The main-and-backup pairs; a backup's delayed commands wait on the clock.
  PairDriver pairDriver GUARDED_BY(mutex){*this, dialClock};
  // Presses waiting for the state they are decided on.
  PressWaits waits GUARDED_BY(mutex){PressWaitHooks(), dialClock};
  // What keys ask when they appear; the show lock and the keys' guards.
  KeyQueries queries GUARDED_BY(mutex){*this};
  KeyGate gate GUARDED_BY(mutex){*this, dialClock};
  // Keys for all controllers, and keys and dials of a controller that is not
  // configured. Made by Attached.
  std::unique_ptr<KeyPresenter> allKeys PT_GUARDED_BY(mutex);
  std::unique_ptr<KeyPresenter> nowhereKeys PT_GUARDED_BY(mutex);
  std::unique_ptr<DialPresenter> nowhereDials PT_GUARDED_BY(mutex);
};

}  // namespace zq
