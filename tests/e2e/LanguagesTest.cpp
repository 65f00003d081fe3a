// The plugin in the language the Stream Deck application hands it, however
// the code is written: a copy of the executable with the eight language files
// beside it, as the installed plugin has them, started with "ZH-tw".

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

const std::string kLink = "net.quorvel.zentriq.link.sdplugin";
const char* const kLanguages[] = {"de", "en", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"};

// A text of a language file's "Localization".
std::string LocalizedIn(const std::string& language, const std::string& key) {
  std::ifstream in(std::filesystem::path(ZQ_BUNDLE_DIR) / (language + ".json"), std::ios::binary);
  json file = json::parse(in, nullptr, false);
  return file.is_object() && file["Localization"].is_object() ? file["Localization"].value(key, "") : "";
}

class TraditionalChinese : public testing::Test {
 public:
  static void SetUpTestSuite() {
    folder = testing::TempDir() + "zq-e2e-languages-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> command = PluginCommand();
    if (!command.empty()) {
      std::filesystem::path executable = command.back();
      std::filesystem::path copy = std::filesystem::path(folder) / executable.filename();
      std::filesystem::copy_file(executable, copy, std::filesystem::copy_options::overwrite_existing);
      for (const char* language : kLanguages) {
        const std::string file = std::string(language) + ".json";
        std::filesystem::copy_file(std::filesystem::path(ZQ_BUNDLE_DIR) / file, std::filesystem::path(folder) / file,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      command.back() = copy.string();
    }
    session_ = std::make_unique<PluginSession>();
    session_->UseCommand(command);
    session_->UseInfo(R"({"application":{"language":"ZH-tw","platform":"windows","version":"6.9.1"}})");
    session_->Start("languages", /*controllerUp=*/false);
  }
  static void TearDownTestSuite() {
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

 protected:
  void SetUp() override { ASSERT_TRUE(session_->Alive()) << session_->Problem(); }
  PluginSession& S() { return *session_; }

  static inline std::unique_ptr<PluginSession> session_;
  static inline std::string folder;
};

TEST_F(TraditionalChinese, TheLinkKeySaysOfflineAndWhyInTheHostsLanguage) {
  const std::string offline = LocalizedIn("zh_TW", "linkKeyOffline");
  const std::string refused = LocalizedIn("zh_TW", "linkReasonRefused");
  ASSERT_EQ(offline, "離線");
  ASSERT_FALSE(refused.empty());
  std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kLink, "zh-link");
  // Nothing listens on the controller's port: the attempts are refused.
  EXPECT_GE(S().WaitHost(TitleOf("zh-link", offline + "\n" + refused), hostMark), 0) << S().Stderr();
}

}  // namespace
}  // namespace zq::e2e
