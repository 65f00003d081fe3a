#include "StreamDeckSDK/HostLanguage.h"

#include <gtest/gtest.h>

#include <string>

namespace zq {
namespace {

TEST(ClosestHostLanguage, Table) {
  struct {
    const char* code;
    const char* language;
  } cases[] = {
      // The eight as the application sends them.
      {"de", "de"}, {"en", "en"}, {"es", "es"}, {"fr", "fr"},
      {"ja", "ja"}, {"ko", "ko"}, {"zh_CN", "zh_CN"}, {"zh_TW", "zh_TW"},
      // Written another way: the intent is plain.
      {"zh-TW", "zh_TW"}, {"ZH_tw", "zh_TW"}, {"zh_tw", "zh_TW"}, {"zh-Hant", "zh_TW"},
      {"zh-Hant-TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh-MO", "zh_TW"}, {"zh/TW", "zh_TW"},
      {"zh-CN", "zh_CN"}, {"zh", "zh_CN"}, {"ZH", "zh_CN"}, {"zh-Hans", "zh_CN"}, {"zh_SG", "zh_CN"},
      {"zh/CN", "zh_CN"}, {"DE", "de"}, {"de_AT", "de"}, {"de-CH", "de"}, {"es_MX", "es"}, {"es-419", "es"},
      {"fr_CA", "fr"}, {"ja_JP", "ja"}, {"ko-KR", "ko"}, {"en_US", "en"}, {"en-GB", "en"},
      {" fr ", "fr"}, {"de_DE.UTF-8", "de"}, {"de_DE@euro", "de"}, {"zh_TW.Big5", "zh_TW"},
      // Not one of the eight, or no language at all: English.
      {"pt_BR", "en"}, {"pt", "en"}, {"ru", "en"}, {"it_IT", "en"}, {"", "en"}, {"   ", "en"},
      {"-", "en"}, {"_TW", "en"}, {"zhx", "en"}, {"dee", "en"}, {"../en", "en"}, {"..\\zh_CN", "en"},
      {"C:en", "en"}, {"\xff\xfe", "en"}, {".de", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClosestHostLanguage(c.code), c.language) << '"' << c.code << '"';
}

}  // namespace
}  // namespace zq
