#pragma once
// OpenPages keeps the settings pages (property inspectors) that are open:
// from propertyInspectorDidAppear until propertyInspectorDidDisappear, per
// key or dial, whatever device it is on. It also keeps what each page last
// got of the messages that keep it current (its controller's link status,
// the controller list, the link's reason), so that a page gets one only when
// it changes. A disappear may never come (a page that crashed, a device
// unplugged): at most kMaxPages are kept, and the oldest goes first.
//
// Threads: owned by the bridge; every call is made with the plugin's lock
// held (host event thread and controller link worker); no lock of its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zq {

class OpenPages {
 public:
  static constexpr std::size_t kMaxPages = 64;

  struct Page {
    std::string action;
    std::string context;
  };

  void Appear(const std::string& action, const std::string& context);
  void Disappear(const std::string& context) { pages.erase(context); }
  // The open pages, the oldest first.
  std::vector<Page> List() const;
  std::size_t Size() const { return pages.size(); }

  // True when the page is open and `text` differs from what it last got
  // as `kind`; then it counts as sent.
  bool Changed(const std::string& context, const std::string& kind, const std::string& text);

 private:
  struct Open {
    std::string action;
    uint64_t order = 0;
    std::map<std::string, std::string> lastSent;  // kind -> text
  };
  std::map<std::string, Open> pages;  // by context
  uint64_t appearances = 0;
};

}  // namespace zq
