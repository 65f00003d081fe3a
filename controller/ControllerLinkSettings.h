#pragma once
// Where the plugin finds the Zentriq controller and what it presents on every
// connection: the controller's host and port, the fields of the
// authentication message and the Origin header. The defaults can be
// overridden by "zentriq-link.json" beside the executable and by the
// "controller" member of the plugin's global settings (see the README). The
// password is never logged or shown.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zq {

struct ControllerLinkSettings {
  static constexpr const char kDefaultWord[] = "zentriqsdk";
  static constexpr const char kFileName[] = "zentriq-link.json";
  static constexpr const char kDefaultHost[] = "127.0.0.1";
  static constexpr int32_t kDefaultPort = 1702;

  std::string username = kDefaultWord;
  std::string password = kDefaultWord;
  std::string ip = "127.0.0.1";
  std::string deviceid = "100001";
  std::string origin = kDefaultWord;  // at most 199 characters; empty leaves the header out
  std::string host = kDefaultHost;    // a host name or a dotted IPv4 address
  int32_t port = kDefaultPort;        // 1-65535
};

bool operator==(const ControllerLinkSettings& a, const ControllerLinkSettings& b);
inline bool operator!=(const ControllerLinkSettings& a, const ControllerLinkSettings& b) { return !(a == b); }

// Limits of what the socket layer takes. A host of at most kMaxHostLength
// keeps "ws://host:port" well under its 128-character URL limit.
constexpr std::size_t kMaxHostLength = 100;
constexpr std::size_t kMaxOriginLength = 199;

// A member of a settings layer that was left out, and why. Never holds the
// member's value (it may be the password).
struct IgnoredSetting {
  std::string member;
  std::string reason;
};

// True for a host name (letters, digits, hyphens, dot-separated labels of at
// most 63 characters, none starting or ending with a hyphen) or a dotted IPv4
// address, of at most kMaxHostLength characters. A scheme, a port, a path,
// blanks or anything else make it false.
bool IsValidControllerHost(const std::string& host);

// A port given as a JSON integer or as a text of decimal digits, in 1-65535.
bool ParseControllerPort(const nlohmann::json& value, int32_t* port);

// Lays the members of one settings layer (a JSON object) over settings:
// "host", "port", "username", "password", "ip", "deviceid", "origin". Every
// member is optional; one of the wrong type or with an unusable value leaves
// the value underneath in place and is listed in ignored (if given). Other
// members are not looked at. Never throws.
void MergeControllerLinkSettings(const nlohmann::json& layer, ControllerLinkSettings* settings,
                                 std::vector<IgnoredSetting>* ignored);

// "ws://host:port" for the controller.
std::string ControllerUrl(const ControllerLinkSettings& settings);

// Reads the overrides of a settings file given as JSON text over the
// built-in defaults. Text that is not a JSON object keeps all defaults (and
// is listed as ignored under the member name "(file)"). Never throws.
ControllerLinkSettings ParseControllerLinkSettings(const std::string& text,
                                                   std::vector<IgnoredSetting>* ignored = nullptr);

// The settings from the file at path; a missing file keeps the defaults
// quietly, an unreadable or malformed one keeps them and says so in ignored.
ControllerLinkSettings LoadControllerLinkSettings(const std::filesystem::path& path,
                                                  std::vector<IgnoredSetting>* ignored = nullptr);

}  // namespace zq
