#include "bridge/KeyPresenter.h"

#include <utility>

#include "StreamDeckSDK/HostMessages.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/KeyImages.h"
#include "bridge/KeySettings.h"
#include "bridge/PrePlanLibrary.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

// Host commands in the form of the other host messages: compact, keys sorted.
std::string HostCommand(const char* event, const std::string& context, const json& payload) {
  json message;
  message["event"] = event;
  message["context"] = context;
  message["payload"] = payload;
  return DumpCompact(message);
}

bool IsControllerKey(const std::string& action) { return !OfflineKeyImage(action).empty(); }

}  // namespace

KeyPresenter::KeyPresenter(Outputs outputs, std::string offlineTitle)
    : outputs(std::move(outputs)), offlineTitle(std::move(offlineTitle)) {}

std::string KeyPresenter::VolumeTitle(int32_t volume) { return std::to_string(volume) + "%"; }

std::string KeyPresenter::AddressTitle(const std::string& url) {
  std::string address = url;
  std::size_t scheme = address.find("://");
  if (scheme != std::string::npos) address.erase(0, scheme + 3);
  std::size_t path = address.find('/');
  if (path != std::string::npos) address.erase(path);
  // Two lines: a key is too narrow for "127.0.0.1:1702" on one.
  std::size_t colon = address.rfind(':');
  if (colon != std::string::npos && colon > 0) address.insert(colon, "\n");
  return address;
}

std::string KeyPresenter::CutToCharacters(const std::string& text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte 10xxxxxx continues the character before it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == count) return text.substr(0, i);
    ++characters;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Host events

void KeyPresenter::HostEvent(const std::string& event, const std::string& action, const std::string& context,
                             const json& payload) {
  if (event == "willAppear") {
    KeyAppeared(action, context, SettingsOf(payload));
  } else if (event == "willDisappear") {
    KeyDisappeared(context);
  } else if (event == "didReceiveSettings") {
    SettingsChanged(action, context, SettingsOf(payload));
  } else if (event == "keyUp") {
    KeyReleased(action, context);
  } else if (event == "titleParametersDidChange") {
    TitleParametersChanged(action, context, payload);
  }
}

void KeyPresenter::TitleParametersChanged(const std::string& action, const std::string& context,
                                          const json& payload) {
  // No field tells the user's title from ours: a title that is not the text
  // we last set is theirs. A missing or odd one counts as none.
  const std::string title = GetStringMember(payload, "title", "");
  if (!title.empty()) {
    auto shown = shownTitles.find(context);
    if (shown != shownTitles.end() && shown->second == title) return;
    if (userTitled.size() < kMaxUserTitled) userTitled.insert(context);
    return;
  }
  // Cleared: our text comes back at once.
  if (userTitled.erase(context) == 0) return;
  shownTitles.erase(context);
  if (linkKeys.count(context) != 0) {
    ShowLinkKey(context);
  } else if (visibleKeys.count(context) != 0) {
    ShowValue(context, action);
  }
}

void KeyPresenter::KeyAppeared(const std::string& action, const std::string& context, const json& settings) {
  // The application forgets what a plugin set when a key leaves the screen,
  // and after the computer wakes it sends willAppear again for keys that
  // never left (with the manifest's look back on them): either way, a key
  // that appears is drawn as if for the first time.
  shownTitles.erase(context);
  if (action == actions::kControllerLink) {
    linkKeys.insert(context);
    ShowLinkKey(context);
    return;
  }
  if (!IsControllerKey(action)) return;
  visibleKeys.emplace(context, action);
  if (action == actions::kPlayPrePlan) planIds[context] = GetStringMember(settings, "planIdentifier", "");
  if (action == actions::kGlobalVolume) KeepSetLevel(action, context, settings);
  if (link == Link::kDown) ShowOffline(context, action);
  // Appearing again (after the computer wakes): the badge comes back too.
  if (link != Link::kDown && badges.count(context) != 0) ShowOwnImage(context);
  ShowValue(context, action);
  if (action == actions::kPlayPrePlan && !libraryKnown) AskForMediaLibs();
}

