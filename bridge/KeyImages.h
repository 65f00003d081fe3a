#pragma once
// The offline pictures of the ten controller keys, and their badged
// pictures for controller pairs (one per state and badge), built into the
// executable from plugin/images/offline/*.svg and plugin/images/paired/*.svg
// and handed to the host as SVG data URLs (they scale to every key size).
// Any thread; the tables are built on first use.

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// "data:image/svg+xml;base64,..." for a controller action's offline look;
// empty for any other action.
const std::string& OfflineKeyImage(const std::string& action);

// The badge a key of a controller pair wears over its picture.
enum class PairBadge {
  kNone,
  kBackup,   // the backup is in charge: a blue "B"
  kDiffers,  // main and backup report different values: an amber "not equal"
};

// The badged pictures of a controller action, one per state in the
// manifest's order; empty for kNone and for any other action.
const std::vector<std::string>& PairedKeyImages(const std::string& action, PairBadge badge);

// Base64 (RFC 4648, with padding).
std::string Base64Encode(const std::string& bytes);

}  // namespace zq
