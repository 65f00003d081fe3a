#pragma once
// Pictures built into the executable as SVG texts, generated at build time
// by cmake/EmbedSvgs.cmake: the offline key pictures (plugin/images/offline),
// the badged pictures of controller pairs (plugin/images/paired), the action
// icons (plugin/images/actions), the keys' state images
// (plugin/images/keys) and the dials' icons (plugin/images/dials). Read-only.

#include <cstddef>

namespace zq {

struct EmbeddedSvg {
  const char* name;  // the file name without ".svg"
  const char* text;
};

extern const EmbeddedSvg kOfflineKeySvgs[];
extern const std::size_t kOfflineKeySvgCount;
extern const EmbeddedSvg kPairedKeySvgs[];
extern const std::size_t kPairedKeySvgsCount;
extern const EmbeddedSvg kActionSvgs[];
extern const std::size_t kActionSvgsCount;
extern const EmbeddedSvg kKeyStateSvgs[];
extern const std::size_t kKeyStateSvgsCount;
extern const EmbeddedSvg kDialSvgs[];
extern const std::size_t kDialSvgsCount;

}  // namespace zq
