#include "controller/ControllerLinkSettings.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace zq {

namespace {

void Override(const nlohmann::json& document, const char* key, std::string& field) {
  auto it = document.find(key);
  if (it != document.end() && it->is_string()) field = it->get<std::string>();
}

}  // namespace

bool operator==(const ControllerLinkSettings& a, const ControllerLinkSettings& b) {
  return a.username == b.username && a.password == b.password && a.ip == b.ip && a.deviceid == b.deviceid &&
         a.origin == b.origin;
}

ControllerLinkSettings ParseControllerLinkSettings(const std::string& text) {
  ControllerLinkSettings settings;
  nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return settings;
  Override(document, "username", settings.username);
  Override(document, "password", settings.password);
  Override(document, "ip", settings.ip);
  Override(document, "deviceid", settings.deviceid);
  Override(document, "origin", settings.origin);
  return settings;
}

ControllerLinkSettings LoadControllerLinkSettings(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ControllerLinkSettings();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseControllerLinkSettings(text);
}

}  // namespace zq
