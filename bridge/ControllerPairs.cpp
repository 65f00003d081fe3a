/*
 * Builds the main-and-backup pairs from the global settings and finds them again by either side.
 * Parse works in two steps: WishesOf gathers the configured controllers that ask for a backup,
 * then Refusal tests the wishes one by one against the whole gathered set and the pairs accepted
 * so far. Use stores a result, and the two lookups search what Use stored last.
 */
#include "bridge/ControllerPairs.h"

#include <algorithm>

#include "bridge/ControllerRoster.h"
#include "bridge/KeySettings.h"

namespace zq {

namespace {

using json = nlohmann::json;

// A controller's wish: its id, the backup it names and the delay.
struct Wish {
  std::string main;
  // Points into the settings JSON given to Parse, so a wish must not outlive it. The raw value is
  // kept because Refusal still has to report one that is not text.
  const json* backup = nullptr;
  int32_t delayMs = 0;
};

bool Has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The wishes of the default layer and of the list's configured entries.
std::vector<Wish> WishesOf(const json& settings, const std::vector<std::string>& ids) {
  std::vector<Wish> wishes;
  auto add = [&](const std::string& id, const json& entry) {
    // An id outside ids makes no wish and no log line here, so Refusal sees configured mains only.
    if (!entry.is_object() || !Has(ids, id)) return;
    auto backup = entry.find("backup");
    // Missing, null or "": alone, as the picker's "None" saves it.
    if (backup == entry.end() || backup->is_null() || (backup->is_string() && backup->get<std::string>().empty())) {
      return;
    }
    Wish wish;
    wish.main = id;
    wish.backup = &*backup;
    wish.delayMs = KeySettings::IntegerSetting(entry, "backupDelayMs", 0, ControllerPairs::kMaxDelayMs, 0);
    wishes.push_back(wish);
  };
  auto layer = settings.find("controller");
  if (layer != settings.end()) add(ControllerRoster::kDefaultId, *layer);
  auto list = settings.find("controllers");
  if (list != settings.end() && list->is_array()) {
    for (const json& entry : *list) {
      auto id = entry.is_object() ? entry.find("id") : entry.end();
      if (entry.is_object() && id != entry.end() && id->is_string()) add(id->get<std::string>(), entry);
    }
  }
  return wishes;
}

const Wish* WishOf(const std::vector<Wish>& wishes, const std::string& id) {
  for (const Wish& wish : wishes) {
    if (wish.main == id) return &wish;
  }
  return nullptr;
}

// Why the wish cannot be a pair (empty: it can), given the pairs taken so far.
std::string Refusal(const Wish& wish, const std::vector<Wish>& wishes, const std::vector<std::string>& ids,
                    const std::vector<ControllerPair>& taken) {
  if (!wish.backup->is_string()) return "\"backup\" is not a controller's id";
  const std::string backup = wish.backup->get<std::string>();
  if (backup == ControllerRoster::kAllId) return "\"*\" is every controller, not a backup";
  if (backup == wish.main) return "a controller cannot be its own backup";
  if (!ControllerRoster::IsValidId(backup) || !Has(ids, backup)) {
    return ControllerRoster::IsValidId(backup) ? "no controller has the id \"" + backup + "\""
                                               : "\"backup\" is not a controller's id";
  }
  // Pairs are accepted in wish order, so the first main keeps a shared backup: a to c followed by
  // b to c leaves the pair a, c and a log line for b.
  for (const ControllerPair& pair : taken) {
    if (pair.backup == backup) return "\"" + backup + "\" is already the backup of \"" + pair.main + "\"";
    if (pair.main == backup) return "\"" + backup + "\" has a backup of its own";
    if (pair.backup == wish.main) return "it is the backup of \"" + pair.main + "\"";
  }
  // Tests the wishes and not just the accepted pairs, so a chain does not depend on order: with a
  // to b and b to c, a is refused before b has a pair, and b to c is then accepted. Two
  // controllers that name each other are both refused.
  if (WishOf(wishes, backup) != nullptr) return "\"" + backup + "\" has a backup of its own";
  return std::string();
}

}  // namespace

std::vector<ControllerPair> ControllerPairs::Parse(const json& globalSettings, const std::vector<std::string>& ids,
                                                   const std::function<void(const std::string&)>& log) {
  std::vector<ControllerPair> pairs;
  if (!globalSettings.is_object()) return pairs;
  const std::vector<Wish> wishes = WishesOf(globalSettings, ids);
  for (const Wish& wish : wishes) {
    const std::string refusal = Refusal(wish, wishes, ids, pairs);
    if (!refusal.empty()) {
      log("Backup of controller \"" + wish.main + "\" ignored: " + refusal + "; it works alone");
      continue;
    }
    pairs.push_back({wish.main, wish.backup->get<std::string>(), wish.delayMs});
  }
  return pairs;
}

// Compares in order and with the delays: the same pairs in another order count as a change.
bool ControllerPairs::Use(std::vector<ControllerPair> next) {
  if (next == pairs) return false;
  pairs = std::move(next);
  return true;
}

// The pointer goes into the stored vector; a Use that returns true makes it invalid.
const ControllerPair* ControllerPairs::OfMain(const std::string& id) const {
  for (const ControllerPair& pair : pairs) {
    if (pair.main == id) return &pair;
  }
  return nullptr;
}

const ControllerPair* ControllerPairs::OfBackup(const std::string& id) const {
  for (const ControllerPair& pair : pairs) {
    if (pair.backup == id) return &pair;
  }
  return nullptr;
}

}  // namespace zq
