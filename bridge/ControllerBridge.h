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
//     each key's own settings (its pre-plan, volume direction and page-turn
//     selection);
//   - where each visible key and dial is shown from: its controller's
//     presenters, the presenter of the keys for all controllers, or the one
//     of keys whose controller is not configured (always offline);
//   - the settings page that link reports go to (the latest host event's),
//     and the other open pages (OpenPages), which get what changes for them;
//   - the commands that the controller keys send when released.
//
// Threads and locks: the framework calls the handlers on the host event
// thread with the plugin's lock (`mutex`) held; the sessions' link workers
// and the dials' timer take the same lock before they decide anything, and
// hand their host messages over before they let go (the lock order is written
// at ESDBasePlugin::mutex). A removed controller's session is stopped and
// destroyed on a thread of its own (its worker may be waiting for the lock
// the host event thread holds), joined when the plugin stops. The fields of
// the key-release commands (Muted, Volume, BlackScreen and the three maps)
// are plain members, as the commands' tests drive them without a manager;
// every other thread writes them under `mutex`. Muted, Volume and
// BlackScreen are the default controller's values.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "StreamDeckSDK/ESDPlugin.h"
#include "bridge/ControllerLinkOptions.h"
#include "bridge/ControllerRoster.h"
#include "bridge/DialPresenter.h"
#include "bridge/HostLoopClock.h"
#include "bridge/KeyPresenter.h"
#include "bridge/LinkDiagnostics.h"
#include "bridge/OpenPages.h"
#include "controller/LinkWorker.h"

namespace zq {

class ControllerSession;

class ControllerBridge : public ESDPlugin {
 public:
  // Sends one text to the controller; true when it was handed to the open
  // link, false when it was dropped because the link is down.
  using ControllerSendCallback = std::function<bool(const char* text)>;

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

  void SetControllerSend(ControllerSendCallback callback) { ControllerSend = std::move(callback); }
  void SetPlanIdentifiers(std::map<std::string, std::string> map) { PlanIdentifiers = std::move(map); }
  void SetVolumeDirections(std::map<std::string, int32_t> map) { VolumeDirections = std::move(map); }
  void SetTurnPageSelections(std::map<std::string, int32_t> map) { TurnPageSelections = std::move(map); }

  // The controller command for releasing a key of the given action; empty for
  // any other action. Inserts missing map entries as the key's default.
  std::string BuildKeyUpCommand(const std::string& action, const std::string& context);

  // The default controller's session (made by Attached; null before).
  ControllerSession* Session() NO_THREAD_SAFETY_ANALYSIS {
    return sessions.empty() ? nullptr : sessions.front().get();
  }
  // The session of a configured controller (null when there is none).
  ControllerSession* SessionForTest(const std::string& id) EXCLUDES(mutex);

  // A copy of what the bridge recorded, taken under its lock (for tests).
  struct Snapshot {
    std::map<std::string, std::string> contextActions;
    std::map<std::string, int32_t> turnPageSelections;
    std::string lastAction;
    std::string lastContext;
    int32_t linkStatus = -1;
    std::vector<std::string> controllerIds;  // in list order, the default first
  };
  Snapshot SnapshotForTest() EXCLUDES(mutex);

  // The key-release commands' inputs; see the file comment.
  ControllerSendCallback ControllerSend;
  std::map<std::string, std::string> PlanIdentifiers;
  bool Muted = false;
  int32_t Volume = 100;
  std::map<std::string, int32_t> VolumeDirections;
  bool BlackScreen = false;
  std::map<std::string, int32_t> TurnPageSelections;

 private:
  friend class ControllerSession;

  // Where a visible key or dial is shown from: a session's id, kAllHome or
  // kNowhere (its controller is not configured).
  static constexpr const char kAllHome[] = "*";
  static constexpr const char kNowhere[] = "?";

  void RecordKey(const HostEvent& hostEvent) REQUIRES(mutex);
  void AppearBranch(const std::string& action, const std::string& context, const json& payload) REQUIRES(mutex);
  void SettingsBranch(const std::string& action, const std::string& context, const json& payload)
      REQUIRES(mutex);
  void StorePlanIdentifier(const std::string& context, const json& settings) REQUIRES(mutex);
  int32_t StoreVolumeDirection(const std::string& context, const json& settings) REQUIRES(mutex);
  int32_t StoreTurnPageSelection(const std::string& context, const json& settings) REQUIRES(mutex);
  void ShowSelectionAfterRelease(const std::string& action, const std::string& context) REQUIRES(mutex);
  void SetState(int32_t state, const std::string& context);
  void SendToPropertyInspector(const std::string& action, const std::string& context, const json& payload);
  void SendTextToPropertyInspector(const std::string& action, const std::string& context,
                                   const std::string& payloadText);
  // The same message without the diagnostic log lines that follow the
  // specified ones: for what the settings page learns beside them (the
  // link's reason, the Diagnostics section), which would otherwise fill the
  // log with its own traces.
  void SendToPageQuietly(const std::string& action, const std::string& context, const json& payload);
  // The Diagnostics section's answer to {"diagnostics": "request"}.
  void SendDiagnostics(const std::string& action, const std::string& context) REQUIRES(mutex);
  // The link key's short, localized reason ("refused", …).
  static std::string ReasonLabel(LinkReason reason);
  // One log line naming the members of global settings that arrived (never
  // a value: the settings hold passwords).
  static void LogSettingsMembers(const json& settings);
  void RunDialTask(const std::function<void()>& task) EXCLUDES(mutex);

