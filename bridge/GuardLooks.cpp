/*
 * Composes SVG text from embedded pictures and returns it as base64 data URLs. An action id is
 * looked up in a table of picture names and the named SVG is fetched. Its glyph is then cut out
 * and placed on a fresh canvas (Held, Armed), or the whole picture is kept and elements are
 * inserted into it (Locked, LockedDialIcon). An unknown action or a picture that cannot be found
 * gives an empty result.
 */
#include "bridge/GuardLooks.h"

#include <cstring>
#include <map>
#include <utility>

#include "bridge/KeyImages.h"
#include "bridge/OfflineKeySvgs.h"
#include "bridge/ZentriqActions.h"

namespace zq {

namespace {

constexpr char kBackground[] = "#16181c";
constexpr char kAmber[] = "#ffb020";
constexpr char kSvgOpen[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="144" height="144" viewBox="0 0 144 144">)";

struct ActionPictures {
  const char* icon;                 // plugin/images/actions/<icon>.svg
  std::vector<const char*> states;  // plugin/images/keys/<state>.svg, the manifest's order
};

// Built on the first call and constant afterwards; the language runs that initialisation once even
// when threads race to it. The show lock key has an icon but no states, so Held can draw its ring
// while Locked gives it an empty list.
const std::map<std::string, ActionPictures>& Pictures() {
  using namespace actions;
  static const std::map<std::string, ActionPictures> pictures = {
      {kPlayPrePlan, {"playpreplan", {"playpreplan-idle", "playpreplan-output"}}},
      {kGlobalPlay, {"play", {"play-active", "play-inactive"}}},
      {kGlobalPause, {"pause", {"pause-active", "pause-inactive"}}},
      {kGlobalStop, {"stop", {"stop-active", "stop-inactive"}}},
      {kGlobalMute, {"mute", {"mute-off", "mute-on"}}},
      {kGlobalVolume, {"volume", {"volume-up", "volume-down"}}},
      {kGlobalTurnPage, {"pageturn", {"page-previous", "page-next"}}},
      {kBlackScreen, {"blackscreen", {"blackscreen-on", "blackscreen-switching", "blackscreen-off"}}},
      {kOutputOpen, {"outputopen", {"outputopen-active", "outputopen-inactive"}}},
      {kOutputClose, {"outputclose", {"outputclose-active", "outputclose-inactive"}}},
      {kShowLock, {"showlock", {}}},
  };
  return pictures;
}

std::string Embedded(const EmbeddedSvg* svgs, std::size_t count, const char* name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(svgs[i].name, name) == 0) return svgs[i].text;
  }
  return std::string();
}

// The icon's glyph group (drawn in currentColor, white), in key coordinates.
std::string Glyph(const std::string& action) {
  auto found = Pictures().find(action);
  if (found == Pictures().end()) return std::string();
  const std::string icon = Embedded(kActionSvgs, kActionSvgsCount, found->second.icon);
  // The cut runs from the first group in currentColor to the last closing group tag, so groups
  // nested inside stay whole. With begin at 120 and end at 500 it takes 384 characters, the last 4
  // being the closing tag.
  const std::size_t begin = icon.find("<g fill=\"currentColor\"");
  const std::size_t end = icon.rfind("</g>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
  return icon.substr(begin, end + 4 - begin);
}

std::string DataUrl(const std::string& svg) { return "data:image/svg+xml;base64," + Base64Encode(svg); }

// Meant for text between tags: quotes pass through, so the result does not fit inside an attribute
// value. UTF-8 text stays intact, because the bytes of multi-byte characters never equal these
// ASCII signs.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A glyph scaled about the point (x, y) of the key.
std::string Placed(const std::string& glyph, int x, int y, double scale) {
  // SVG applies the list from right to left: the glyph's centre (72, 72) goes to the origin, is
  // scaled there, then moves to (x, y). With 72, 60 and 0.6, the point (132, 72) ends at (108,
  // 60). to_string writes 0.600000 and four characters of it are kept, so a scale has two decimals
  // at most.
  return "<g transform=\"translate(" + std::to_string(x) + " " + std::to_string(y) + ") scale(" +
         std::to_string(scale).substr(0, 4) + ") translate(-72 -72)\">" + glyph + "</g>";
}

// The lock badge in the top-right corner: a ring in the key's colour cuts it
// free of the picture, then an amber disc with a dark padlock.
constexpr char kLockBadge[] =
    R"(<circle cx="112" cy="32" r="27" fill="#0c0d0f"/><circle cx="112" cy="32" r="22" fill="#ffb020"/>)"
    R"(<path d="M104.5 30 V25.5 A7.5 7.5 0 0 1 119.5 25.5 V30" fill="none" stroke="#16181c" stroke-width="4"/>)"
    R"(<rect x="100" y="29" width="24" height="17" rx="3" fill="#16181c"/>)";

// The same badge about its own centre, to be placed and scaled; the ring is
// 27 units across from the centre.
constexpr char kCentredBadge[] =
    R"(<circle r="27" fill="#0c0d0f"/><circle r="22" fill="#ffb020"/>)"
    R"(<path d="M-7.5 -2 V-6.5 A7.5 7.5 0 0 1 7.5 -6.5 V-2" fill="none" stroke="#16181c" stroke-width="4"/>)"
    R"(<rect x="-12" y="-3" width="24" height="17" rx="3" fill="#16181c"/>)";

const char* DialIconName(const std::string& action) {
  if (action == actions::kDialVolume) return "volume";
  if (action == actions::kDialTurnPage) return "pageturn";
  if (action == actions::kDialPrePlan) return "preplan";
  return nullptr;
}

}  // namespace

