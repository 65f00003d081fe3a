#pragma once
// What the plugin presents to the Zentriq controller on every connection: the
// fields of the authentication message and the Origin header. The defaults
// can be overridden by "zentriq-link.json" beside the executable (see the
// README). The password is never logged or shown.

#include <filesystem>
#include <string>

namespace zq {

struct ControllerLinkSettings {
  static constexpr const char kDefaultWord[] = "zentriqsdk";
  static constexpr const char kFileName[] = "zentriq-link.json";

  std::string username = kDefaultWord;
  std::string password = kDefaultWord;
  std::string ip = "127.0.0.1";
  std::string deviceid = "100001";
  std::string origin = kDefaultWord;  // at most 199 characters; empty leaves the header out
};

bool operator==(const ControllerLinkSettings& a, const ControllerLinkSettings& b);
inline bool operator!=(const ControllerLinkSettings& a, const ControllerLinkSettings& b) { return !(a == b); }

// Reads the overrides of a settings file given as JSON text: each of the five
// members replaces the default when it is a string. Text that is not a JSON
// object keeps all defaults. Never throws.
ControllerLinkSettings ParseControllerLinkSettings(const std::string& text);

// The settings from the file at path; a missing, unreadable or malformed file
// keeps the defaults.
ControllerLinkSettings LoadControllerLinkSettings(const std::filesystem::path& path);

}  // namespace zq
