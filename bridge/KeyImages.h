#pragma once
// The offline pictures of the ten controller keys, built into the executable
// from plugin/images/offline/*.svg and handed to the host as SVG data URLs
// (they scale to every key size). Any thread; the table is built on first use.

#include <string>

namespace zq {

// "data:image/svg+xml;base64,..." for a controller action's offline look;
// empty for any other action.
const std::string& OfflineKeyImage(const std::string& action);

// Base64 (RFC 4648, with padding).
std::string Base64Encode(const std::string& bytes);

}  // namespace zq
