#pragma once
// ControllerLinkOptions: where and how a controller session's link connects,
// given to the bridge when the plugin object is made. Plain values, and the
// environment the links reach the network through.

#include <string>
#include <vector>

#include "controller/ControllerLink.h"
#include "controller/ControllerLinkSettings.h"

namespace zq {

// Where and how the controller link connects. Start-up uses the defaults:
// the controller's fixed address and the settings file beside the executable.
struct ControllerLinkOptions {
  std::string url = "ws://127.0.0.1:1702";
  ControllerLinkSettings settings;
  ControllerLink::RetryTiming retryTiming;
  int handshakeTimeoutMs = MiniWebSocket::kDefaultHandshakeTimeoutMs;
  // How the links look names up and connect; never null, and outlives them.
  LinkEnv* env = &SystemLinkEnv();
  // What the settings file held that was left out; logged once the plugin
  // has registered.
  std::vector<IgnoredSetting> fileIgnored;
};
ControllerLinkOptions DefaultControllerLinkOptions();

}  // namespace zq
