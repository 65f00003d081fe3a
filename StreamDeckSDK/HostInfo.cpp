#include "StreamDeckSDK/HostInfo.h"

#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

namespace {

// A device without a type shows -1, and one without a size object has no dimensions at all:
// "unnamed device (type -1)".
std::string DeviceText(const json& device) {
  std::string text = GetStringMember(device, "name", "unnamed device");
  text += " (type " + std::to_string(GetIntMember(device, "type", -1));
  json size;
  if (GetObjectMember(device, "size", size)) {
    text += ", " + std::to_string(GetIntMember(size, "columns", 0)) + "x" + std::to_string(GetIntMember(size, "rows", 0));
  }
  return text + ")";
}

std::string OrUnknown(const std::string& text) { return text.empty() ? "unknown" : text; }

}  // namespace

HostInfo ParseHostInfo(const std::string& info) {
  HostInfo result;
  // Nested too deep to copy its members: unusable, as a text that does not parse.
  if (!JsonDepthWithin(info)) return result;
  const json document = json::parse(info, nullptr, false);
  if (!document.is_object()) return result;
  json part;
  if (GetObjectMember(document, "plugin", part)) result.pluginVersion = GetStringMember(part, "version", "");
  if (GetObjectMember(document, "application", part)) {
    result.appVersion = GetStringMember(part, "version", "");
    result.language = GetStringMember(part, "language", "");
    const std::string platform = GetStringMember(part, "platform", "");
    const std::string platformVersion = GetStringMember(part, "platformVersion", "");
    result.system = platformVersion.empty() ? platform : platform + " " + platformVersion;
  }
  json devices;
  if (GetArrayMember(document, "devices", devices)) {
    for (const json& device : devices) {
      if (device.is_object()) result.devices.push_back(DeviceText(device));
    }
  }
  return result;
}

std::vector<std::string> HostInfoLines(const HostInfo& info, const std::string& build) {
  std::vector<std::string> lines;
  lines.push_back("plugin version " + OrUnknown(info.pluginVersion) + " (" + build + ")");
  lines.push_back("Stream Deck application " + OrUnknown(info.appVersion) + ", language " +
                  OrUnknown(info.language) + ", system " + OrUnknown(info.system));
  // Also reached when the array held no usable entry. The result therefore has at least three
  // lines: two fixed ones, then this one or one per device.
  if (info.devices.empty()) lines.push_back("devices: none reported");
  for (const std::string& device : info.devices) lines.push_back("device: " + device);
  return lines;
}

}  // namespace zq
