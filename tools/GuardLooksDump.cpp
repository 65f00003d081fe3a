// zentriq-guard-looks: prints the pictures the plugin sends for guarded and
// locked keys (GuardLooks, the code the plugin runs), one per line as
// "name<TAB>data URL", for plugin/tools/make-guard-sheets.py, which draws the
// README's pictures from them. With --locked-strip, prints instead the strip
// payload a locked-out dial of ACTION sends for the strip PAYLOAD
// (LockedStrips, also the plugin's code).
//
//   zentriq-guard-looks [ARMED_TEXT]    (default "again?")
//   zentriq-guard-looks --locked-strip ACTION PAYLOAD

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bridge/GuardLooks.h"
#include "bridge/LockedStrips.h"
#include "bridge/ZentriqActions.h"

namespace {

void Print(const std::string& name, const std::string& image) { std::printf("%s\t%s\n", name.c_str(), image.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using zq::GuardLooks;
  namespace actions = zq::actions;
  if (argc == 4 && std::string(argv[1]) == "--locked-strip") {
    std::printf("%s\n", zq::LockedStrips::Dimmed(argv[2], argv[3]).c_str());
    return 0;
  }
  const std::string armedText = argc > 1 ? argv[1] : "again?";
  for (int step = 0; step <= GuardLooks::kHoldSteps; ++step) {
    Print("held-blackscreen-" + std::to_string(step), GuardLooks::Held(actions::kBlackScreen, step));
    Print("held-showlock-" + std::to_string(step), GuardLooks::Held(actions::kShowLock, step));
  }
  Print("armed-outputclose", GuardLooks::Armed(actions::kOutputClose, armedText));
  const std::vector<std::pair<const char*, const char*>> locked = {
      {actions::kGlobalPlay, "play"},       {actions::kGlobalMute, "mute"},
      {actions::kGlobalVolume, "volume"},   {actions::kPlayPrePlan, "playpreplan"},
      {actions::kBlackScreen, "blackscreen"}, {actions::kOutputClose, "outputclose"},
  };
  for (const auto& key : locked) {
    const std::vector<std::string> images = GuardLooks::Locked(key.first);
    for (std::size_t state = 0; state < images.size(); ++state) {
      Print(std::string("locked-") + key.second + "-" + std::to_string(state), images[state]);
    }
  }
  return 0;
}
