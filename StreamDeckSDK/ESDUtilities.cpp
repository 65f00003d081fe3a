/*
 * Finds the executable once and derives the plugin's folders from it. JoinPath builds backslash
 * paths as UTF-8 text, and NativePath turns such text into a path for the running OS.
 * ChooseLogFolder looks at the disk to pick between two places, but creates neither.
 */
#include "StreamDeckSDK/ESDUtilities.h"

#include <algorithm>
#include <mutex>

#include "platform/Platform.h"

namespace zq {

std::filesystem::path GetExecutablePath() {
  // Filled on the main thread during start-up only; the creation is one-time
  // and thread-safe, the filling is not guarded.
  static std::filesystem::path cached;
  // A failed query leaves the cache empty, so the next call asks the system again.
  if (cached.empty()) cached = platform::QueryExecutablePath();
  return cached;
}

std::string GetPluginFolder() {
  std::filesystem::path exe = GetExecutablePath();
  if (exe.empty()) return std::string();
  auto utf8 = exe.parent_path().u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // Must come first: back() on an empty string is undefined.
  if (folder.empty()) return name;
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  bool folderEnds = isSeparator(folder.back());
  bool nameStarts = !name.empty() && isSeparator(name.front());
  std::string joined;
  if (!folderEnds && !nameStarts) {
    joined = folder + "\\" + name;
  } else if (folderEnds && nameStarts) {
    // Both sides bring a separator, so one is dropped: "a/" and "/b" give "a/b" here and "a\b"
    // after the replacement below.
    joined = folder + name.substr(1);
  } else {
    joined = folder + name;
  }
  std::replace(joined.begin(), joined.end(), '/', '\\');
  return joined;
}

std::filesystem::path NativePath(const std::string& joined) {
  std::string native = joined;
  if (std::filesystem::path::preferred_separator == '/') std::replace(native.begin(), native.end(), '\\', '/');
  return std::filesystem::u8path(native);
}

std::filesystem::path ChooseLogFolder(const std::filesystem::path& pluginFolder) {
  const std::filesystem::path plugins = pluginFolder.parent_path();
  std::string name = plugins.filename().u8string();
  // Folds ASCII letters only, so the bytes of other UTF-8 characters stay as they are.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  std::error_code error;
  const std::filesystem::path appLogs = plugins.parent_path() / "logs";
  // With "X/Plugins/p" the result is "X/logs" if that directory exists. The error_code form makes
  // a failed lookup count as no directory instead of throwing.
  if (name == "plugins" && std::filesystem::is_directory(appLogs, error)) return appLogs;
  return pluginFolder / "logs";
}

}  // namespace zq
