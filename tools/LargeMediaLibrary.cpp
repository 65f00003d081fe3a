#include "tools/LargeMediaLibrary.h"

#include <cstdio>

namespace zq::tools {

namespace {

// About 120 bytes an item, as the controller's own items are.
std::string Item(std::size_t n) {
  char id[32];
  std::snprintf(id, sizeof id, "pp-%06zu", n);
  char name[96];
  std::snprintf(name, sizeof name, "Clip %06zu - stage wide 3840x1080 loop", n);
  return std::string(R"({"id":")") + id + R"(","isGroup":false,"name":")" + name + R"(","type":3})";
}

// The answer around its items; the members in byte order, as the JSON
// library writes them.
const char kHead[] = R"({"MediaLibs":[{"MediaGroup":"播放预案","MediaGrouptype":8,"data":[{"data":[)";
const char kTail[] = R"(],"isGroup":true,"name":"Venue"}]}],"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10"})";

}  // namespace

std::string LargeMediaLibrary(std::size_t bytes) {
  std::string text = kHead;
  text.reserve(bytes + 256);
  for (std::size_t n = 1; text.size() + sizeof kTail - 1 < bytes; ++n) {
    if (n > 1) text += ',';
    text += Item(n);
  }
  return text + kTail;
}

std::size_t LargeMediaLibraryPlans(std::size_t bytes) {
  std::size_t size = sizeof kHead - 1 + sizeof kTail - 1;
  std::size_t plans = 0;
  while (size < bytes) {
    size += Item(plans + 1).size() + (plans > 0 ? 1 : 0);
    ++plans;
  }
  return plans;
}

}  // namespace zq::tools
