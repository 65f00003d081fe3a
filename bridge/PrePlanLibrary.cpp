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
  nlohmann::json groups;
  GetArrayMember(mediaLibsReport, "MediaLibs", groups);
  for (const nlohmann::json& group : groups) {
    if (GetStringMember(group, "MediaGroup", "") != kPlanGroupName) continue;
    if (GetIntMember(group, "MediaGrouptype", 0) != kPlanGroupType) continue;
    nlohmann::json entries;
    GetArrayMember(group, "data", entries);
    for (const nlohmann::json& entry : entries) {
      nlohmann::json items;
      GetArrayMember(entry, "data", items);
      for (const nlohmann::json& item : items) {
        std::string id = GetStringMember(item, "id", "");
        if (id.empty() || !seen.insert(id).second) continue;
        found.push_back({id, GetStringMember(item, "name", "")});
      }
    }
  }
  return found;
}

}  // namespace zq