std::string GuardLooks::Held(const std::string& action, int step) {
  const std::string glyph = Glyph(action);
  if (glyph.empty()) return std::string();
  if (step < 0) step = 0;
  if (step > kHoldSteps) step = kHoldSteps;
  // The ring starts at the top and fills clockwise; its length is 2 pi 60.
  constexpr double kRing = 376.99;
  // The product is a double before the division, so no fraction is lost, and adding 0.5 rounds to
  // the nearest unit. Step 3 of 8 gives 141.37 and so 141; step 8 gives 377, the whole circle.
  const int filled = static_cast<int>(kRing * step / kHoldSteps + 0.5);
  std::string svg = kSvgOpen;
  svg += std::string("<rect width=\"144\" height=\"144\" fill=\"") + kBackground + "\"/>";
  svg += Placed(glyph, 72, 72, 0.7);
  svg += R"(<circle cx="72" cy="72" r="60" fill="none" stroke="#343942" stroke-width="12"/>)";
  // A circle's stroke begins at its rightmost point, hence the turn by -90 degrees. The gap of 400
  // is longer than the circumference, so the dash pattern cannot start a second arc.
  if (filled > 0) {
    svg += std::string(R"(<circle cx="72" cy="72" r="60" fill="none" stroke=")") + kAmber +
           R"(" stroke-width="12" stroke-dasharray=")" + std::to_string(filled) +
           R"svg( 400" transform="rotate(-90 72 72)"/>)svg";
  }
  svg += "</svg>";
  return DataUrl(svg);
}

std::string GuardLooks::Armed(const std::string& action, const std::string& text) {
  const std::string glyph = Glyph(action);
  if (glyph.empty()) return std::string();
  std::string svg = kSvgOpen;
  svg += std::string("<rect width=\"144\" height=\"144\" fill=\"") + kBackground + "\"/>";
  svg += std::string(R"(<rect x="6" y="6" width="132" height="132" rx="14" fill="none" stroke=")") + kAmber +
         R"(" stroke-width="12"/>)";
  svg += Placed(glyph, 72, 60, 0.6);
  svg += std::string(R"(<text x="72" y="121" text-anchor="middle" font-family="Arial, Microsoft YaHei, sans-serif" )") +
         R"(font-size="25" font-weight="bold" fill=")" + kAmber + "\">" + Escaped(text) + "</text>";
  svg += "</svg>";
  return DataUrl(svg);
}

std::vector<std::string> GuardLooks::Locked(const std::string& action) {
  std::vector<std::string> images;
  auto found = Pictures().find(action);
  if (found == Pictures().end()) return images;
  for (const char* state : found->second.states) {
    std::string svg = Embedded(kKeyStateSvgs, kKeyStateSvgsCount, state);
    const std::size_t end = svg.rfind("</svg>");
    // One missing picture drops the whole list, so a result is either empty or has an image for
    // each state at that state's index.
    if (end == std::string::npos) return std::vector<std::string>();
    // SVG paints in document order: added at the end, the dark sheet covers the picture and the
    // badge stays bright on top of it.
    svg.insert(end, std::string(R"(<rect width="144" height="144" fill="#0c0d0f" opacity="0.62"/>)") + kLockBadge);
    images.push_back(DataUrl(svg));
  }
  return images;
}

std::string GuardLooks::DialIcon(const std::string& action) {
  const char* name = DialIconName(action);
  if (name == nullptr) return std::string();
  const std::string svg = Embedded(kDialSvgs, kDialSvgsCount, name);
  return svg.empty() ? std::string() : DataUrl(svg);
}

std::string GuardLooks::LockedDialIcon(const std::string& action) {
  const char* name = DialIconName(action);
  if (name == nullptr) return std::string();
  std::string svg = Embedded(kDialSvgs, kDialSvgsCount, name);
  // The first closing bracket is taken as the end of the opening svg tag, so a dial icon must
  // begin with that tag, with no XML declaration or comment ahead of it.
  const std::size_t begin = svg.find('>');
  const std::size_t end = svg.rfind("</svg>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
  // The strip shows through the icon's empty corners: the icon itself fades,
  // as the strip's texts do. It is drawn a third of a key's size, so the
  // badge is larger than on a key, to read on the strip.
  svg.insert(end, std::string("</g>") + R"svg(<g transform="translate(106 38) scale(1.3)">)svg" + kCentredBadge + "</g>");
  // This insertion has to come second: its 17 characters would otherwise shift the closing tag
  // away from the position held in end.
  svg.insert(begin + 1, "<g opacity=\"0.4\">");
  return DataUrl(svg);
}

std::string GuardLooks::StripBadge() {
  return DataUrl(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="-28 -28 56 56">)") +
                 kCentredBadge + "</svg>");
}

std::string GuardLooks::Nothing() {
  return DataUrl(R"(<svg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="0 0 56 56"/>)");
}

}  // namespace zq
