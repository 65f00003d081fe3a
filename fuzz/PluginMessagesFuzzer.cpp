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
#include "tools/OfflineLinkEnv.h"

namespace {

zq::ControllerLinkOptions QuietLink() {
  // Never destroyed: links of the plugin below use it until the process ends.
  static zq::tools::OfflineLinkEnv* offline = new zq::tools::OfflineLinkEnv();
  zq::ControllerLinkOptions options;
  options.url = "";  // no controller: every Connect fails at once, quietly
  // Global settings in the input may name any host: every link the plugin
  // makes for them (the default one and those of a controller list) reaches
  // nothing.
  options.env = offline;
  return options;
}

zq::MyPlugin& Plugin() {
  static zq::MyPlugin plugin(QuietLink());
  return plugin;
}

zq::ESDConnectionManager& Manager() {
  static zq::ESDConnectionManager* manager = [] {
    auto* m = new zq::ESDConnectionManager(28196, "FUZZ", "registerPlugin", "{}", &Plugin());
    // The default link's worker is stopped before the first input, so that
    // no retry runs beside the inputs.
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
