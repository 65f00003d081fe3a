/*
 * Turns JSON settings into checked connection values laid over the built-in defaults. Loading
 * reads the whole file, parsing keeps the defaults for malformed text, and the merge takes members
 * one by one, so a bad member costs only itself. A field is written only after its value has
 * passed its check. Refusals go into the caller's optional list with a fixed reason, without the
 * value.
 */
#include "controller/ControllerLinkSettings.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zq {

using json = nlohmann::json;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Starts with one empty label, so the result has one more label than the host has dots. "a..b" and
// "a." yield an empty label, which IsHostLabel refuses.
std::vector<std::string> SplitLabels(const std::string& host) {
  std::vector<std::string> labels(1);
  for (char c : host) {
    if (c == '.') {
      labels.emplace_back();
    } else {
      labels.back() += c;
    }
  }
  return labels;
}

bool IsAllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsHostLabel(const std::string& label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
  }
  return true;
}

// Four decimal parts of 0-255. A name made of numbers only must be one of
// these: "10.0.5" or "300.1.1.1" are typing mistakes, not host names.
bool IsDottedIpv4(const std::vector<std::string>& labels) {
  if (labels.size() != 4) return false;
  for (const std::string& label : labels) {
    // The digit and length checks come first: std::stoi then sees one to three digits, at most
    // 999, and cannot throw.
    if (!IsAllDigits(label) || label.size() > 3 || std::stoi(label) > 255) return false;
  }
  return true;
}

void Ignore(std::vector<IgnoredSetting>* ignored, const char* member, const char* reason) {
  if (ignored != nullptr) ignored->push_back({member, reason});
}

bool AnyText(const std::string&) { return true; }
bool FitsOrigin(const std::string& origin) { return origin.size() <= kMaxOriginLength; }

// A text member: taken when usable(text), else left out with `unusable` as
// the reason.
void ReadString(const json& layer, const char* member, std::string* field, std::vector<IgnoredSetting>* ignored,
                bool (*usable)(const std::string&) = AnyText, const char* unusable = nullptr) {
  auto it = layer.find(member);
  if (it == layer.end()) return;
  if (!it->is_string()) {
    Ignore(ignored, member, "not a text");
    return;
  }
  const std::string& text = it->get_ref<const std::string&>();
  if (!usable(text)) {
    // The default reason is null, which must not reach a std::string. The default check AnyText
    // refuses nothing, so whoever passes another check must pass a reason with it.
    Ignore(ignored, member, unusable);
    return;
  }
  *field = text;
}

}  // namespace

// A field added to the struct must be compared here too, or settings that differ only in it count
// as equal.
bool operator==(const ControllerLinkSettings& a, const ControllerLinkSettings& b) {
  return a.username == b.username && a.password == b.password && a.ip == b.ip && a.deviceid == b.deviceid &&
         a.origin == b.origin && a.host == b.host && a.port == b.port;
}

bool IsValidControllerHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  std::vector<std::string> labels = SplitLabels(host);
  bool numeric = true;
  for (const std::string& label : labels) {
    if (!IsHostLabel(label)) return false;
    numeric = numeric && IsAllDigits(label);
  }
  return !numeric || IsDottedIpv4(labels);
}

bool ParseControllerPort(const json& value, int32_t* port) {
  int64_t number = 0;
  if (value.is_number_integer()) {
    // An unsigned number too large for int64_t turns negative here and fails the range check
    // below.
    number = value.get<int64_t>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // At most five digits, so std::stoll cannot overflow: "01702" gives 1702, while "99999"
    // converts and then fails the range check.
    if (!IsAllDigits(text) || text.size() > 5) return false;
    number = std::stoll(text);
  } else {
    return false;
  }
  if (number < 1 || number > 65535) return false;
  *port = static_cast<int32_t>(number);
  return true;
}

void MergeControllerLinkSettings(const json& layer, ControllerLinkSettings* settings,
                                 std::vector<IgnoredSetting>* ignored) {
  if (!layer.is_object()) return;
  ReadString(layer, "host", &settings->host, ignored, IsValidControllerHost,
             "not a host name or IPv4 address (no scheme, port, path or blanks; at most 100 characters)");
  auto port = layer.find("port");
  if (port != layer.end() && !ParseControllerPort(*port, &settings->port)) {
    Ignore(ignored, "port", "not a whole number in 1-65535");
  }
  ReadString(layer, "username", &settings->username, ignored);
  ReadString(layer, "password", &settings->password, ignored);
  ReadString(layer, "ip", &settings->ip, ignored);
  ReadString(layer, "deviceid", &settings->deviceid, ignored);
  ReadString(layer, "origin", &settings->origin, ignored, FitsOrigin, "longer than 199 characters");
}

std::string ControllerUrl(const ControllerLinkSettings& settings) {
  return "ws://" + settings.host + ":" + std::to_string(settings.port);
}

ControllerLinkSettings ParseControllerLinkSettings(const std::string& text, std::vector<IgnoredSetting>* ignored) {
  ControllerLinkSettings settings;
  // With exceptions off, malformed text yields a discarded value, which is no object and so takes
  // the same path as a valid "[]".
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    Ignore(ignored, "(file)", "not a JSON object");
    return settings;
  }
  MergeControllerLinkSettings(document, &settings, ignored);
  return settings;
}

ControllerLinkSettings LoadControllerLinkSettings(const std::filesystem::path& path,
                                                  std::vector<IgnoredSetting>* ignored) {
  std::error_code ec;
  // Asking first separates a missing file, which stays quiet, from one that will not open, which
  // is listed. The error_code form does not throw.
  if (!std::filesystem::exists(path, ec)) return ControllerLinkSettings();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Ignore(ignored, "(file)", "cannot be read");
    return ControllerLinkSettings();
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseControllerLinkSettings(text, ignored);
}

}  // namespace zq