void KeyPresenter::KeyDisappeared(const std::string& context) {
  visibleKeys.erase(context);
  linkKeys.erase(context);
  linkNotes.erase(context);
  planIds.erase(context);
  setLevels.erase(context);
  shownTitles.erase(context);
  badges.erase(context);
}

void KeyPresenter::KeepSetLevel(const std::string& action, const std::string& context, const json& settings) {
  const KeySettings parsed = KeySettings::Parse(action, settings);
  if (parsed.mode == KeySettings::Mode::kSet) {
    setLevels[context] = parsed.level;
  } else {
    setLevels.erase(context);
  }
}

void KeyPresenter::SettingsChanged(const std::string& action, const std::string& context, const json& settings) {
  if (visibleKeys.count(context) == 0) return;
  if (action == actions::kGlobalVolume) {
    KeepSetLevel(action, context, settings);
    ShowValue(context, action);
    return;
  }
  if (action != actions::kPlayPrePlan) return;
  std::string planId = GetStringMember(settings, "planIdentifier", "");
  std::string& stored = planIds[context];
  if (stored == planId) return;
  stored = planId;
  ShowValue(context, action);
  if (!libraryKnown) AskForMediaLibs();
}

void KeyPresenter::KeyReleased(const std::string& action, const std::string&) {
  if (action != actions::kControllerLink) return;
  reconnecting = link == Link::kUp;
  if (outputs.requestReconnect) outputs.requestReconnect();
}

// ---------------------------------------------------------------------------
// The link

void KeyPresenter::LinkUp(const std::string& url, bool mediaLibsAsked) {
  bool wasDown = link == Link::kDown;
  reconnecting = false;
  link = Link::kUp;
  linkAddress = AddressTitle(url);
  // A new connection answers only what is asked on it.
  libraryAsked = mediaLibsAsked;
  if (wasDown) {
    for (const auto& key : visibleKeys) ShowOwnImage(key.first);
  }
  for (const std::string& context : linkKeys) ShowLinkKey(context);
  if (!mediaLibsAsked && AnyPrePlanKeyVisible()) AskForMediaLibs();
}

void KeyPresenter::SetControllerName(const std::string& name) {
  if (name == controllerName) return;
  controllerName = name;
  if (link != Link::kUp) return;
  for (const std::string& context : linkKeys) ShowLinkKey(context);
}

void KeyPresenter::LinkLost() {
  libraryAsked = false;
  // A reconnect the operator asked for: no flash of offline keys.
  if (reconnecting) return;
  LinkDown();
}

void KeyPresenter::LinkDown() {
  reconnecting = false;
  libraryAsked = false;
  if (link == Link::kDown) return;  // still down: the keys already say so
  link = Link::kDown;
  for (const auto& key : visibleKeys) ShowOffline(key.first, key.second);
  for (const std::string& context : linkKeys) ShowLinkKey(context);
}

// ---------------------------------------------------------------------------
// Controller reports

void KeyPresenter::VolumeReported(int32_t reported) {
  volumeKnown = true;
  volume = reported;
  for (const auto& key : visibleKeys) {
    if (key.second == actions::kGlobalVolume) ShowValue(key.first, key.second);
  }
}

void KeyPresenter::MediaLibsReported(std::shared_ptr<const PrePlanLibrary> reported) {
  libraryAsked = false;
  libraryKnown = true;
  // The one it replaces is freed by whoever holds it last: the session frees
  // a venue's library after it lets go of the plugin's lock.
  library = std::move(reported);
  for (const auto& key : visibleKeys) {
    if (key.second == actions::kPlayPrePlan) ShowValue(key.first, key.second);
  }
}

// ---------------------------------------------------------------------------
// What a key shows

void KeyPresenter::ShowOffline(const std::string& context, const std::string& action) {
  json payload;
  payload["image"] = OfflineKeyImage(action);
  outputs.sendHost(HostCommand("setImage", context, payload));
}

void KeyPresenter::ShowOwnImage(const std::string& context) {
  auto badge = badges.find(context);
  auto key = visibleKeys.find(context);
  if (badge == badges.end() || key == visibleKeys.end()) {
    outputs.sendHost(HostCommand("setImage", context, json::object()));
    return;
  }
  // One picture per state: the key keeps showing its state under the badge.
  const std::vector<std::string>& images = PairedKeyImages(key->second, badge->second);
  for (std::size_t state = 0; state < images.size(); ++state) {
    json payload;
    payload["image"] = images[state];
    payload["state"] = state;
    outputs.sendHost(HostCommand("setImage", context, payload));
  }
}

