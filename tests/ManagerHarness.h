#pragma once
// A connection manager with a MyPlugin, connected to a stand-in host (and
// optionally a stand-in controller), both on loopback ports that the OS
// picks. Run() runs on a thread of its own, as the main thread would run it.
// The destructor closes the host connection, joins Run and stops the link.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "bridge/ControllerSession.h"
#include "example/MyPlugin.h"
#include "tools/StandInServer.h"

namespace zq::testing {

// A URL that refuses at once: nothing listens on port 1 of loopback.
inline const char kUnreachableController[] = "ws://127.0.0.1:1";

inline bool IsLog(const std::string& text, const std::string& line) {
  return text == "{\"event\":\"logMessage\",\"payload\":{\"message\":" + nlohmann::json(line).dump() + "}}";
}

class ManagerHarness {
 public:
  // The links look names up and connect through env, which outlives the harness.
  explicit ManagerHarness(bool withController, bool setLogTarget = true, LinkEnv* env = &SystemLinkEnv())
      : controller(withController ? std::make_unique<tools::StandInServer>() : nullptr),
        plugin(LinkOptions(controller.get(), env)) {
    manager = std::make_unique<ESDConnectionManager>(host.Port(), "PLUGIN-UUID", "registerPlugin", "{}", &plugin);
    if (setLogTarget) SetLogTarget(manager.get());
    runner = std::thread([this] { manager->Run(); });
    // The registration, then the request for the global settings.
    registered = host.WaitForMessageCount(2);
  }

  ~ManagerHarness() {
    host.Close();
    if (runner.joinable()) runner.join();
    manager->StopPluginThreads();
    SetLogTarget(nullptr);
  }

  static ControllerLinkOptions LinkOptions(const tools::StandInServer* controller, LinkEnv* env = &SystemLinkEnv()) {
    ControllerLinkOptions options;
    options.env = env;
    options.url = controller ? controller->Url() : kUnreachableController;
    options.retryTiming = {2, 10};  // 20 ms between failed attempts
    options.handshakeTimeoutMs = 2000;
    return options;
  }

  // The plugin's one controller session, whose callbacks a test may call as
  // the link's worker would.
  ControllerSession& Session() { return *plugin.Session(); }
  // A controller report handed to the session as its link's worker would.
  void Report(const std::string& text) {
    Session().OnControllerMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 1);
  }

  // Sends a host event and waits until the plugin has handled it: a
  // didReceiveGlobalSettings behind it is answered by a log line, and host
  // events are handled in order.
  void HostEvent(const std::string& text) {
    std::size_t from = host.MessageCount();
    host.SendText(text);
    Barrier(from);
  }

  void Barrier(std::size_t from) {
    host.SendText(R"({"event":"didReceiveGlobalSettings","payload":{}})");
    ASSERT_GE(host.WaitForMessage([](const std::string& t) { return IsLog(t, "MyPlugin.cpp: Received global settings"); },
                                  from),
              0);
    // The handlers ran under the plugin's lock; taking it here makes what
    // they wrote visible to the test in a way the sanitizer sees (the
    // message over the socket is an order it cannot see).
    MutexLock lock(&plugin.mutex);
  }

  // Host texts received since index from, without the barrier's own line.
  std::vector<std::string> HostTextsSince(std::size_t from) {
    std::vector<std::string> all = host.Messages(), out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!IsLog(all[i], "MyPlugin.cpp: Received global settings")) out.push_back(all[i]);
    }
    return out;
  }

  tools::StandInServer host;
  std::unique_ptr<tools::StandInServer> controller;
  MyPlugin plugin;
  std::unique_ptr<ESDConnectionManager> manager;
  std::thread runner;
  bool registered = false;
};

inline std::string Event(const std::string& event, const std::string& action, const std::string& context,
                         const std::string& payload = R"({"settings":{}})") {
  return R"({"event":")" + event + R"(","action":")" + action + R"(","context":")" + context +
         R"(","device":"DEV","payload":)" + payload + "}";
}

}  // namespace zq::testing
