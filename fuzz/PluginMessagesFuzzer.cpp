// Feeds arbitrary texts to the plugin's two inputs: host texts through the
// host event dispatch and controller texts through the controller report
// handling. The first byte picks the input. Outgoing host messages are still
// built and serialised (log lines included, so invalid UTF-8 is exercised);
// with no host connected they are then dropped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "bridge/ControllerSession.h"
#include "example/MyPlugin.h"

namespace {

zq::ControllerLinkOptions QuietLink() {
  zq::ControllerLinkOptions options;
  options.url = "";  // no controller: every Connect fails at once, quietly
  return options;
}

zq::MyPlugin& Plugin() {
  static zq::MyPlugin plugin(QuietLink());
  return plugin;
}

zq::ESDConnectionManager& Manager() {
  static zq::ESDConnectionManager* manager = [] {
    auto* m = new zq::ESDConnectionManager(28196, "FUZZ", "registerPlugin", "{}", &Plugin());
    // Global settings in the input may name any address: the link must not
    // go there, so its worker is stopped before the first input.
    m->StopPluginThreads();
    zq::SetLogTarget(m);
    return m;
  }();
  return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  zq::ESDConnectionManager& manager = Manager();
  const uint8_t* text = data + 1;
  std::size_t length = size - 1;
  if (data[0] & 1) {
    Plugin().Session()->OnControllerMessage(text, static_cast<int32_t>(length), 1);
  } else {
    manager.HandleHostText(std::string(reinterpret_cast<const char*>(text), length));
  }
  return 0;
}
