/*
 * Each handler writes a log line; the settings passed in are ignored, only a property inspector
 * message has its payload logged, and KeyUp also calls ShowOk.
 */
#include "example/MyAction.h"

#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

void MyAction::KeyDown(const json&) { PluginLog(__FILE__, "KeyDown"); }

void MyAction::KeyUp(const json&) {
  PluginLog(__FILE__, "KeyUp");
  ShowOk();
}

void MyAction::SendToPlugin(const json& payload) {
  PluginLog(__FILE__, "Received message from property inspector: {}", DumpCompact(payload));
}

void MyAction::WillAppear(const json&) { PluginLog(__FILE__, "WillAppear"); }

}  // namespace zq
