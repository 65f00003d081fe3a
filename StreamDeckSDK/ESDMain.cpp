#include "StreamDeckSDK/ESDMain.h"

#include <cstdlib>
#include <cstring>

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "StreamDeckSDK/ESDUtilities.h"
#include "StreamDeckSDK/HostInfo.h"
#include "StreamDeckSDK/HostLanguage.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "platform/Platform.h"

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
  if (!JsonDepthWithin(info)) return language;  // too deep to copy its members: unusable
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

namespace {

// The log file beside the Stream Deck application's logs, named after the
// executable ("zentriq-plugin.exe" writes "zentriq-plugin.log"). A test may
// shrink its size with ZQ_LOG_FILE_BYTES. Never destroyed: threads may log
// until the process ends (after Close, into the ring alone).
LogFile* StartLogFile() {
  const std::filesystem::path exe = GetExecutablePath();
  if (exe.empty()) return nullptr;
  LogFile::Options options;
  std::filesystem::path name = exe.filename();
  name.replace_extension(".log");
  options.path = ChooseLogFolder(exe.parent_path()) / name;
  if (const char* bytes = std::getenv("ZQ_LOG_FILE_BYTES")) {
    const int32_t size = ParseLeadingInt(bytes);
    if (size > 0) options.maxBytes = static_cast<std::uintmax_t>(size);
  }
  return new LogFile(options, [](const std::string& text) { LogFileNotice(__FILE__, text); });
}

}  // namespace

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
  // The language file of the one of the eight the host's code means.
  InitLocalizer(ClosestHostLanguage(LanguageFromInfo(commandLine.info)));

  LogFile* logFile = StartLogFile();
  SetLogFile(logFile);
  const HostInfo info = ParseHostInfo(commandLine.info);
  for (const std::string& line : HostInfoLines(info, platform::BuildDescription())) {
    WriteLog(LogLevel::kInfo, "start", line);
  }
  if (plugin != nullptr) {
    plugin->Info = info;
    if (logFile != nullptr) plugin->LogFilePath = logFile->Path().u8string();
  }

  // Never destroyed: it stays the log target until the process ends.
  auto* manager = new ESDConnectionManager(commandLine.port, commandLine.pluginUUID, commandLine.registerEvent,
                                           commandLine.info, plugin);
  SetLogTarget(manager);
  manager->Run();
  manager->StopPluginThreads();
  WriteLog(LogLevel::kInfo, "start", "the host connection has ended: the plugin stops");
  if (logFile != nullptr) logFile->Close();
  return 0;
}

}  // namespace zq
