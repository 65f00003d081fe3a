/*
 * Checks and reads the configured controller list, and supplies the names and log text that go
 * with it. Parse walks the array once, skips an unusable entry with a log line and lays the
 * members of an accepted one over its own copy of the base settings. A bad name or connection
 * member costs that member, not the entry. Nothing is kept between calls.
 */
#include "bridge/ControllerRoster.h"

#include <set>

namespace zq {

using json = nlohmann::json;

namespace {

bool IsIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The number of characters of valid UTF-8 text without control characters;
// -1 for anything else.
long CountPlainCharacters(const std::string& text) {
  // Counts code points, not bytes: a three-byte Chinese character adds 1.
  long count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed; without the cast a byte such as 0xE6 would be negative and pass
    // for ASCII.
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xE6 >> 4 is 0xE, so 3 bytes. A continuation byte
    // (0x80-0xBF) in this place matches none of the patterns and gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Also stops a sequence cut off by the end of the text, before the loop below reads past it.
    if (length == 0 || i + length > text.size()) return -1;
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) return -1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += length;
    ++count;
  }
  return count;
}

std::string Position(std::size_t index) { return "Controller list entry " + std::to_string(index + 1); }

}  // namespace

bool ControllerRoster::IsValidId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    if (!IsIdCharacter(c)) return false;
  }
  return true;
}

bool ControllerRoster::IsValidName(const std::string& name) {
  // Empty text (0) and unusable text (-1) both fail the first test, so the cast never sees a
  // negative count.
  long characters = CountPlainCharacters(name);
  return characters > 0 && static_cast<std::size_t>(characters) <= kMaxNameCharacters;
}

bool ControllerRoster::IsLoopbackHost(const std::string& host) {
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool ControllerRoster::Parse(const json& globalSettings, const ControllerLinkSettings& base,
                             std::vector<ControllerEntry>* entries,
                             const std::function<void(const std::string&)>& log) {
  // Cleared before any return: after false the output is empty and does not stand for the list in
  // use.
  entries->clear();
  if (!globalSettings.is_object()) return false;
  auto list = globalSettings.find("controllers");
  if (list == globalSettings.end()) return false;
  if (!list->is_array()) {
    // Ignored as a missing list is: the controllers in use stay connected.
    log("Controller list ignored: \"controllers\" of the global settings is not an array");
    return false;
  }
  std::set<std::string> ids;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    auto drop = [&](const char* reason) { log(Position(i) + " ignored: " + reason); };
    // The limit counts positions, not accepted entries: a dropped entry among the first 16 still
    // uses up its place.
    if (i >= kMaxControllers) {
      drop("more than 16 controllers");
      continue;
    }
    if (!item.is_object()) {
      drop("not an object");
      continue;
    }
    auto idMember = item.find("id");
    if (idMember == item.end() || !idMember->is_string()) {
      drop("no \"id\" text");
      continue;
    }
    const std::string& id = idMember->get_ref<const std::string&>();
    if (!IsValidId(id)) {
      drop("the id is not 1-32 letters, digits, '-' or '_'");
      continue;
    }
    if (id == kDefaultId) {
      drop("the id \"default\" is the default controller's");
      continue;
    }
    // The first entry with an id keeps it. An entry dropped further up has not claimed its id.
    if (!ids.insert(id).second) {
      drop("the id is repeated");
      continue;
    }
    ControllerEntry entry;
    entry.id = id;
    entry.name = id;
    entry.settings = base;
    auto name = item.find("name");
    if (name != item.end()) {
      if (name->is_string() && IsValidName(name->get_ref<const std::string&>())) {
        entry.name = name->get<std::string>();
        entry.named = true;
      } else {
        log("Controller setting \"name\" of " + Position(i) + " (\"" + id +
            "\") ignored: not a text of 1-32 characters");
      }
    }
    std::vector<IgnoredSetting> ignored;
    MergeControllerLinkSettings(item, &entry.settings, &ignored);
    for (const IgnoredSetting& member : ignored) {
      log("Controller setting \"" + member.member + "\" of " + Position(i) + " (\"" + id +
          "\") ignored: " + member.reason);
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

std::string ControllerRoster::DefaultName(const json& controllerLayer, const ControllerLinkSettings& inUse,
                                          const std::string& thisComputer, bool* named) {
  *named = false;
  if (controllerLayer.is_object()) {
    auto name = controllerLayer.find("name");
    if (name != controllerLayer.end() && name->is_string() && IsValidName(name->get_ref<const std::string&>())) {
      *named = true;
      return name->get<std::string>();
    }
  }
  return IsLoopbackHost(inUse.host) ? thisComputer : inUse.host;
}

std::string ControllerRoster::MemberNames(const nlohmann::json& settings) {
  std::string members;
  // Null and an empty object give "none"; key() throws on a non-empty array or a plain value. An
  // object with host and port under "controller" and two list entries reads "controller (host
  // port), controllers (2 entries)".
  for (auto member = settings.begin(); member != settings.end(); ++member) {
    if (!members.empty()) members += ", ";
    members += member.key();
    if (member->is_object()) {
      std::string inner;
      for (auto field = member->begin(); field != member->end(); ++field) inner += (inner.empty() ? "" : " ") + field.key();
      members += " (" + inner + ")";
    } else if (member->is_array()) {
      members += " (" + std::to_string(member->size()) + " entries)";
    }
  }
  return members.empty() ? "none" : members;
}

}  // namespace zq
