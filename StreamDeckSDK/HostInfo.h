#pragma once
// What the Stream Deck application tells the plugin about itself at start
// (the -info text): the plugin's version, the application's version and
// language, the system, and the devices. Read once by start-up, for the
// first lines of the log file and for the diagnostics a settings page shows.

#include <string>
#include <vector>

namespace zq {

struct HostInfo {
  std::string pluginVersion;  // "" when the text names none
  std::string appVersion;
  std::string language;
  std::string system;  // "windows 10.0.19045"
  // One text per device: "Stream Deck + (type 7, 4x2)".
  std::vector<std::string> devices;
};

// Never throws: parts that are missing or unusable stay empty.
HostInfo ParseHostInfo(const std::string& info);

// The first lines of each run's log: the plugin, the application, the system
// and the devices.
std::vector<std::string> HostInfoLines(const HostInfo& info, const std::string& build);

}  // namespace zq
