#pragma once
// PluginLog: the one log entry of the plugin. Each line is "<file>: <message>"
// with the base name of the calling source file, sent to the Stream Deck
// application as a logMessage through the process-wide log target (lines
// written before SetLogTarget are not sent), and written to the plugin's
// log file at INFO once start-up has set one. WriteLog writes a line to the
// file alone, at a level; lines below the level in use ("info", or "debug"
// by the global setting "logLevel") are left out. Safe from any thread.

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/LogFile.h"

namespace zq {

class ESDConnectionManager;

void SetLogTarget(ESDConnectionManager* manager);

// The log file: set by start-up (null: none), and left in place until the
// process ends.
void SetLogFile(LogFile* file);
LogFile* GetLogFile();
void SetLogLevel(LogLevel level);
// True when a line of this level is written; a caller checks it before it
// builds a DEBUG line on a hot path.
bool LogEnabled(LogLevel level);
void WriteLog(LogLevel level, const std::string& component, const std::string& message);
// While one lives on a thread, the lines that thread writes wake the log
// writer only when it ends: a host event's handler writes its lines before
// its controller command, and waking a thread costs the command's time
// (a cross-CPU wake-up is dear in a virtual machine).
class DeferredLogWake {
 public:
  DeferredLogWake();
  ~DeferredLogWake();
  DeferredLogWake(const DeferredLogWake&) = delete;
  DeferredLogWake& operator=(const DeferredLogWake&) = delete;
};
// Holds a thread's log lines back from the work that must go first. While
// one lives on a thread, that thread's log lines wait; they are written, to
// the host and to the file in the order they were logged, when it ends or as
// soon as the thread posts any other host message (which must come after
// them). A key release holds its lines so that its controller command
// leaves first while the host and the file see every line in the order it
// had. The first one on a thread holds; one made inside it holds nothing.
class HeldLogLines {
 public:
  HeldLogLines();
  ~HeldLogLines();  // releases what is still held
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;

  void Release();

  // For the logger: false when the line is not held.
  bool Hold(const std::string& hostLine);
  void Keep(LogLevel level, const std::string& component, const std::string& message);

 private:
  static void ReleaseBeforePost(void* self);

  struct FileLine {
    LogLevel level;
    std::string component;
    std::string message;
  };
  std::vector<std::string> hostLines;
  std::vector<FileLine> fileLines;
  std::size_t batchPlace;
};
// The "logLevel" member of the global settings: "info" or "debug". A
// missing member changes nothing; any other value is ignored with one log
// line, and the level stays.
void ApplyLogLevelSetting(const nlohmann::json& settings);
// A problem of the log file, for the host's log: sent at once, and kept
// until the host connection opens when it has not yet (lines before it are
// lost). LogHostConnected sends what was kept; the connection manager calls
// it right after the registration.
void LogFileNotice(const char* sourcePath, const std::string& text);
void LogHostConnected();

// Plain form: the message is taken as it stands (braces are not special).
void PluginLog(const char* sourcePath, const std::string& message);

// The base name of a path: after its last slash or backslash.
std::string LogFileName(const std::string& sourcePath);

namespace log_detail {

inline std::string ToText(const std::string& v) { return v; }
inline std::string ToText(const char* v) { return v == nullptr ? std::string() : std::string(v); }
inline std::string ToText(bool v) { return v ? "true" : "false"; }
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
std::string ToText(T v) {
  return std::to_string(v);
}

inline void Fill(std::string& out, const char* format) { out += format; }

template <typename First, typename... Rest>
void Fill(std::string& out, const char* format, const First& first, const Rest&... rest) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '{' && p[1] == '}') {
      out += ToText(first);
      Fill(out, p + 2, rest...);
      return;
    }
    out += *p;
  }
}

}  // namespace log_detail

// Formatted form: each "{}" in format takes the next argument (a text, an
// integer in decimal, a boolean as true/false).
template <typename First, typename... Rest>
void PluginLog(const char* sourcePath, const char* format, const First& first, const Rest&... rest) {
  std::string message;
  log_detail::Fill(message, format, first, rest...);
  PluginLog(sourcePath, message);
}

}  // namespace zq
