#include "StreamDeckSDK/ESDMain.h"

#include <cstring>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/JsonHelpers.h"

namespace zq {

CommandLine ParseCommandLine(int argc, const char* const argv[]) {
  CommandLine result;
  for (int i = 0; i < 4 && 2 + 2 * i < argc; ++i) {
    const char* name = argv[1 + 2 * i];
    const char* value = argv[2 + 2 * i];
    if (std::strcmp(name, "-port") == 0) {
      result.port = ParseLeadingInt(value);
    } else if (std::strcmp(name, "-pluginUUID") == 0) {
      result.pluginUUID = value;
    } else if (std::strcmp(name, "-registerEvent") == 0) {
      result.registerEvent = value;
    } else if (std::strcmp(name, "-info") == 0) {
      result.info = value;
    }
  }
  return result;
}

std::string CheckCommandLine(const CommandLine& commandLine) {
  if (commandLine.port == 0) return "Invalid port number";
  if (commandLine.pluginUUID.empty()) return "Invalid plugin UUID";
  if (commandLine.registerEvent.empty()) return "Invalid registerEvent";
  if (commandLine.info.empty()) return "Invalid info";
  return std::string();
}

std::string LanguageFromInfo(const std::string& info) {
  std::string language = "en";
  try {
    json document = json::parse(info);
    json application;
    if (GetObjectMember(document, "application", application)) {
      language = GetStringMember(application, "language", language);
    }
  } catch (...) {
    // An unusable info text leaves the language at "en", silently.
  }
  return language;
}

int ESDMain(int argc, const char* const argv[], ESDBasePlugin* plugin) {
  if (argc != 9) {
    PluginLog(__FILE__, "Invalid number of parameters {} instead of 9", argc);
    return 1;
  }
  CommandLine commandLine = ParseCommandLine(argc, argv);
  std::string problem = CheckCommandLine(commandLine);
  if (!problem.empty()) {
    PluginLog(__FILE__, problem);
    return 1;
  }
  InitLocalizer(LanguageFromInfo(commandLine.info));

  // Never destroyed: it stays the log target until the process ends.
  auto* manager = new ESDConnectionManager(commandLine.port, commandLine.pluginUUID, commandLine.registerEvent,
                                           commandLine.info, plugin);
  SetLogTarget(manager);
  manager->Run();
  manager->StopPluginThreads();
  return 0;
}

}  // namespace zq
