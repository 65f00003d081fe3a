/*
 * Turns the embedded SVG texts into base64 data URLs and looks them up by action. Each lookup
 * table is a function-local static, built on the first call that needs it and only read
 * afterwards, so callers get references that last and reads need no lock. An action without an
 * entry gets a reference to an empty value; KeyPresenter relies on that, taking an empty offline
 * picture to mean the key is not a controller key.
 */
#include "bridge/KeyImages.h"

#include <cstdint>
#include <map>

#include "bridge/OfflineKeySvgs.h"
#include "bridge/ZentriqActions.h"

namespace zq {

namespace {

// Which picture each action's offline look uses.
const std::map<std::string, std::string>& OfflineImagesByAction() {
  static const std::map<std::string, std::string> images = [] {
    const std::pair<const char*, const char*> kNames[] = {
        {actions::kPlayPrePlan, "playpreplan"}, {actions::kGlobalPlay, "play"},
        {actions::kGlobalPause, "pause"},       {actions::kGlobalStop, "stop"},
        {actions::kGlobalMute, "mute"},         {actions::kGlobalVolume, "volume"},
        {actions::kGlobalTurnPage, "pageturn"}, {actions::kBlackScreen, "blackscreen"},
        {actions::kOutputOpen, "outputopen"},   {actions::kOutputClose, "outputclose"},
    };
    std::map<std::string, std::string> byAction;
    for (const auto& name : kNames) {
      for (std::size_t i = 0; i < kOfflineKeySvgCount; ++i) {
        const EmbeddedSvg& svg = kOfflineKeySvgs[i];
        // Converted to std::string so the characters are compared, not two pointers. An action
        // whose picture is not in the table gets no entry.
        if (std::string(svg.name) == name.second) {
          byAction[name.first] = "data:image/svg+xml;base64," + Base64Encode(svg.text);
        }
      }
    }
    return byAction;
  }();
  return images;
}

std::string DataUrl(const EmbeddedSvg* table, std::size_t count, const std::string& name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (name == table[i].name) return "data:image/svg+xml;base64," + Base64Encode(table[i].text);
  }
  // MakeBadged stores this empty result too, so a picture that is not found does not shift the
  // states after it.
  return std::string();
}

// The manifest's state pictures of each controller action, in state order.
using StatePictures = std::map<std::string, std::vector<std::string>>;
// The position in each list is the state number that KeyPresenter sends with the picture: for
// kGlobalMute, "mute-on" is state 1. Reordering a list puts pictures on the wrong states.
const StatePictures& StatePicturesByAction() {
  static const StatePictures pictures = {
      {actions::kPlayPrePlan, {"playpreplan-idle", "playpreplan-output"}},
      {actions::kGlobalPlay, {"play-active", "play-inactive"}},
      {actions::kGlobalPause, {"pause-active", "pause-inactive"}},
      {actions::kGlobalStop, {"stop-active", "stop-inactive"}},
      {actions::kGlobalMute, {"mute-off", "mute-on"}},
      {actions::kGlobalVolume, {"volume-up", "volume-down"}},
      {actions::kGlobalTurnPage, {"page-previous", "page-next"}},
      {actions::kBlackScreen, {"blackscreen-on", "blackscreen-switching", "blackscreen-off"}},
      {actions::kOutputOpen, {"outputopen-active", "outputopen-inactive"}},
      {actions::kOutputClose, {"outputclose-active", "outputclose-inactive"}},
  };
  return pictures;
}

using BadgedPictures = std::map<std::string, std::vector<std::string>>;
BadgedPictures MakeBadged(const char* suffix) {
  BadgedPictures byAction;
  for (const auto& action : StatePicturesByAction()) {
    std::vector<std::string>& urls = byAction[action.first];
    for (const std::string& picture : action.second) {
      // "mute-off" with "-backup" looks up "mute-off-backup".
      urls.push_back(DataUrl(kPairedKeySvgs, kPairedKeySvgsCount, picture + suffix));
    }
  }
  return byAction;
}

}  // namespace

const std::vector<std::string>& PairedKeyImages(const std::string& action, PairBadge badge) {
  static const std::vector<std::string> kNone;
  // Both tables are built on the first call, even one for kNone.
  static const BadgedPictures backup = MakeBadged("-backup");
  static const BadgedPictures differs = MakeBadged("-differs");
  if (badge == PairBadge::kNone) return kNone;
  const BadgedPictures& table = badge == PairBadge::kBackup ? backup : differs;
  auto found = table.find(action);
  return found == table.end() ? kNone : found->second;
}

const std::string& OfflineKeyImage(const std::string& action) {
  static const std::string kNone;
  const auto& images = OfflineImagesByAction();
  auto found = images.find(action);
  return found == images.end() ? kNone : found->second;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned casts a byte from 0x80 up, as in UTF-8 text, could be sign-extended and
    // spoil the higher bits.
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes are left, padded with zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
  return out;
}

}  // namespace zq
