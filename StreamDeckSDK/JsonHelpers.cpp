#include "StreamDeckSDK/JsonHelpers.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace zq {

namespace {

// The result points into value, so changing or destroying value can leave it dangling.
const json* FindMember(const json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

// Stays null when the lookup fails, because GetObjectMember writes its out parameter only on
// success.
json SettingsOf(const json& payload) {
  json settings;
  GetObjectMember(payload, "settings", settings);
  return settings;
}

bool GetObjectMember(const json& value, const std::string& key, json& out) {
  const json* member = FindMember(value, key);
  if (member == nullptr || !member->is_object()) return false;
  out = *member;
  return true;
}

std::string GetStringMember(const json& value, const std::string& key, const std::string& defaultValue) {
  const json* member = FindMember(value, key);
  if (member == nullptr || !member->is_string()) return defaultValue;
  return member->get<std::string>();
}

const json* FindArrayMember(const json& value, const std::string& key) {
  const json* member = FindMember(value, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

bool GetArrayMember(const json& value, const std::string& key, json& out) {
  const json* member = FindMember(value, key);
  if (member == nullptr || !member->is_array()) return false;
  out = *member;
  return true;
}

bool GetBoolMember(const json& value, const std::string& key, bool defaultValue) {
  const json* member = FindMember(value, key);
  if (member == nullptr || !member->is_boolean()) return defaultValue;
  return member->get<bool>();
}

int32_t GetIntMember(const json& value, const std::string& key, int32_t defaultValue) {
  const json* member = FindMember(value, key);
  if (member == nullptr) return defaultValue;
  // Out-of-range integers wrap like a plain conversion to int32_t would.
  if (member->is_number_unsigned()) return static_cast<int32_t>(member->get<uint64_t>());
  // Also true for unsigned numbers, so the unsigned test must come first; there 4294967295 becomes
  // -1.
  if (member->is_number_integer()) return static_cast<int32_t>(member->get<int64_t>());
  return defaultValue;
}

int32_t ParseLeadingInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Takes one sign at most: "+-5" stops at the second and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  // 2147483648, the magnitude of the lowest int32_t, so "-2147483648" converts exactly.
  const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Capping at each digit keeps the next multiplication by ten well inside int64_t.
    if (magnitude > limit) magnitude = limit;  // saturate; keeps consuming digits
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  // "2147483648" reaches the limit and gives 2147483647.
  return magnitude >= limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

namespace {

// The index of the quote that ends the string whose content starts at from,
// or npos when it does not end. A media library is mostly strings: memchr
// finds each quote, and one after an odd run of backslashes is escaped.
std::size_t StringEnd(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (found == nullptr) break;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return std::string_view::npos;
}

// The index of the last byte of the comment that starts at from (its '/'),
// or npos when it runs to the end: "//" to the line's end, "/*" to "*/".
std::size_t CommentEnd(std::string_view text, std::size_t from) {
  if (text[from + 1] == '/') return text.find_first_of("\n\r", from + 2);
  const std::size_t close = text.find("*/", from + 2);
  return close == std::string_view::npos ? close : close + 1;
}

}  // namespace

bool JsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = StringEnd(text, i + 1);
    } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      i = CommentEnd(text, i);
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer without its opener makes the text fail to parse; not
      // counting below zero keeps it from hiding the openers after it.
      --depth;
    }
    // An unterminated string or comment holds the rest of the text.
    if (i == std::string_view::npos) break;
  }
  return true;
}

std::string DumpCompact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zq
