/*
 * Sends log lines to two places: the log file, through WriteLog, and the host, through the
 * connection manager's LogMessage; PluginLog feeds both. Two per-thread helpers change the timing:
 * DeferredLogWake puts off waking the file's writer, and HeldLogLines collects lines until it ends
 * or, once it holds a host line, until the thread's next host post. A log file notice raised
 * before the host connected is kept and sent again by LogHostConnected.
 */
#include "StreamDeckSDK/ESDLogger.h"

#include <atomic>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "platform/Mutex.h"

namespace zq {

namespace {
// Atomic: a thread of the plugin may already log while start-up sets them.
std::atomic<ESDConnectionManager*> gLogTarget{nullptr};
std::atomic<LogFile*> gLogFile{nullptr};
std::atomic<int> gLogLevel{static_cast<int>(LogLevel::kInfo)};

// A log file notice that came before the host connection, and its source.
struct PendingNotice {
  Mutex mutex;
  bool hostConnected GUARDED_BY(mutex) = false;
  std::string source GUARDED_BY(mutex);
  std::string text GUARDED_BY(mutex);
};
PendingNotice& Pending() {
  static PendingNotice pending;
  return pending;
}
}  // namespace

// Until the host is connected a copy is kept, because the host message PluginLog sends is dropped
// then. There is room for one notice: a second one replaces the first.
void LogFileNotice(const char* sourcePath, const std::string& text) {
  PendingNotice& pending = Pending();
  {
    MutexLock lock(&pending.mutex);
    if (!pending.hostConnected) {
      pending.source = sourcePath == nullptr ? "" : sourcePath;
      pending.text = text;
    }
  }
  PluginLog(sourcePath, text);
}

// Swapping the notice out under the lock means it is sent at most once. The outbox must already be
// open when this runs, or the message would be dropped too.
void LogHostConnected() {
  PendingNotice& pending = Pending();
  std::string source;
  std::string text;
  {
    MutexLock lock(&pending.mutex);
    pending.hostConnected = true;
    source.swap(pending.source);
    text.swap(pending.text);
  }
  if (text.empty()) return;
  ESDConnectionManager* target = gLogTarget.load(std::memory_order_acquire);
  if (target != nullptr) target->LogMessage(LogFileName(source) + ": " + text);
}

// The release store pairs with the acquire loads of the readers: a thread that sees the pointer
// also sees the object as it was before this call.
void SetLogTarget(ESDConnectionManager* manager) { gLogTarget.store(manager, std::memory_order_release); }

void SetLogFile(LogFile* file) { gLogFile.store(file, std::memory_order_release); }
LogFile* GetLogFile() { return gLogFile.load(std::memory_order_acquire); }
void SetLogLevel(LogLevel level) { gLogLevel.store(static_cast<int>(level), std::memory_order_relaxed); }
bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= gLogLevel.load(std::memory_order_relaxed); }

namespace {
// This thread's DeferredLogWake nesting, and whether it wrote since the outermost began.
thread_local int tDeferDepth = 0;
thread_local bool tWakeOwed = false;
}  // namespace

namespace {
thread_local HeldLogLines* heldLines = nullptr;  // the thread's holding HeldLogLines
}  // namespace

void WriteLog(LogLevel level, const std::string& component, const std::string& message) {
  if (!LogEnabled(level)) return;
  LogFile* file = GetLogFile();
  if (file == nullptr) return;
  // Release passes kept lines through WriteLog again, so they are also measured against the level
  // in force at that time.
  if (heldLines != nullptr) {
    heldLines->Keep(level, component, message);
    return;
  }
  const bool wake = tDeferDepth == 0;
  file->Write(level, component, message, wake);
  if (!wake) tWakeOwed = true;
}

DeferredLogWake::DeferredLogWake() { ++tDeferDepth; }

DeferredLogWake::~DeferredLogWake() {
  // Only the outermost instance wakes the writer: with two nested, the inner one takes the depth
  // from 2 to 1 and returns, the outer one reaches 0 and wakes once for all lines written
  // meanwhile.
  if (--tDeferDepth > 0 || !tWakeOwed) return;
  tWakeOwed = false;
  LogFile* file = GetLogFile();
  if (file != nullptr) file->Wake();
}

