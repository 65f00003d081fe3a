#pragma once
// The offline key pictures as SVG texts, generated at build time from
// plugin/images/offline/*.svg (cmake/EmbedSvgs.cmake). Read-only.

#include <cstddef>

namespace zq {

struct EmbeddedSvg {
  const char* name;  // the file name without ".svg"
  const char* text;
};

extern const EmbeddedSvg kOfflineKeySvgs[];
extern const std::size_t kOfflineKeySvgCount;

}  // namespace zq
