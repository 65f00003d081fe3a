#pragma once
// Member lookups on JSON values that never raise: a missing member, a member
// of another type, or a value that is not an object all give the default.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zq {

using json = nlohmann::json;

bool GetObjectMember(const json& value, const std::string& key, json& out);
std::string GetStringMember(const json& value, const std::string& key, const std::string& defaultValue);
bool GetArrayMember(const json& value, const std::string& key, json& out);
// The array member itself, not a copy (a media library is megabytes); null
// when it is missing or not an array. Valid while value is.
const json* FindArrayMember(const json& value, const std::string& key);
bool GetBoolMember(const json& value, const std::string& key, bool defaultValue);
// A JSON integer, signed or unsigned, taken as a 32-bit signed integer; a
// floating-point number counts as missing.
int32_t GetIntMember(const json& value, const std::string& key, int32_t defaultValue);
// An event payload's "settings" object, or null.
json SettingsOf(const json& payload);

// The C library's atoi rules: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits gives 0; values
// beyond the 32-bit signed range give the nearest limit.
int32_t ParseLeadingInt(const std::string& text);

// Compact JSON text with keys sorted, non-ASCII as raw UTF-8 and each invalid
// UTF-8 sequence replaced by U+FFFD. Never throws on account of the content.
std::string DumpCompact(const json& value);

}  // namespace zq
