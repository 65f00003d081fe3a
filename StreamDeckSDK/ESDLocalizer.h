#pragma once
// The process-wide table of localized texts: the "Localization" object of
// "<language>.json" in the plugin folder, or null when there is none. Created
// once on the main thread during start-up; never replaced.

#include <string>

#include <nlohmann/json.hpp>

namespace zq {

void InitLocalizer(const std::string& languageCode);
// Null before InitLocalizer and when no usable language file was found.
const nlohmann::json* GetLocalizer();

// The localized text under key, or fallback when there is none (no table,
// or no string under that key).
std::string LocalizedText(const std::string& key, const std::string& fallback);

// True when a language code names a file inside the plugin folder: no ".."
// component, not absolute, no drive letter or other colon.
bool IsSafeLanguageCode(const std::string& languageCode);

// Tests only: forget the table so InitLocalizer loads again.
void ResetLocalizerForTest();

}  // namespace zq
