#pragma once
// The pre-plans of a media-library report: the items of the "播放预案" group
// (type 8), in the order the library lists them, each identifier once (the
// first item with an identifier names it). Items without an identifier are
// skipped; names are returned as the controller sent them.
//
// PrePlanLibrary keeps them, never changed once made, with an index by
// identifier: the keys, the pickers and the pair driver share one (a venue's
// library holds some 170,000 plans, read once on the link worker).
//
// Threads: pure functions, and a value that is read only once made; any
// thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq {

struct PrePlanEntry {
  std::string id;
  std::string name;
};

std::vector<PrePlanEntry> PrePlansOf(const nlohmann::json& mediaLibsReport);
// The first plan of each identifier, in their order.
std::vector<PrePlanEntry> FirstOfEachId(std::vector<PrePlanEntry> plans);

// How many items the entries of the pre-plan group list, named or not: the
// log has always had one line for each.
std::size_t PrePlanItemCount(const nlohmann::json& mediaLibsReport);

class PrePlanLibrary {
 public:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // plans: each identifier once.
  explicit PrePlanLibrary(std::vector<PrePlanEntry> plans);
  static std::shared_ptr<const PrePlanLibrary> Of(const nlohmann::json& mediaLibsReport);

  const std::vector<PrePlanEntry>& Plans() const { return plans; }
  std::size_t Size() const { return plans.size(); }
  bool Empty() const { return plans.empty(); }
  const PrePlanEntry& operator[](std::size_t at) const { return plans[at]; }
  // Where the plan of this identifier is in Plans(); kNotFound: none.
  std::size_t Find(std::string_view id) const;

 private:
  std::vector<PrePlanEntry> plans;
  std::vector<std::size_t> byId;  // positions in plans, ordered by identifier
};

// A media-library report made ready on the link worker, without the
// plugin's lock: the plans the keys, the pickers and a pair read, the text
// its settings pages get (the report in compact form, keys in byte order)
// and how many "有名称预案数据---" lines it logs. It reads nothing but the
// report.
struct MediaLibraryAnswer {
  std::shared_ptr<const PrePlanLibrary> plans;
  std::string pageText;
  std::size_t itemLines = 0;
};

// From the parsed report.
MediaLibraryAnswer PrepareMediaLibrary(const nlohmann::json& report);
// The same from the report's text in one pass, without the document (a
// venue's is several times the text); false when the text does not parse.
bool ReadMediaLibrary(const char* text, std::size_t length, MediaLibraryAnswer* answer);

}  // namespace zq