void KeyPresenter::SetBadge(const std::string& context, PairBadge badge) {
  if (visibleKeys.count(context) == 0 || BadgeOf(context) == badge) return;
  if (badge == PairBadge::kNone) {
    badges.erase(context);
  } else {
    badges[context] = badge;
  }
  if (link != Link::kDown) ShowOwnImage(context);
}

PairBadge KeyPresenter::BadgeOf(const std::string& context) const {
  auto badge = badges.find(context);
  return badge == badges.end() ? PairBadge::kNone : badge->second;
}

void KeyPresenter::ShowLinkKey(const std::string& context) {
  bool up = link == Link::kUp;
  outputs.sendHost(hostmessages::SetState(context, up ? 0 : 1));
  SetTitle(context, LinkTitle(context));
}

std::string KeyPresenter::LinkTitle(const std::string& context) const {
  const bool up = link == Link::kUp;
  std::string title = !up ? OfflineLinkTitle() : controllerName.empty() ? linkAddress : controllerName;
  auto note = linkNotes.find(context);
  if (note != linkNotes.end()) title += "\n" + note->second;
  return title;
}

void KeyPresenter::SetLinkNote(const std::string& context, const std::string& note) {
  if (linkKeys.count(context) == 0) return;
  auto shown = linkNotes.find(context);
  if (shown == linkNotes.end() ? note.empty() : shown->second == note) return;
  if (note.empty()) {
    linkNotes.erase(context);
  } else {
    linkNotes[context] = note;
  }
  ShowLinkKey(context);
}

std::string KeyPresenter::OfflineLinkTitle() const {
  return downReason.empty() ? offlineTitle : offlineTitle + "\n" + downReason;
}

void KeyPresenter::SetDownReason(const std::string& reason) {
  if (reason == downReason) return;
  downReason = reason;
  if (link != Link::kDown) return;
  for (const std::string& context : linkKeys) SetTitle(context, LinkTitle(context));
}

void KeyPresenter::ShowValue(const std::string& context, const std::string& action) {
  if (action == actions::kGlobalVolume) {
    auto set = setLevels.find(context);
    if (set == setLevels.end()) {
      if (volumeKnown) SetTitle(context, VolumeTitle(volume));
      return;
    }
    // A key that sets the volume: its level, marked while pressing it would
    // change the controller's volume.
    const bool same = volumeKnown && volume == set->second;
    SetTitle(context, same ? VolumeTitle(volume) : kSetMark + VolumeTitle(set->second));
  } else if (action == actions::kPlayPrePlan) {
    SetTitle(context, PlanName(planIds[context]));
  }
}

void KeyPresenter::SetTitle(const std::string& context, const std::string& title) {
  // The user's own title wins; ours is sent again when they clear it.
  if (userTitled.count(context) != 0) {
    shownTitles.erase(context);
    return;
  }
  // A key we never titled shows nothing of ours: an empty title is no change.
  auto shown = shownTitles.find(context);
  const std::string& current = shown == shownTitles.end() ? std::string() : shown->second;
  if (title == current) return;
  shownTitles[context] = title;
  json payload;
  payload["title"] = title;
  payload["target"] = 0;
  outputs.sendHost(HostCommand("setTitle", context, payload));
}

void KeyPresenter::AskForMediaLibs() {
  if (libraryAsked) return;
  libraryAsked = outputs.sendController(protocol::kQueryGetMediaLibs);
}

bool KeyPresenter::AnyPrePlanKeyVisible() const {
  for (const auto& key : visibleKeys) {
    if (key.second == actions::kPlayPrePlan) return true;
  }
  return false;
}

std::string KeyPresenter::PlanName(const std::string& planId) const {
  if (planId.empty()) return std::string();
  const std::size_t found = library->Find(planId);
  return found == PrePlanLibrary::kNotFound ? std::string() : CutToCharacters((*library)[found].name, kMaxNameLength);
}

}  // namespace zq
