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

}  // namespace zq
