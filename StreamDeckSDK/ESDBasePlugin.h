#pragma once
// ESDBasePlugin: what the framework calls on the plugin. One virtual handler
// per host event, each doing nothing by default, and hooks around them:
//   - WillHandleHostEvent / DidHandleHostEvent, before and after the handler
//     of every host event, for a plugin that keeps state across all events;
//   - Attached (the connection manager exists, the host is not connected
//     yet: the place to start the plugin's own threads), DidConnectToHost
//     (just after the registration), StopThreads (before the manager goes).
//
// Threads and the plugin's lock: the connection manager calls every handler
// and hook of a host event on the host event thread with `mutex` held (the
// handlers are not annotated, so that a test may drive a plugin without a
// manager; a plugin that guards its state with `mutex` asserts it), and
// hands the host messages the plugin posted over before it lets go. The
// plugin's own threads take `mutex` the same way, through a
// HostOutbox::LockedBatch on the manager's outbox (which lets clang's
// analysis see the lock), so that one lock orders everything the plugin
// decides. Attached, DidConnectToHost and StopThreads run without it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/HostInfo.h"
#include "platform/Mutex.h"

namespace zq {

class ESDConnectionManager;

class ESDBasePlugin {
 public:
  using json = nlohmann::json;

  // One host event as the dispatcher read it; members missing from the
  // message are empty. stampMs: when the host link read the event's frame,
  // in milliseconds of the steady clock, taken before any lock: the time the
  // operator's finger moved, however long the event then waited for the
  // plugin's lock.
  struct HostEvent {
    const std::string& event;
    const std::string& action;
    const std::string& context;
    const std::string& device;
    const json& payload;
    const json& message;
    int64_t stampMs;
  };

  ESDBasePlugin() = default;
  virtual ~ESDBasePlugin() = default;
  ESDBasePlugin(const ESDBasePlugin&) = delete;
  ESDBasePlugin& operator=(const ESDBasePlugin&) = delete;

  virtual void WillHandleHostEvent(const HostEvent& /*hostEvent*/) {}
  virtual void DidHandleHostEvent(const HostEvent& /*hostEvent*/) {}

  virtual void DidReceiveGlobalSettings(const json& /*payload*/) {}
  virtual void DidReceiveSettings(const std::string& /*action*/, const std::string& /*context*/,
                                  const json& /*payload*/, const std::string& /*device*/) {}
  virtual void KeyDown(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                       const std::string& /*device*/) {}
  virtual void KeyUp(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                     const std::string& /*device*/) {}
  virtual void WillAppear(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                          const std::string& /*device*/) {}
  virtual void WillDisappear(const std::string& /*action*/, const std::string& /*context*/,
                             const json& /*payload*/, const std::string& /*device*/) {}
  virtual void DeviceDidConnect(const std::string& /*device*/, const json& /*deviceInfo*/) {}
  virtual void DeviceDidDisconnect(const std::string& /*device*/) {}
  virtual void SystemDidWakeUp() {}
  virtual void SendToPlugin(const std::string& /*action*/, const std::string& /*context*/, const json& /*payload*/,
                            const std::string& /*device*/) {}

  virtual void Attached() {}
  virtual void DidConnectToHost(const std::string& /*pluginUUID*/) {}
  virtual void StopThreads() {}

  // The plugin's lock; see the file comment. Lock order: this first, then
  // the locks of whatever the plugin calls while holding it (a controller
  // link's own locks, inside its Send and requests), then the host outbox's
  // leaf lock (inside every host send). None of those calls back into the
  // plugin with its own lock held, so no two threads can wait on each other
  // in a cycle.
  Mutex mutex;

  // Non-owning; set by the connection manager's constructor.
  ESDConnectionManager* ConnectionManager = nullptr;

  // What the -info text said, and the log file's path ("" when none); set
  // by start-up before the connection manager is made, read-only after.
  HostInfo Info;
  std::string LogFilePath;
};

}  // namespace zq
