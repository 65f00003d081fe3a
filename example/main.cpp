// The plugin process: the Stream Deck application starts it with
// -port, -pluginUUID, -registerEvent and -info.

#include <memory>

#include "StreamDeckSDK/ESDMain.h"
#include "example/MyPlugin.h"

int main(int argc, const char* const argv[]) {
  auto plugin = std::make_unique<zq::MyPlugin>();
  int result = zq::ESDMain(argc, argv, plugin.get());
  // The controller link worker has been stopped and joined by now, so nothing
  // reaches the plugin any more.
  plugin.reset();
  return result;
}
