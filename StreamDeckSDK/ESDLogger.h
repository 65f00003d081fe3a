#pragma once
// PluginLog: the one log entry of the plugin. Each line is "<file>: <message>"
// with the base name of the calling source file, sent to the Stream Deck
// application as a logMessage through the process-wide log target. Lines
// written before SetLogTarget are discarded. Safe from any thread.

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace zq {

class ESDConnectionManager;

void SetLogTarget(ESDConnectionManager* manager);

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
