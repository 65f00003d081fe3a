#pragma once
// KeyPresenter makes the keys tell the truth about the controller: it keeps
// the set of keys on screen, the title each one last got from us and the
// state of the controller link, and turns changes into host commands:
//   - the offline look ("setImage" with the key's offline picture) on every
//     visible controller key when the link goes down, and the manifest image
//     again ("setImage" without an image) when it comes back;
//   - values as titles: the volume on volume keys (on a key that sets the
//     volume, its level: "→35%" while the controller's differs, "35%" once it
//     is that), the chosen pre-plan's name (from the controller's media
//     library) on play-pre-plan keys;
//   - the link key: its state (0 connected, 1 not), its title (the
//     controller's address, or "offline") and its press (reconnect now);
//   - the badge of a key of a controller pair ("B": the backup is in charge;
//     amber: main and backup differ), worn over the key's own picture of
//     every state while the link is up, under the offline look while down.
// A title is sent only when the text a key shows changes, and not at all
// while the user has typed a title of their own on the key
// (titleParametersDidChange); once they clear it, ours comes back at once.
//
// The bridge owns it and tells it what happened; it sends through the three
// outputs it is given. It has no lock of its own: the owner serialises every
// call (the plugin's lock is held), so calls may come from the host event
// thread and the controller link worker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/KeyImages.h"
#include "bridge/PrePlanLibrary.h"

namespace zq {

class KeyPresenter {
 public:
  using json = nlohmann::json;

  struct Outputs {
    std::function<void(const std::string& text)> sendHost;  // one host command, ready to send
    std::function<bool(const char* text)> sendController;   // false: dropped, the link is down
    std::function<void()> requestReconnect;
    // A dial's command (not a query): to the dial's controller, or to both
    // of its pair. planId: the pre-plan a play command names (the backup may
    // know it by another id). Unset: as sendController.
    std::function<bool(const std::string& context, const std::string& text, const std::string& planId)> sendDialCommand;
  };

  // Before the level of a key that sets the volume while the controller's
  // volume differs from it.
  static constexpr const char kSetMark[] = "\xE2\x86\x92";  // →
  // Longest pre-plan name shown on a key, in characters.
  static constexpr std::size_t kMaxNameLength = 32;
  // Keys remembered as titled by the user (a profile has far fewer keys).
  static constexpr std::size_t kMaxUserTitled = 4096;

  // offlineTitle: the link key's title while the controller is away.
  KeyPresenter(Outputs outputs, std::string offlineTitle);

  // A host event, after the dispatcher's own handling of it. Only
  // "willAppear", "willDisappear", "didReceiveSettings", "keyUp" and
  // "titleParametersDidChange" matter.
  void HostEvent(const std::string& event, const std::string& action, const std::string& context,
                 const json& payload);

  // A connection attempt succeeded (url: the controller's address).
  // mediaLibsAsked: the media library has already been asked for on this
  // connection, so it is not asked again.
  void LinkUp(const std::string& url, bool mediaLibsAsked);
  // A connection attempt failed.
  void LinkDown();
  // A connection that was up ended. After a reconnect asked for with the link
  // key the keys keep their look: the next attempt decides.
  void LinkLost();

  // The link key's title while connected: name when not empty (the settings
  // named the controller), else the controller's address.
  void SetControllerName(const std::string& name);
  // The keys show the offline look.
  bool ShowsOffline() const { return link == Link::kDown; }
  // The short reason the link key shows under its offline title (localized;
  // empty: none). Set before the link goes down; while it is down, the link
  // keys' titles follow at once.
  void SetDownReason(const std::string& reason);
  // The key's manifest image again (with its badge, if it wears one), in
  // place of the offline look.
  void ShowOwnImage(const std::string& context);
  // The pair badge of a visible controller key (kNone: none); sent at once
  // when it changes while the link is not down.
  void SetBadge(const std::string& context, PairBadge badge);
  PairBadge BadgeOf(const std::string& context) const;
  // The line a visible link key of a pair's main shows under its own title
  // (the backup's status: "backup in charge", "differs"...; empty: none).
  void SetLinkNote(const std::string& context, const std::string& note);

  // Controller reports, with the values as the plugin stores them.
  void VolumeReported(int32_t volume);
  // The library comes read (on the link worker, without the plugin's lock);
  // the text form is for tests.
  void MediaLibsReported(std::shared_ptr<const PrePlanLibrary> library);
  void MediaLibsReported(const json& message) { MediaLibsReported(PrePlanLibrary::Of(message)); }

  // The title for a volume: "60%".
  static std::string VolumeTitle(int32_t volume);
  // The link key's title while connected: "host\n:port" from "ws://host:port".
  static std::string AddressTitle(const std::string& url);
  // The first kMaxNameLength characters of a UTF-8 text.
  static std::string CutToCharacters(const std::string& text, std::size_t count);

 private:
  enum class Link { kUnknown, kUp, kDown };

  void KeyAppeared(const std::string& action, const std::string& context, const json& settings);
  void KeyDisappeared(const std::string& context);
  // Remembers the level of a volume key whose mode is "set" (forgets it for
  // any other mode).
  void KeepSetLevel(const std::string& action, const std::string& context, const json& settings);
  void SettingsChanged(const std::string& action, const std::string& context, const json& settings);
  void KeyReleased(const std::string& action, const std::string& context);
  void TitleParametersChanged(const std::string& action, const std::string& context, const json& payload);

  void ShowOffline(const std::string& context, const std::string& action);
  void ShowLinkKey(const std::string& context);
  std::string OfflineLinkTitle() const;
  std::string LinkTitle(const std::string& context) const;
  void ShowValue(const std::string& context, const std::string& action);
  void SetTitle(const std::string& context, const std::string& title);
  void AskForMediaLibs();
  bool AnyPrePlanKeyVisible() const;
  std::string PlanName(const std::string& planId) const;

  Outputs outputs;
  const std::string offlineTitle;

  Link link = Link::kUnknown;
  bool reconnecting = false;  // the link key asked to reconnect a working link
  std::string linkAddress;                            // the link key's title while connected
  std::string controllerName;                         // set: the link key's title instead of the address
  std::string downReason;                             // the link key's second line while down
  std::map<std::string, std::string> visibleKeys;     // context -> action, the ten controller actions
  std::set<std::string> linkKeys;                     // contexts of visible link keys
  std::map<std::string, std::string> planIds;         // visible pre-plan key -> its plan identifier
  std::map<std::string, int32_t> setLevels;           // visible volume key whose mode is "set" -> its level
  std::map<std::string, std::string> shownTitles;     // context -> the title we last set
  std::set<std::string> userTitled;                   // keys showing a title the user typed
  std::map<std::string, PairBadge> badges;            // visible keys of a pair that wear a badge
  std::map<std::string, std::string> linkNotes;       // visible link keys of a pair's main -> their note
  bool volumeKnown = false;
  int32_t volume = 0;
  // Pre-plan identifier -> name (empty when the entry has no usable name);
  // valid once the controller has answered.
  std::shared_ptr<const PrePlanLibrary> library = std::make_shared<const PrePlanLibrary>(std::vector<PrePlanEntry>());
  bool libraryKnown = false;
  // A media-library query is on its way and not yet answered on this link.
  bool libraryAsked = false;
};

}  // namespace zq
