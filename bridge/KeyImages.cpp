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
        if (std::string(svg.name) == name.second) {
          byAction[name.first] = "data:image/svg+xml;base64," + Base64Encode(svg.text);
        }
      }
    }
    return byAction;
  }();
  return images;
}

}  // namespace

const std::string& OfflineKeyImage(const std::string& action) {
  static const std::string kNone;
  const auto& images = OfflineImagesByAction();
  auto found = images.find(action);
  return found == images.end() ? kNone : found->second;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
  return out;
}

}  // namespace zq
