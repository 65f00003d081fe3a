#pragma once
// ControllerBridge joins the Stream Deck keys and dials to the Zentriq
// controller. It is the plugin object's base (the concrete plugin derives
// from it): the framework hands it every host event, and it keeps what is
// plugin-wide:
//   - which action each key belongs to, and each key's own settings (its
//     pre-plan, volume direction and page-turn selection);
//   - the settings page that link reports go to (the latest host event's);
//   - the visible keys and dials and what they show (KeyPresenter,
//     DialPresenter, with the dials' clock on the host event loop);
//   - the commands that the controller keys send when released.
// What belongs to one controller (its link, its reported values, its
// re-sync) is the ControllerSession it owns.
//
// Threads and locks: the framework calls the handlers on the host event
// thread with the plugin's lock (`mutex`) held; the session's link worker and
// the dials' timer take the same lock before they decide anything, and hand
// their host messages over before they let go (the lock order is written at
// ESDBasePlugin::mutex). The fields of the key-release commands (Muted, Volume,
// BlackScreen and the three maps) are plain members, as the commands' tests
// drive them without a manager; every other thread writes them under
// `mutex`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "StreamDeckSDK/ESDPlugin.h"
#include "bridge/ControllerLinkOptions.h"
#include "bridge/DialPresenter.h"
#include "bridge/HostLoopClock.h"
#include "bridge/KeyPresenter.h"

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

  // The one controller session (made by Attached; null before).
  ControllerSession* Session() { return session.get(); }

  // A copy of what the bridge recorded, taken under its lock (for tests).
  struct Snapshot {
    std::map<std::string, std::string> contextActions;
    std::map<std::string, int32_t> turnPageSelections;
    std::string lastAction;
    std::string lastContext;
    int32_t linkStatus = -1;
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
  void SendToController(const char* text);
  KeyPresenter::Outputs PresenterOutputs();
  void RunDialTask(const std::function<void()>& task) EXCLUDES(mutex);

  const ControllerLinkOptions linkOptions;
  std::unique_ptr<ControllerSession> session;

  // Entries are never removed; only host events add them. Other readers look
  // entries up without inserting and treat a missing one as empty / 0. The
  // key-release commands get a copy of each settings map when it changes.
  std::map<std::string, std::string> contextActions GUARDED_BY(mutex);
  std::map<std::string, std::string> planIdentifiers GUARDED_BY(mutex);
  std::map<std::string, int32_t> volumeDirections GUARDED_BY(mutex);
  std::map<std::string, int32_t> turnPageSelections GUARDED_BY(mutex);
  // The key of the latest host event: its settings page gets link reports.
  std::string lastAction GUARDED_BY(mutex);
  std::string lastContext GUARDED_BY(mutex);
  // The dials' clock: the trailing volume command waits on a timer of the
  // host event loop and runs under `mutex`.
  HostLoopClock dialClock;
  // Made by Attached, once the texts are localized.
  std::unique_ptr<KeyPresenter> keyPresenter PT_GUARDED_BY(mutex);
  std::unique_ptr<DialPresenter> dialPresenter PT_GUARDED_BY(mutex);
};

}  // namespace zq
