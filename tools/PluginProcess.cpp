/*
 * Runs one child process per object and collects its exit code and output. Start translates the
 * chosen outputs, the signal state and the merged environment into posix_spawn actions, then
 * records the pid. Wait, Running and Kill go through Reap, which stores the exit status once, so
 * later calls answer from the stored code. The pipes are independent of that state: what the child
 * wrote can still be read after it has been reaped, until the object is destroyed.
 */
#include "tools/PluginProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace zq::tools {

namespace {

// posix_spawn file actions and attributes with their destroy calls bound, so
// that every early return releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Leaves out the inherited entries that an override names, rather than appending a second
// definition and letting the child decide which one counts. With FOO=1 inherited and FOO
// overridden as 2, the result holds just FOO=2, after the untouched entries.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& item : overrides) replaced = replaced || item.first == name;
    if (!replaced) merged.push_back(text);
  }
  for (const auto& item : overrides) merged.push_back(item.first + "=" + item.second);
  return merged;
}

// The pointers lead into the strings of texts, so that vector must stay alive and unchanged while
// they are in use. The closing null is how exec finds the end of the list.
std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Resetting to -1 makes a second call harmless, which lets the error paths and the destructor
// close the same descriptor variables.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The child is killed and reaped before the read ends close, so it does not live on to write into
// a broken pipe.
PluginProcess::~PluginProcess() {
  Kill();
  CloseIfOpen(outPipe_);
  CloseIfOpen(errPipe_);
}

// A failed start leaves pid_ at -1, so the object can try again. After a success pid_ keeps its
// value even when the child has ended, so one object starts at most one child.
bool PluginProcess::Start(const Options& options) {
  if (pid_ > 0) {
    error_ = "a child has already been started";
    return false;
  }
  if (options.argv.empty()) {
    error_ = "empty command";
    return false;
  }
  SpawnSetup setup;
  // The child reads nothing: a program that waits on its input must not
  // hang on the test's terminal.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);

  // Write ends that the child receives. The parent holds them just until the spawn call has
  // returned.
  int childEnds[2] = {-1, -1};
  const Output* outputs[2] = {&options.out, &options.err};
  int* parentEnds[2] = {&outPipe_, &errPipe_};
  for (int i = 0; i < 2; ++i) {
    const int target = i + 1;  // standard output, standard error
    switch (outputs[i]->kind) {
      case Output::Inherit:
        break;
      case Output::Null:
        posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Output::File:
        posix_spawn_file_actions_addopen(&setup.actions, target, outputs[i]->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        break;
      case Output::Pipe: {
        int fds[2];
        // Close-on-exec covers the original descriptors; the copy that dup2 makes on 1 or 2 does
        // not carry the flag, so the child keeps that one.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
          error_ = std::string("pipe: ") + std::strerror(errno);
          // When the second pipe fails, the first may already exist, so both of its ends are
          // released. When the first fails, both variables are still -1.
          CloseIfOpen(childEnds[0]);
          CloseIfOpen(outPipe_);
          return false;
        }
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        *parentEnds[i] = fds[0];
        childEnds[i] = fds[1];
        posix_spawn_file_actions_adddup2(&setup.actions, fds[1], target);
        break;
      }
    }
  }
  // The test process holds listening sockets (the stand-in controller on the
  // controller's fixed port) that its libraries open without close-on-exec.
  // A child, or wine's server that outlives it, must not inherit them: the
  // port would stay taken after the stand-in has gone.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Start the child as a shell would: nothing blocked, SIGPIPE at its default.
  sigset_t signals;
  // One set serves twice, as each attribute call copies it: empty for the signal mask, then with
  // SIGPIPE added for the signals to reset.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawnp takes non-const char pointers, so local copies supply writable text that lives
  // until the call returns.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = MergedEnvironment(options.env);
  std::vector<char*> argPointers = PointerArray(args);
  std::vector<char*> envPointers = PointerArray(env);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, which is why rc goes to strerror
  // below.
  int rc =
      ::posix_spawnp(&pid, argPointers[0], &setup.actions, &setup.attributes, argPointers.data(), envPointers.data());
  // If the parent kept a write end open, its read end would never reach end of file. Closing comes
  // before the check of rc so that a failed spawn releases them too.
  CloseIfOpen(childEnds[0]);
  CloseIfOpen(childEnds[1]);
  if (rc != 0) {
    error_ = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
    CloseIfOpen(outPipe_);
    CloseIfOpen(errPipe_);
    return false;
  }
  pid_ = pid;
  reaped_ = false;
  return true;
}

// True means the exit status has been collected. waitpid can deliver it just once, and afterwards
// the system may reuse the pid, so reaped_ keeps later calls from asking again.
bool PluginProcess::Reap(bool block) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  int status = 0;
  pid_t rc;
  do {
    // With WNOHANG a child that still runs gives 0, which fails the comparison with pid_ below and
    // returns false.
    rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL (9) is stored as 137.
    exitCode_ = 128 + WTERMSIG(status);
  }
  return true;
}

// The child is checked before the clock, so a zero timeout still returns the code of a child that
// has already ended.
std::optional<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // waitpid has no time-out: look every few milliseconds until the deadline.
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitCode_;
}

bool PluginProcess::Running() { return pid_ > 0 && !Reap(false); }

// Running has just found the child unreaped, so its pid cannot yet have passed to another process
// when the signal is sent.
void PluginProcess::Kill() {
  if (!Running()) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

// Drains the pipe in pieces of up to 4096 bytes until read has no more to give. Start made the
// read end non-blocking, so an empty pipe ends the loop instead of stalling it. An empty result
// does not tell a quiet child from a closed stream.
std::string PluginProcess::ReadAvailable(Stream stream) {
  int fd = stream == Stream::Out ? outPipe_ : errPipe_;
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return text;  // would block, end of file, or an error: nothing more now
  }
}

// Runs of whitespace count as one separator. A blank command gives an empty vector, which Start
// refuses.
std::vector<std::string> PluginProcess::SplitCommand(const std::string& command) {
  std::vector<std::string> parts;
  std::istringstream in(command);
  std::string part;
  while (in >> part) parts.push_back(part);
  return parts;
}

bool PluginProcess::IsWineCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string& program = argv[0];
  std::size_t slash = program.find_last_of('/');
  // "/usr/bin/wine64" has its last slash at index 8, leaving "wine64"; a name without a slash is
  // compared whole.
  std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
  return base == "wine" || base == "wine64";
}

// Start does not add these by itself: the caller puts them into Options::env.
std::vector<std::pair<std::string, std::string>> PluginProcess::WineEnvironment() {
  return {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

}  // namespace zq::tools
