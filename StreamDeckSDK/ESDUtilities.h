#pragma once
// Path helpers for finding files beside the executable.

#include <filesystem>
#include <string>

namespace zq {

// Full path of the running executable, cached after the first success.
std::filesystem::path GetExecutablePath();
// The folder holding the executable, as UTF-8; empty when unknown.
std::string GetPluginFolder();
// Joins with one backslash and turns every slash into a backslash; an empty
// folder gives the name unchanged.
std::string JoinPath(const std::string& folder, const std::string& name);
// The same join, turned into a path the running OS opens (on POSIX the
// backslashes become slashes again).
std::filesystem::path NativePath(const std::string& joined);

// Where the plugin's log file goes: the Stream Deck application's "logs"
// folder beside the "Plugins" folder that holds the plugin folder (it
// outlives an uninstall), or "logs" inside the plugin folder when there is
// no such folder.
std::filesystem::path ChooseLogFolder(const std::filesystem::path& pluginFolder);

}  // namespace zq
