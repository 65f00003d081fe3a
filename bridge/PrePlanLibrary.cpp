/*
 * Descends from the report's "MediaLibs" groups through the entries' "data" to the items, and
 * collects the plans on the way. A group or entry without its array is passed over, and a report
 * without groups gives an empty list.
 */
#include "bridge/PrePlanLibrary.h"

#include <cstdint>
#include <set>

#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

namespace {

constexpr char kPlanGroupName[] = "播放预案";
constexpr int32_t kPlanGroupType = 8;

}  // namespace

std::vector<PrePlanEntry> PrePlansOf(const nlohmann::json& mediaLibsReport) {
  std::vector<PrePlanEntry> found;
  std::set<std::string> seen;
  // Walked in place: a venue's library is megabytes, and a copy of each
  // level would cost more than the walk.
  const nlohmann::json* groups = FindArrayMember(mediaLibsReport, "MediaLibs");
  if (groups == nullptr) return found;
  for (const nlohmann::json& group : *groups) {
    if (GetStringMember(group, "MediaGroup", "") != kPlanGroupName) continue;
    if (GetIntMember(group, "MediaGrouptype", 0) != kPlanGroupType) continue;
    const nlohmann::json* entries = FindArrayMember(group, "data");
    if (entries == nullptr) continue;
    for (const nlohmann::json& entry : *entries) {
      const nlohmann::json* items = FindArrayMember(entry, "data");
      if (items == nullptr) continue;
      for (const nlohmann::json& item : *items) {
        std::string id = GetStringMember(item, "id", "");
        // The set spans all groups and entries, so a repeat is dropped wherever it turns up: ids
        // a, b, a give a, b, with the name from the first a.
        if (id.empty() || !seen.insert(id).second) continue;
        found.push_back({id, GetStringMember(item, "name", "")});
      }
    }
  }
  return found;
}

}  // namespace zq
