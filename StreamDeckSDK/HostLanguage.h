#pragma once
// The Stream Deck application's eight languages, and which of them a language
// code from the host's info text means. The application hands over one of
// "de", "en", "es", "fr", "ja", "ko", "zh_CN" and "zh_TW"; a code written
// another way ("zh-TW", "ZH_tw", "de_AT", " fr ") still means one of them, and
// anything else (missing, empty, "pt_BR") is English, so the plugin always
// finds a language file it ships. A pure function, safe on any thread.

#include <string>

namespace zq {

// The language file's code for a host language code: one of the eight,
// never empty.
std::string ClosestHostLanguage(const std::string& code);

}  // namespace zq