  // Presenters, made with the localized texts.
  std::unique_ptr<KeyPresenter> MakeKeyPresenter(const KeyPresenter::Outputs& outputs);
  std::unique_ptr<DialPresenter> MakeDialPresenter(const KeyPresenter::Outputs& outputs, DialClock& clock);

  // Targets and homes.
  std::string TargetOf(const std::string& context) const REQUIRES(mutex);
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
  // A session stored a report of this kind: the keys for all follow.
  void ReportedForAll(const std::string& kind) REQUIRES(mutex);
  // onlyChanges: a key is sent only a state other than the one it shows.
  void ShowAllStates(const std::string& kind, bool onlyChanges = false) REQUIRES(mutex);
  bool AnyUp() const REQUIRES(mutex);
  // True when at least one controller is up and every one that is up passes.
  bool AllUp(const std::function<bool(const ControllerSession&)>& on) const REQUIRES(mutex);
  bool AllMuted() const REQUIRES(mutex);
  bool AllBlack() const REQUIRES(mutex);
  // The state a key for all shows after a report of this kind; -1 when the
  // kind is not the key's.
  int32_t AllState(const std::string& kind, const std::string& action) const REQUIRES(mutex);
  // The page of a key: the link status and, with several controllers, the list.
  void PageStep(const std::string& action, const std::string& context) REQUIRES(mutex);
  void SendPageLinkStatus(const std::string& action, const std::string& context) REQUIRES(mutex);
  int32_t PageLinkStatus(const std::string& action, const std::string& context) REQUIRES(mutex);
  void SendControllerList(const std::string& action, const std::string& context, bool onlyChanges = false)
      REQUIRES(mutex);
  json ControllerListMessage(const std::string& action, const std::string& context) REQUIRES(mutex);
  // Open pages other than the latest event's target get what changed for
  // them (the target gets its messages as ever).
  void KeepPagesCurrent() REQUIRES(mutex);
  bool ShowsList(const std::string& context) const REQUIRES(mutex);

  // Key releases.
  void KeyUpForAll(const std::string& action, const std::string& context) REQUIRES(mutex);
  bool SendCommand(ControllerSession& session, const std::string& command) REQUIRES(mutex);

  const ControllerLinkOptions linkOptions;
  // Why links failed, for the settings pages' Diagnostics.
  LinkDiagnostics linkDiagnostics GUARDED_BY(mutex);
  // The settings pages that are open.
  OpenPages openPages GUARDED_BY(mutex);
  // The one thread that runs every controller's link (made by Attached).
  // Declared before the sessions, so that it outlives them.
  std::unique_ptr<LinkWorker> linkWorker;
  // The controllers, the default first, then the list's order. Changed only
  // on the host event thread (global settings), under `mutex`.
  std::vector<std::unique_ptr<ControllerSession>> sessions GUARDED_BY(mutex);
  // Threads that stop and destroy removed sessions; each sets its flag when
  // done. Joined when the plugin stops (and the finished ones at the next
  // list change).
  struct Retiring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // atomic: set by that thread, read under `mutex`
  };
  std::vector<Retiring> retiring GUARDED_BY(mutex);
  // A "controllers" member has come: the pages get the list.
  bool listSeen GUARDED_BY(mutex) = false;
  // What was last shown, so that link reports that change nothing send
  // nothing: the states of keys for all, the list a page got, and the link
  // status of a page of a key for all.
  std::map<std::string, int32_t> allStatesShown GUARDED_BY(mutex);
  std::string listShownContext GUARDED_BY(mutex);
  std::string listShown GUARDED_BY(mutex);
  int32_t allStatusShown GUARDED_BY(mutex) = -2;

  // Entries are never removed; only host events add them. Other readers look
  // entries up without inserting and treat a missing one as empty / 0. The
  // key-release commands get a copy of each settings map when it changes.
  std::map<std::string, std::string> contextActions GUARDED_BY(mutex);
  std::map<std::string, std::string> planIdentifiers GUARDED_BY(mutex);
  std::map<std::string, std::int32_t> volumeDirections GUARDED_BY(mutex);
  std::map<std::string, std::int32_t> turnPageSelections GUARDED_BY(mutex);
  // Keys whose settings name a controller (missing: the default).
  std::map<std::string, std::string> targets GUARDED_BY(mutex);
  // Visible keys and dials: where each is shown from, and its latest
  // payload (to show it again from elsewhere).
  std::map<std::string, std::string> homes GUARDED_BY(mutex);
  std::map<std::string, json> visiblePayloads GUARDED_BY(mutex);
  // The key of the latest host event: its settings page gets link reports.
  std::string lastAction GUARDED_BY(mutex);
  std::string lastContext GUARDED_BY(mutex);
  // The dials' clock: the trailing volume command waits on a timer of the
  // host event loop and runs under `mutex`.
  HostLoopClock dialClock;
  // Keys for all controllers, and keys and dials of a controller that is not
  // configured. Made by Attached.
  std::unique_ptr<KeyPresenter> allKeys PT_GUARDED_BY(mutex);
  std::unique_ptr<KeyPresenter> nowhereKeys PT_GUARDED_BY(mutex);
  std::unique_ptr<DialPresenter> nowhereDials PT_GUARDED_BY(mutex);
};

}  // namespace zq
