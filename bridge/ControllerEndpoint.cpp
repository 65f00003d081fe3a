/*
 * Lays each arriving set of global settings over a fixed base and moves the link only when the
 * outcome differs from what is in use. Global settings and direct edits both end in Use, which
 * stores the new values and the caller's report count. WantsLinkStatus compares against that
 * count, so all three calls need the same running counter.
 */
#include "bridge/ControllerEndpoint.h"

#include <utility>

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

using json = nlohmann::json;

ControllerEndpoint::ControllerEndpoint(const ControllerLinkSettings& base, const std::string& url,
                                       std::vector<IgnoredSetting> fileIgnored, SwitchLink switchLink, Log log)
    : base(base),
      fileIgnored(std::move(fileIgnored)),
      switchLink(std::move(switchLink)),
      log(log ? std::move(log) : [](const std::string& line) { PluginLog(__FILE__, line); }),
      inUse(base),
      urlInUse(url) {}

json ControllerEndpoint::GlobalSettingsRequest(const std::string& pluginUUID) {
  LogIgnored(fileIgnored, ControllerLinkSettings::kFileName);
  // Emptied so that a repeated request does not log the same members again.
  fileIgnored.clear();
  json request;
  request["event"] = "getGlobalSettings";
  request["context"] = pluginUUID;
  return request;
}

bool ControllerEndpoint::OnGlobalSettings(const json& payload, uint64_t linkReports) {
  json settings;
  if (!GetObjectMember(payload, "settings", settings)) return false;
  auto layer = settings.find("controller");
  if (layer == settings.end()) return false;
  if (!layer->is_object()) {
    log("Controller settings ignored: \"controller\" of the global settings is not an object");
    return false;
  }
  // Starts from base, not inUse: a member no longer in the global settings falls back to its base
  // value.
  ControllerLinkSettings effective = base;
  std::vector<IgnoredSetting> ignored;
  MergeControllerLinkSettings(*layer, &effective, &ignored);
  LogIgnored(ignored, "the global settings");

  return Use(effective, linkReports, "Controller link");
}

bool ControllerEndpoint::Use(const ControllerLinkSettings& effective, uint64_t linkReports, const std::string& label) {
  const std::string url = ControllerUrl(effective);
  if (url == urlInUse && effective == inUse) return false;
  inUse = effective;
  urlInUse = url;
  // With 3 reports so far, WantsLinkStatus stays false at 3 and turns true from 4. Set before
  // switchLink runs, so a report counted during that call is already newer.
  reportsAtSwitch = linkReports;
  log(label + " switching to " + url + " as user \"" + effective.username + "\"");
  if (switchLink) switchLink(urlInUse, inUse);
  return true;
}

bool ControllerEndpoint::WantsLinkStatus(const json& payload, uint64_t linkReports) const {
  return GetStringMember(payload, "controllerLink", "") == "report" && linkReports > reportsAtSwitch;
}

void ControllerEndpoint::LogIgnored(const std::vector<IgnoredSetting>& ignored, const char* source) {
  for (const IgnoredSetting& item : ignored) {
    log("Controller setting \"" + item.member + "\" of " + source + " ignored: " + item.reason);
  }
}

}  // namespace zq
