// Feeds arbitrary texts to start-up's readers of the -info text the Stream
// Deck application hands the plugin: the language and the facts for the log's
// first lines. Whatever the text, the language is one of the eight the plugin
// has files for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StreamDeckSDK/ESDMain.h"
#include "StreamDeckSDK/HostInfo.h"
#include "StreamDeckSDK/HostLanguage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string info(reinterpret_cast<const char*>(data), size);
  const std::string language = zq::ClosestHostLanguage(zq::LanguageFromInfo(info));
  bool known = false;
  for (const char* one : {"de", "en", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"}) known = known || language == one;
  if (!known) std::abort();
  // The code as it came, too: a member that is no JSON text's.
  if (zq::ClosestHostLanguage(info).empty()) std::abort();
  zq::HostInfoLines(zq::ParseHostInfo(info), "fuzz");
  return 0;
}
