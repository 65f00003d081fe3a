#include "StreamDeckSDK/JsonHelpers.h"

#include <cctype>
#include <limits>

namespace zq {

namespace {

const json* FindMember(const json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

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
  if (member->is_number_integer()) return static_cast<int32_t>(member->get<int64_t>());
  return defaultValue;
}

int32_t ParseLeadingInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) magnitude = limit;  // saturate; keeps consuming digits
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude >= limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

bool JsonDepthWithin(std::string_view text, int maxDepth) {
  enum class In { kValue, kString, kLineComment, kBlockComment };
  In in = In::kValue;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (in) {
      case In::kString:
        if (c == '\\') {
          ++i;  // the escaped byte, a quote included, ends nothing
        } else if (c == '"') {
          in = In::kValue;
        }
        break;
      case In::kLineComment:
        if (c == '\n' || c == '\r') in = In::kValue;
        break;
      case In::kBlockComment:
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          ++i;
          in = In::kValue;
        }
        break;
      case In::kValue:
        if (c == '"') {
          in = In::kString;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
          in = text[++i] == '/' ? In::kLineComment : In::kBlockComment;
        } else if (c == '[' || c == '{') {
          if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
          // A closer without its opener makes the text fail to parse; not
          // counting below zero keeps it from hiding the openers after it.
          --depth;
        }
        break;
    }
  }
  return true;
}

std::string DumpCompact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zq
