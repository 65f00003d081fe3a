/*
 * Loads one language's table of texts from the plugin folder and answers lookups from it.
 * InitLocalizer checks the code, reads the file through LoadLocalization and leaves a JSON null in
 * gLocalizer when nothing usable is found, which makes LocalizedText return its fallback. Lookups
 * take no lock, so loading must be over before other threads ask.
 */
#include "StreamDeckSDK/ESDLocalizer.h"

#include <fstream>
#include <memory>

#include "StreamDeckSDK/ESDUtilities.h"

namespace zq {

namespace {
// Written once by InitLocalizer on the main thread before other threads exist.
std::unique_ptr<nlohmann::json> gLocalizer;

nlohmann::json LoadLocalization(const std::string& file) {
  std::ifstream in(NativePath(file), std::ios::binary);
  if (!in) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which is no object and so returns
  // null below.
  nlohmann::json document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return nullptr;
  auto it = document.find("Localization");
  if (it == document.end() || !it->is_object()) return nullptr;
  return *it;
}

}  // namespace

bool IsSafeLanguageCode(const std::string& languageCode) {
  if (languageCode.empty()) return false;
  if (languageCode.front() == '/' || languageCode.front() == '\\') return false;
  if (languageCode.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  // Only a whole component counts: "zh/.." is cut into "zh" and, from index 3, ".." and is
  // refused, while "a..b" passes.
  while (start <= languageCode.size()) {
    std::size_t end = languageCode.find_first_of("/\\", start);
    if (end == std::string::npos) end = languageCode.size();
    if (languageCode.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void InitLocalizer(const std::string& languageCode) {
  if (gLocalizer) return;
  // Set before the early returns, so a failed attempt also counts and a later call does not load
  // again.
  gLocalizer = std::make_unique<nlohmann::json>(nullptr);
  std::string folder = GetPluginFolder();
  if (languageCode.empty() || folder.empty()) return;
  // The code comes from the host's info text: it may name a subfolder
  // ("zh/CN") but never a file outside the plugin folder.
  if (!IsSafeLanguageCode(languageCode)) return;
  try {
    *gLocalizer = LoadLocalization(JoinPath(folder, languageCode + ".json"));
  } catch (...) {
    *gLocalizer = nullptr;
  }
}

const nlohmann::json* GetLocalizer() { return gLocalizer.get(); }

std::string LocalizedText(const std::string& key, const std::string& fallback) {
  const nlohmann::json* table = GetLocalizer();
  if (table == nullptr || !table->is_object()) return fallback;
  auto it = table->find(key);
  return it != table->end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace zq

namespace zq {
void ResetLocalizerForTest() { gLocalizer.reset(); }
}  // namespace zq
