#pragma once
// PluginProcess: runs the plugin executable as a child process for the
// end-to-end tests and the demo (POSIX only; a Windows build of the plugin is
// run through wine). It starts a command with posix_spawnp, sends the child's
// standard output and standard error to files, to pipes or to /dev/null,
// waits for its exit with a deadline, and kills it (SIGKILL, then reaps it)
// when the object is destroyed while the child still runs.
//
// Ownership: the object owns the child and the parent ends of its pipes.
// Threads: Start, Wait, Running and Kill belong to one thread at a time
// (Running may reap the child, like Wait). After Start, ReadAvailable may
// run on another thread than they do, one thread per stream: it touches only
// the pipe.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq::tools {

class PluginProcess {
 public:
  // Where one of the child's output streams goes.
  struct Output {
    enum Kind { Inherit, Null, File, Pipe };
    Kind kind = Null;
    std::string path;  // for File: created or truncated

    static Output ToInherit() { return {Inherit, {}}; }
    static Output ToNull() { return {Null, {}}; }
    static Output ToFile(std::string path) { return {File, std::move(path)}; }
    static Output ToPipe() { return {Pipe, {}}; }
  };

  struct Options {
    // argv[0] is looked up in PATH when it has no slash ("wine").
    std::vector<std::string> argv;
    // Added to the parent's environment, replacing variables of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    Output out = Output::ToNull();
    Output err = Output::ToNull();
  };

  enum class Stream { Out, Err };

  PluginProcess() = default;
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  // Starts the child. False, with the reason in Error(), when the command
  // cannot be started (no such program, a file that cannot be created) or a
  // child of this object has already been started.
  bool Start(const Options& options);
  const std::string& Error() const { return error_; }

  // The child's exit code, or nullopt when it is still running at the
  // deadline. A child ended by a signal gives 128 + the signal number, as a
  // shell reports it. Once the child has been reaped, every call returns the
  // same code at once.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  pid_t Pid() const { return pid_; }

  // SIGKILL and reap; nothing when the child has already ended.
  void Kill();

  // Whatever a Pipe output holds now, without blocking; empty when nothing
  // is there (or the stream is not a pipe).
  std::string ReadAvailable(Stream stream);

  // Splits a command line on blanks ("wine /path/zentriq-plugin.exe"); no
  // quoting, so paths with blanks must be given as separate arguments.
  static std::vector<std::string> SplitCommand(const std::string& command);

  // True when the first argument names wine (the basename is "wine" or
  // "wine64"): such a command needs the quiet wine environment below.
  static bool IsWineCommand(const std::vector<std::string>& argv);
  // WINEDEBUG=-all and WINEDLLOVERRIDES="mscoree,mshtml=": no debug
  // chatter, and no dialogs offering to install Mono or Gecko.
  static std::vector<std::pair<std::string, std::string>> WineEnvironment();

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int outPipe_ = -1;  // parent's read end, or -1
  int errPipe_ = -1;
  std::string error_;
};

}  // namespace zq::tools