void ApplyLogLevelSetting(const nlohmann::json& settings) {
  if (!settings.is_object() || !settings.contains("logLevel")) return;
  const nlohmann::json& value = settings["logLevel"];
  if (value == "info" || value == "debug") {
    const LogLevel level = value == "debug" ? LogLevel::kDebug : LogLevel::kInfo;
    // Only a real change is acted on: with debug off, the value "info" compares false with false,
    // and nothing is set or logged.
    if (LogEnabled(LogLevel::kDebug) != (level == LogLevel::kDebug)) {
      SetLogLevel(LogLevel::kInfo);  // so that the change itself is written
      WriteLog(LogLevel::kInfo, "log", std::string("level set to ") + value.get<std::string>());
      SetLogLevel(level);
    }
    return;
  }
  std::string shown = value.dump();
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  WriteLog(LogLevel::kWarn, "log", "the setting \"logLevel\" (" + shown + ") is neither \"info\" nor \"debug\": ignored");
}

// Both separators count on every platform: "src\log/a.cpp" gives "a.cpp", and a path without a
// separator comes back whole.
std::string LogFileName(const std::string& sourcePath) {
  std::size_t slash = sourcePath.find_last_of("/\\");
  return slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
}

HeldLogLines::HeldLogLines() {
  ESDConnectionManager* target = gLogTarget.load(std::memory_order_acquire);
  batchPlace = target != nullptr ? target->GetHostOutbox().BatchEnd() : HostOutbox::kNoBatch;
  // A nested instance does not take over: the outer one goes on collecting, and Hold and Release
  // on the inner one do nothing.
  if (heldLines == nullptr) heldLines = this;
}

HeldLogLines::~HeldLogLines() {
  try {
    Release();
  } catch (...) {
    // Lines that cannot be written are lost; the handler's work stands.
  }
}

void HeldLogLines::ReleaseBeforePost(void* self) { static_cast<HeldLogLines*>(self)->Release(); }

bool HeldLogLines::Hold(const std::string& hostLine) {
  if (heldLines != this) return false;
  // The first host line arms the release before any other host message.
  if (hostLines.empty()) HostOutbox::BeforeNextPostOnThisThread(&HeldLogLines::ReleaseBeforePost, this);
  hostLines.push_back(hostLine);
  return true;
}

void HeldLogLines::Keep(LogLevel level, const std::string& component, const std::string& message) {
  fileLines.push_back(FileLine{level, component, message});
}

void HeldLogLines::Release() {
  if (heldLines != this) return;
  // Cleared before anything is written, since WriteLog would otherwise keep the lines again while
  // fileLines is being walked. The hook is disarmed as well, so that no pointer to this object
  // outlives it.
  heldLines = nullptr;
  HostOutbox::BeforeNextPostOnThisThread(nullptr, nullptr);
  ESDConnectionManager* target = gLogTarget.load(std::memory_order_acquire);
  if (target != nullptr && !hostLines.empty()) {
    HostOutbox::InsertAt inPlace(target->GetHostOutbox(), batchPlace);
    for (const std::string& line : hostLines) target->LogMessage(line);
  }
  for (const FileLine& line : fileLines) WriteLog(line.level, line.component, line.message);
  hostLines.clear();
  fileLines.clear();
}

// The log level limits only the file: the host gets the line at any level, at once or through
// Hold.
void PluginLog(const char* sourcePath, const std::string& message) {
  const std::string line = LogFileName(sourcePath == nullptr ? "" : sourcePath) + ": " + message;
  WriteLog(LogLevel::kInfo, "", line);
  if (heldLines != nullptr && heldLines->Hold(line)) return;
  ESDConnectionManager* target = gLogTarget.load(std::memory_order_acquire);
  if (target != nullptr) target->LogMessage(line);
}

}  // namespace zq
