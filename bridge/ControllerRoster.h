#pragma once
// ControllerRoster reads the list of controllers that the plugin's global
// settings may hold under "controllers", beside the default controller (the
// one configured under "controller", with the id "default"). Each entry has
// an id, a name and the connection members of "controller"; the members lay
// over the same base as the default's (built-in values, then the settings
// file). Entries that cannot be used are left out with one log line that
// names them by position and says why, never with a member's value.
//
// Plain functions over JSON values; no state, no threads.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/ControllerLinkSettings.h"

namespace zq {

struct ControllerEntry {
  std::string id;
  std::string name;  // what operators read; the id when the entry names none
  bool named = false;  // the entry gave a "name" of its own
  ControllerLinkSettings settings;
};

inline bool operator==(const ControllerEntry& a, const ControllerEntry& b) {
  return a.id == b.id && a.name == b.name && a.named == b.named && a.settings == b.settings;
}

struct ControllerRoster {
  static constexpr const char kDefaultId[] = "default";
  static constexpr const char kAllId[] = "*";
  static constexpr std::size_t kMaxControllers = 16;
  static constexpr std::size_t kMaxIdLength = 32;
  static constexpr std::size_t kMaxNameCharacters = 32;

  // 1-32 ASCII letters, digits, '-' and '_'.
  static bool IsValidId(const std::string& id);
  // Plain text of at most 32 characters: valid UTF-8, no control characters.
  static bool IsValidName(const std::string& name);
  // 127.x.x.x, "localhost" and "::1".
  static bool IsLoopbackHost(const std::string& host);

  // The entries of settings["controllers"], in order, the default not among
  // them. False when the member is missing or not an array (with its log
  // line): either changes nothing, and the controllers in use stay.
  static bool Parse(const nlohmann::json& globalSettings, const ControllerLinkSettings& base,
                    std::vector<ControllerEntry>* entries, const std::function<void(const std::string&)>& log);

  // The members of global settings, for the log: their names, the names of
  // an object's members and an array's length; never a value ("none" for
  // no members).
  static std::string MemberNames(const nlohmann::json& settings);

  // The default controller's name: settings["controller"]["name"] when it is
  // usable, else thisComputer for a loopback host and the host otherwise.
  // named tells whether the settings gave it.
  static std::string DefaultName(const nlohmann::json& controllerLayer, const ControllerLinkSettings& inUse,
                                 const std::string& thisComputer, bool* named);
};

}  // namespace zq
