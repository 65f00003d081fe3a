/*
 * Keeps a bounded set of open pages by context, each with its place in the order of appearance and
 * the last text of each kind. Appear must come before Changed, which answers false for an unknown
 * page.
 */
#include "bridge/OpenPages.h"

#include <algorithm>

namespace zq {

void OpenPages::Appear(const std::string& action, const std::string& context) {
  auto known = pages.find(context);
  if (known != pages.end()) {
    // Opened again: it starts from nothing, as a page that loads anew does.
    known->second = Open{action, ++appearances, {}};
    // Leaves before the limit check: a page opened again adds no entry, so no other has to go.
    return;
  }
  if (pages.size() >= kMaxPages) {
    auto oldest = std::min_element(pages.begin(), pages.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    pages.erase(oldest);
  }
  pages.emplace(context, Open{action, ++appearances, {}});
}

std::vector<OpenPages::Page> OpenPages::List() const {
  std::vector<std::pair<uint64_t, Page>> ordered;
  ordered.reserve(pages.size());
  // The order number travels with each page just for the sort and is dropped afterwards.
  for (const auto& page : pages) ordered.push_back({page.second.order, Page{page.second.action, page.first}});
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Page> list;
  list.reserve(ordered.size());
  for (auto& entry : ordered) list.push_back(std::move(entry.second));
  return list;
}

bool OpenPages::Changed(const std::string& context, const std::string& kind, const std::string& text) {
  auto page = pages.find(context);
  if (page == pages.end()) return false;
  std::string& last = page->second.lastSent[kind];
  if (last == text) return false;
  // Remembered before anything is sent, so a caller told true must send the text: asking again
  // gives false.
  last = text;
  return true;
}

}  // namespace zq
