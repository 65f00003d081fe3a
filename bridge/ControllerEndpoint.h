#pragma once
// ControllerEndpoint decides where the controller link connects and with
// which credentials. Values come in three layers, lowest first: the built-in
// defaults, "zentriq-link.json" beside the executable (both already merged
// into the base it is given), and the "controller" member of the plugin's
// global settings, which the Stream Deck application hands over after the
// plugin asks for them and whenever a settings page saves them. Each time the
// global settings arrive it works out the effective values and switches the
// link only when they differ from the ones in use. Members that cannot be
// used are left out with one log line each, naming the member, never its
// value.
//
// Owned by the ControllerSession; every call comes from the main thread (the
// plugin's start) or the host event loop, so it has no lock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/ControllerLinkSettings.h"

namespace zq {

class ControllerEndpoint {
 public:
  // Switches the link to url and settings (ControllerLink::Reconfigure).
  using SwitchLink = std::function<void(const std::string& url, const ControllerLinkSettings& settings)>;
  // Writes one log line; the default sends it to the plugin log.
  using Log = std::function<void(const std::string& line)>;

  // base: the defaults with the file laid over them; url: the URL the link
  // starts with; fileIgnored: what the file held that was left out.
  ControllerEndpoint(const ControllerLinkSettings& base, const std::string& url,
                     std::vector<IgnoredSetting> fileIgnored, SwitchLink switchLink, Log log = nullptr);

  // The command asking the Stream Deck application for the plugin's global
  // settings, sent right after registering. The first call also logs what
  // the settings file held that was left out: only now do log lines reach
  // the application.
  nlohmann::json GlobalSettingsRequest(const std::string& pluginUUID);

  // Handles the payload of a didReceiveGlobalSettings event. Returns true when
  // the link was switched. Payloads without "settings"."controller" change
  // nothing. linkReports: how many link reports there have been so far.
  bool OnGlobalSettings(const nlohmann::json& payload, uint64_t linkReports);
  // Switches to the given effective values (a controller of the list was
  // edited) unless they are the ones in use; label starts the log line.
  bool Use(const ControllerLinkSettings& effective, uint64_t linkReports, const std::string& label);

  // A settings page that has saved the controller values asks, with the
  // sendToPlugin payload {"controllerLink": "report"}, for the result. Link
  // reports go to the settings page of the latest host event, which the
  // request has just made it; but the first attempt with the new values may
  // have ended before, while the global settings event (which names no page)
  // was the latest. True when the plugin should send the page the link
  // status it holds: a report has come since the last switch, so that status
  // belongs to the values in use. Otherwise the next report reaches the page.
  bool WantsLinkStatus(const nlohmann::json& payload, uint64_t linkReports) const;

  const ControllerLinkSettings& SettingsInUse() const { return inUse; }
  const std::string& UrlInUse() const { return urlInUse; }

 private:
  void LogIgnored(const std::vector<IgnoredSetting>& ignored, const char* source);

  const ControllerLinkSettings base;
  std::vector<IgnoredSetting> fileIgnored;
  SwitchLink switchLink;
  Log log;
  ControllerLinkSettings inUse;
  std::string urlInUse;
  uint64_t reportsAtSwitch = 0;
};

}  // namespace zq
