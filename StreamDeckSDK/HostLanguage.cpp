#include "StreamDeckSDK/HostLanguage.h"

#include <cctype>
#include <vector>

namespace zq {

namespace {

// Lower case, cut at the separators a language tag is written with ("zh-Hant-TW",
// "zh_TW", "zh/TW", "en_US.UTF-8", "de_DE@euro"), empty parts dropped.
std::vector<std::string> TagParts(const std::string& code) {
  std::vector<std::string> parts(1);
  for (char c : code) {
    if (c == '.' || c == '@') break;
    if (c == '-' || c == '_' || c == '/' || c == '\\' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// Traditional characters: the script says so, or the region writes them.
bool WritesTraditional(const std::vector<std::string>& parts) {
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return true;
  }
  return false;
}

}  // namespace

std::string ClosestHostLanguage(const std::string& code) {
  const std::vector<std::string> parts = TagParts(code);
  if (parts.empty()) return "en";
  const std::string& language = parts.front();
  if (language == "zh") return WritesTraditional(parts) ? "zh_TW" : "zh_CN";
  for (const char* plain : {"de", "en", "es", "fr", "ja", "ko"}) {
    if (language == plain) return plain;
  }
  return "en";
}

}  // namespace zq
