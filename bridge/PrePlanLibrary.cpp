/*
 * Turns a parsed media-library report into a plan list without duplicates and an index that finds
 * a plan by identifier. One walk over the nested arrays feeds both the plan list and the item
 * count. Positions sorted by identifier do double duty: they expose duplicates while the list is
 * built, and later serve as the index that Find searches. PrepareMediaLibrary bundles the shared
 * library, the count and the report's compact text.
 */
#include "bridge/PrePlanLibrary.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

namespace {

constexpr char kPlanGroupName[] = "播放预案";
constexpr int32_t kPlanGroupType = 8;

// Calls visit(items) for the "data" array of each entry of every pre-plan
// group, in the library's order. Walked in place: a venue's library is
// megabytes, and a copy of each level would cost more than the walk.
template <typename Visit>
void ForEachPlanList(const nlohmann::json& mediaLibsReport, Visit visit) {
  const nlohmann::json* groups = FindArrayMember(mediaLibsReport, "MediaLibs");
  if (groups == nullptr) return;
  for (const nlohmann::json& group : *groups) {
    if (GetStringMember(group, "MediaGroup", "") != kPlanGroupName) continue;
    if (GetIntMember(group, "MediaGrouptype", 0) != kPlanGroupType) continue;
    const nlohmann::json* entries = FindArrayMember(group, "data");
    if (entries == nullptr) continue;
    for (const nlohmann::json& entry : *entries) {
      const nlohmann::json* items = FindArrayMember(entry, "data");
      if (items != nullptr) visit(*items);
    }
  }
}

// Positions of plans ordered by identifier, equal ones in list order.
std::vector<std::size_t> OrderById(const std::vector<PrePlanEntry>& plans) {
  std::vector<std::size_t> order(plans.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort must be stable: among equal identifiers the earliest position has to come first,
  // because FirstOfEachId keeps the head of each run.
  std::stable_sort(order.begin(), order.end(), [&plans](std::size_t a, std::size_t b) { return plans[a].id < plans[b].id; });
  return order;
}

}  // namespace

std::vector<PrePlanEntry> PrePlansOf(const nlohmann::json& mediaLibsReport) {
  std::vector<PrePlanEntry> found;
  ForEachPlanList(mediaLibsReport, [&found](const nlohmann::json& items) {
    for (const nlohmann::json& item : items) {
      std::string id = GetStringMember(item, "id", "");
      if (!id.empty()) found.push_back({std::move(id), GetStringMember(item, "name", "")});
    }
  });
  // Duplicates are removed across the whole report, so an identifier repeated in another entry or
  // group is dropped too.
  return FirstOfEachId(std::move(found));
}

std::vector<PrePlanEntry> FirstOfEachId(std::vector<PrePlanEntry> found) {
  // Sorted positions instead of a set of names: no node per plan.
  const std::vector<std::size_t> order = OrderById(found);
  std::vector<bool> repeated(found.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Each position is compared with its sorted neighbour, so all but the first of a run are
    // marked. For identifiers b, a, b the order is 1, 0, 2; position 2 is marked and b, a remain.
    if (found[order[i]].id == found[order[i - 1]].id) repeated[order[i]] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (repeated[i]) continue;
    // Survivors slide down over the gaps in list order; the test avoids moving an entry onto
    // itself, which could lose its strings.
    if (kept != i) found[kept] = std::move(found[i]);
    ++kept;
  }
  found.resize(kept);
  return found;
}

std::size_t PrePlanItemCount(const nlohmann::json& mediaLibsReport) {
  std::size_t count = 0;
  // Counts before identifiers are checked or duplicates dropped, so the result can exceed the
  // library's Size().
  ForEachPlanList(mediaLibsReport, [&count](const nlohmann::json& items) { count += items.size(); });
  return count;
}

// Relies on plans being declared before byId, so the index is built from the filled member. The
// this-> matters: the parameter of the same name has been moved from by then.
PrePlanLibrary::PrePlanLibrary(std::vector<PrePlanEntry> plans) : plans(std::move(plans)), byId(OrderById(this->plans)) {}

std::shared_ptr<const PrePlanLibrary> PrePlanLibrary::Of(const nlohmann::json& mediaLibsReport) {
  return std::make_shared<const PrePlanLibrary>(PrePlansOf(mediaLibsReport));
}

std::size_t PrePlanLibrary::Find(std::string_view id) const {
  // Binary search for the first identifier not less than the wanted one, hence the equality test
  // after it. With plans b, a the index is 1, 0: "b" gives 0, while "aa" also lands on b, differs
  // and gives kNotFound.
  auto at = std::lower_bound(byId.begin(), byId.end(), id,
                             [this](std::size_t position, std::string_view wanted) { return plans[position].id < wanted; });
  return at != byId.end() && plans[*at].id == id ? *at : kNotFound;
}

MediaLibraryAnswer PrepareMediaLibrary(const nlohmann::json& report) {
  MediaLibraryAnswer answer;
  answer.plans = PrePlanLibrary::Of(report);
  answer.itemLines = PrePlanItemCount(report);
  answer.pageText = DumpCompact(report);
  return answer;
}

}  // namespace zq
