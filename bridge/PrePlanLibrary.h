#pragma once
// The pre-plans of a media-library report: the items of the "播放预案" group
// (type 8), in the order the library lists them, each identifier once (the
// first item with an identifier names it). Items without an identifier are
// skipped; names are returned as the controller sent them.
//
// Threads: a pure function; any thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq {

struct PrePlanEntry {
  std::string id;
  std::string name;
};

std::vector<PrePlanEntry> PrePlansOf(const nlohmann::json& mediaLibsReport);

}  // namespace zq
