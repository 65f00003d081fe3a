#include "StreamDeckSDK/ESDLogger.h"

#include <atomic>

#include "StreamDeckSDK/ESDConnectionManager.h"

namespace zq {

namespace {
// Atomic: a thread of the plugin may already log while start-up sets it.
std::atomic<ESDConnectionManager*> gLogTarget{nullptr};
}  // namespace

void SetLogTarget(ESDConnectionManager* manager) { gLogTarget.store(manager, std::memory_order_release); }

std::string LogFileName(const std::string& sourcePath) {
  std::size_t slash = sourcePath.find_last_of("/\\");
  return slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
}

void PluginLog(const char* sourcePath, const std::string& message) {
  ESDConnectionManager* target = gLogTarget.load(std::memory_order_acquire);
  if (target == nullptr) return;
  target->LogMessage(LogFileName(sourcePath == nullptr ? "" : sourcePath) + ": " + message);
}

}  // namespace zq
