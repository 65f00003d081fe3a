#pragma once
// Start-up: checks the Stream Deck command line, loads the language file,
// creates the connection manager and runs the host connection until it ends.

#include <cstdint>
#include <string>

namespace zq {

class ESDBasePlugin;

// The values of the four name/value pairs; a name given twice keeps its later
// value, an unknown name is skipped.
struct CommandLine {
  int32_t port = 0;
  std::string pluginUUID;
  std::string registerEvent;
  std::string info;
};

// Reads the pairs of a nine-entry command line (argv[1..8]).
CommandLine ParseCommandLine(int argc, const char* const argv[]);
// The first failed check's message, or empty when the values are usable.
std::string CheckCommandLine(const CommandLine& commandLine);
// The "application"."language" of the info text; "en" when unusable.
std::string LanguageFromInfo(const std::string& info);

// Returns the exit code: 1 for a rejected command line, 0 otherwise. Blocks
// for the whole life of the host connection.
int ESDMain(int argc, const char* const argv[], ESDBasePlugin* plugin);

}  // namespace zq
