#pragma once
// Member lookups on JSON values that never raise: a missing member, a member
// of another type, or a value that is not an object all give the default.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The deepest nesting of arrays and objects a text from outside may have.
// The JSON library copies, compares and writes a document by recursion, a
// level of the stack per level of nesting: a text far smaller than the
// frames the links take (a million levels in 2 MB) overflows the stack.
inline constexpr int kMaxJsonDepth = 64;

// False when text nests arrays and objects deeper than maxDepth: a scan of
// the bytes, before and instead of a parse, that counts '[' and '{' outside
// strings and comments (a comment counts as the JSON library reads one
// where it accepts comments; in a strict text it is an error anyway). It does
// not check the text otherwise: a text within the limit may still not parse.
bool JsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// Compact JSON text with keys sorted, non-ASCII as raw UTF-8 and each invalid
// UTF-8 sequence replaced by U+FFFD. Never throws on account of the content.
std::string DumpCompact(const json& value);

}  // namespace zq
