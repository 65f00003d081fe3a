#pragma once
// The offline key pictures and the badged key pictures of controller pairs
// as SVG texts, generated at build time from plugin/images/offline/*.svg and
// plugin/images/paired/*.svg (cmake/EmbedSvgs.cmake). Read-only.

#include <cstddef>

namespace zq {

struct EmbeddedSvg {
  const char* name;  // the file name without ".svg"
  const char* text;
};

extern const EmbeddedSvg kOfflineKeySvgs[];
extern const std::size_t kOfflineKeySvgCount;
extern const EmbeddedSvg kPairedKeySvgs[];
extern const std::size_t kPairedKeySvgCount;

}  // namespace zq
