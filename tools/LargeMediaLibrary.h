#pragma once
// A controller's answer to the media-library query as a large venue's server
// gives it: one pre-plan group holding as many plans as it takes to reach a
// size (a few thousand media items make some 500 KB). The tests, the
// benchmark and the demo's generated scenario all use it, so that they
// measure and show the same library.

#include <cstddef>
#include <string>

namespace zq::tools {

// The "ZentriqMsg_GetMediaLibs" answer, compact JSON with its members in byte
// order (as the plugin forwards it), of at least `bytes` bytes and at most one
// item more. Plans are "pp-<n>" named "Clip <n> …", in order.
std::string LargeMediaLibrary(std::size_t bytes);

// How many plans LargeMediaLibrary(bytes) holds.
std::size_t LargeMediaLibraryPlans(std::size_t bytes);

}  // namespace zq::tools
