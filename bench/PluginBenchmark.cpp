// Black-box benchmark of the plugin executable beside two programs that do
// the same work: each runs in turn between a stand-in Stream Deck application
// and a stand-in controller that are both small raw-socket WebSocket peers on
// loopback (so that the measuring side is never the bottleneck). The three are
//   relay   minimal_relay (MinimalRelay.cpp), the floor: the plugin's hot
//           paths in one thread with prepared frames and no JSON parser;
//   plugin  the real program;
//   node    node-plugin/plugin.js, the same plugin as a plugin author who
//           picked Node would write it (Linux only).
// It prints one table, a column per program and the plugin's ratio to the
// relay for each value:
//   start-up (the first of the invocation / the median of 5), idle CPU and
//   wake-ups (link up, and controller unreachable), key release -> controller
//   latency (one at a time, and at 1,000/s) beside a loopback ping-pong, one
//   report -> K keys latency (K = 1, 100), reports per second with 10 keys
//   each (nothing lost, in order) with the CPU per report, peak memory, and a
//   venue's media library (4 MB and 16 MB) from the controller to the one
//   open settings page of two pre-plan keys, with the plugin's CPU and peak
//   memory for it and the worst wait of a key release meanwhile, and how
//   often a controller that ends every connection at once is reconnected.
// It is a measuring tool, not a test: it never fails on a slow machine, and a
// program that does not start is reported and left out.
//
// Usage: plugin_benchmark [--exe PATH] [--relay PATH] [--node PATH | --no-node] [--wine]
//                         [--runs N] [--reports N] [--flood-only] [--no-library] [--controllers N [--floods N]]
//                         [--pairs]
//   --exe    the plugin executable (default: the Linux build beside this tool)
//   --relay  the relay (default: the Linux minimal_relay beside this tool); with
//            --wine, a path ending in .exe runs under wine too
//   --node   the Node plugin (default: the one in the source tree), run by node
//            with Debian's node-ws; --no-node leaves it out, as --wine does
//   --wine   run the plugin under wine (for the Windows build)
//   --runs N  measure each program N times, taking turns; medians (default 1)
//   --reports  reports in the flood (default 200,000)
//   --flood-only  the plugin alone: start, then only the flood (for profiling)
//   --no-library  leave out the media-library rows (an older plugin that
//            cannot read a library of megabytes would never answer them)
//   --controllers N  the plugin alone, and instead of the table above the one
//            of N controllers (the default plus N-1 from the global settings,
//            each a stand-in on a port the OS picks): idle wake-ups and
//            threads, one report to 10 keys beside the same with one
//            controller, a report of one while another floods, memory, and N
//            unreachable controllers
//   --floods N  how many floods of the one controller b's reports are timed
//            against (default 25: about a thousand of b's reports, so that
//            their p99 is not the second slowest of a few hundred)
//   --pairs  the plugin alone, and instead of the table above the one of a
//            main and its backup beside a controller alone, in one run: a
//            report to 10 keys, and a key release to the controller
// The stand-in controller listens on the controller's fixed port 1702, which
// each program takes in turn, so nothing else may use that port while this runs.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>

#include "platform/WebSocketMask.h"
#include "tools/LargeMediaLibrary.h"
#include "tools/PluginProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using zq::tools::PluginProcess;

constexpr uint16_t kControllerPort = 1702;
constexpr char kPluginUuid[] = "BENCH-PLUGIN";
const std::string kPlayAction = "net.quorvel.zentriq.globalplay.sdplugin";
const std::string kMuteAction = "net.quorvel.zentriq.globalmute.sdplugin";
const std::string kPrePlanAction = "net.quorvel.zentriq.playpreplan.sdplugin";

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// ---------------------------------------------------------------------------
// Sockets

int Listen(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int AcceptWithin(int listener, int timeoutMs) {
  pollfd pfd{listener, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0) return -1;
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string ServerFrame(const std::string& payload) {
  std::string frame;
  frame += static_cast<char>(0x81);
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(126);
    frame += static_cast<char>((payload.size() >> 8) & 0xff);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t{payload.size()} >> shift) & 0xff);
  }
  return frame + payload;
}

// One accepted WebSocket connection, server side. A reader thread parses the
// client's (masked) frames and hands each text to onText.
class ServerConnection {
 public:
  using TextHandler = std::function<void(const char* text, std::size_t size, Clock::time_point at)>;

  ~ServerConnection() { Close(); }

  // Reads the HTTP request and answers 101 (with the accept key when the
  // client sent one).
  bool Open(int acceptedFd, int timeoutMs) {
    fd = acceptedFd;
    std::string request;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd pfd{fd, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || ::poll(&pfd, 1, left) <= 0) return false;
      char c;
      if (::recv(fd, &c, 1, 0) != 1) return false;
      request += c;
    }
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string marker = "Sec-WebSocket-Key: ";
    std::size_t at = request.find(marker);
    if (at != std::string::npos) {
      std::size_t end = request.find("\r\n", at);
      std::string key = request.substr(at + marker.size(), end - at - marker.size()) +
                        "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
      unsigned char digest[20];
      websocketpp::sha1::calc(key.data(), key.size(), digest);
      response += "Sec-WebSocket-Accept: " + websocketpp::base64_encode(digest, 20) + "\r\n";
    }
    response += "\r\n";
    return WriteAll(fd, response.data(), response.size());
  }

  void StartReading(TextHandler handler) {
    onText = std::move(handler);
    reader = std::thread([this] { ReadLoop(); });
  }

  bool Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(writeMutex);
    return fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
  }

  void Close() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

 private:
  void ReadLoop() {
    std::vector<char> buffer(1 << 20);
    std::size_t filled = 0;
    for (;;) {
      if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
      ssize_t n = ::recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
      if (n <= 0) return;
      const Clock::time_point now = Clock::now();
      filled += static_cast<std::size_t>(n);
      std::size_t offset = 0;
      while (filled - offset >= 2) {
        auto* p = reinterpret_cast<uint8_t*>(buffer.data() + offset);
        const int opcode = p[0] & 0x0f;
        const bool masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
          if (filled - offset < 4) break;
          length = (uint64_t(p[2]) << 8) | p[3];
          header = 4;
        } else if (length == 127) {
          if (filled - offset < 10) break;
          length = 0;
          for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
          header = 10;
        }
        const std::size_t keyAt = header;
        if (masked) header += 4;
        if (filled - offset < header + length) break;
        char* payload = buffer.data() + offset + header;
        if (masked) zq::websocket::ApplyMask(payload, static_cast<std::size_t>(length), p + keyAt);
        if (opcode == 1) onText(payload, static_cast<std::size_t>(length), now);
        offset += header + static_cast<std::size_t>(length);
      }
      std::memmove(buffer.data(), buffer.data() + offset, filled - offset);
      filled -= offset;
      if (buffer.size() > (1u << 20) && filled < (1u << 20)) buffer.resize(1 << 20);
    }
  }

  int fd = -1;
  std::mutex writeMutex;
  TextHandler onText;
  std::thread reader;
};

// Counts events seen by a reader thread and lets the main thread wait until a
// count is reached, with the time the reader saw it.
class Counter {
 public:
  void Add(Clock::time_point at, uint64_t n = 1) {
    std::lock_guard<std::mutex> lock(mu);
    count += n;
    lastAt = at;
    if (count >= target) reached.notify_all();
  }
  uint64_t Get() {
    std::lock_guard<std::mutex> lock(mu);
    return count;
  }
  // Waits until count >= n; returns the time the reader reached it.
  bool WaitFor(uint64_t n, Clock::time_point* at, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(mu);
    target = n;
    bool ok = reached.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count >= n; });
    if (at != nullptr) *at = lastAt;
    target = UINT64_MAX;
    return ok;
  }

 private:
  std::mutex mu;
  std::condition_variable reached;
  uint64_t count = 0;
  uint64_t target = UINT64_MAX;
  Clock::time_point lastAt;
};

// ---------------------------------------------------------------------------
// The plugin process as /proc sees it

struct ProcessSample {
  double cpuSeconds = 0;
  uint64_t switches = 0;
};

ProcessSample SampleProcess(int pid) {
  ProcessSample sample;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return sample;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(base + "/" + entry->d_name + "/schedstat");
    unsigned long long runNs = 0;
    if (schedstat >> runNs) sample.cpuSeconds += static_cast<double>(runNs) / 1e9;
    std::ifstream status(base + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        sample.switches += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
      }
    }
  }
  ::closedir(dir);
  return sample;
}

double StatusKiB(int pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.substr(line.find(':') + 1).c_str(), nullptr);
  }
  return 0;
}

// Under wine the spawned process execs the loader and then the program
// itself; its pid stays the one that was spawned.
struct IdleFigures {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
};

IdleFigures MeasureIdle(int pid, int seconds) {
  ProcessSample before = SampleProcess(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ProcessSample after = SampleProcess(pid);
  IdleFigures figures;
  figures.cpuPercent = 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
  figures.wakeupsPerSecond = static_cast<double>(after.switches - before.switches) / seconds;
  return figures;
}

// ---------------------------------------------------------------------------
// Loopback ping-pong: the floor for a message that crosses two sockets, at
// the same spacing as the key presses (an idle CPU wakes slower than a busy one).

std::vector<double> PingPong(int rounds) {
  int listener = Listen(0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(PortOf(listener));
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int server = AcceptWithin(listener, 5000);
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::thread echo([&] {
    char buffer[64];
    for (;;) {
      ssize_t n = ::recv(server, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      WriteAll(server, buffer, static_cast<std::size_t>(n));
    }
  });
  std::vector<double> rtts;
  char message[64] = "ping";
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point start = Clock::now();
    WriteAll(client, message, sizeof(message));
    std::size_t got = 0;
    while (got < sizeof(message)) {
      ssize_t n = ::recv(client, message + got, sizeof(message) - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    rtts.push_back(Micros(Clock::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the spacing of the key presses
  }
  ::shutdown(client, SHUT_RDWR);
  echo.join();
  ::close(client);
  ::close(server);
  ::close(listener);
  return rtts;
}

// ---------------------------------------------------------------------------

struct Options {
  std::string exe;
  std::string relay;
  std::string node;
  bool withNode = true;
  bool wine = false;
  int runs = 1;
  uint64_t reports = 200000;
  bool floodOnly = false;  // for profiling: start, then only the flood
  bool library = true;     // the media-library rows (--no-library: a plugin that cannot read them)
  int controllers = 0;     // > 0: the several-controllers table
  int floods = 25;         // of a, in the several-controllers table
  bool pairs = false;      // the table of a pair beside a controller alone
};

// One program of the table: its column and the command that starts it, to
// which the plugin's command line is added.
struct Subject {
  std::string name;
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> env;
  bool wine = false;
  bool failed = false;  // did not start and connect once: left out of the later runs
};

// The rows of the table. A figure has one value or several (p50 / p99 / max),
// each compared with the relay's on its own.
enum FigureId {
  kStartUp,
  kIdleUpWakeups,
  kIdleUpCpu,
  kKeyRelease,
  kPingPong,
  kKeyReleasePaced,
  kReportToOne,
  kReportToHundred,
  kFloodRate,
  kFloodCpu,
  kMemory,
  kLibrary4Time,
  kLibrary4Cpu,
  kLibrary16Time,
  kLibraryLockWait,
  kLibrary16Memory,
  kLibrary16AboveIdle,
  kIdleDownWakeups,
  kIdleDownCpu,
  kRefusedConnections,
  kFigureCount
};

struct RowSpec {
  const char* label;
  int decimals;
  const char* unit;
};

const RowSpec kRows[kFigureCount] = {
    {"start-up to registered and authenticated: first / median of 5", 1, " ms"},
    {"idle, link up (10 s): wake-ups", 1, " /s"},
    {"idle, link up (10 s): CPU", 3, "% of a core"},
    {"key release -> controller, p50 / p99", 0, " us"},
    {"loopback ping-pong at the same spacing, p50 / p99", 0, " us"},
    {"key release -> controller at 1,000/s, p50 / p99", 0, " us"},
    {"one report -> 1 key setState, p50 / p99 / max", 0, " us"},
    {"one report -> 100 keys setState, p50 / p99 / max", 0, " us"},
    {"reports/s, each setting 10 keys", 1, " k/s"},
    {"CPU per such report", 2, " us"},
    {"memory: peak after the flood / idle", 1, " MiB"},
    {"4 MB media library -> its open settings page: time", 1, " ms"},
    {"4 MB media library: plugin CPU", 1, " ms"},
    {"16 MB media library -> its open settings page: time", 1, " ms"},
    {"worst key release -> controller while a library is handled, its wait for the plugin's lock included: 4 MB / 16 MB", 1, " ms"},
    {"16 MB media library: peak memory / 1 s after", 1, " MiB"},
    {"16 MB media library: peak memory above idle (just before it)", 1, " MiB"},
    {"idle, controller unreachable (10 s): wake-ups", 1, " /s"},
    {"idle, controller unreachable (10 s): CPU", 3, "% of a core"},
    {"controller ends every connection (30 s): connections per minute", 1, " /min"},
};

struct Figure {
  std::vector<double> values;  // empty: not measured
  std::string note;            // shown beside the values
};
using Figures = std::array<Figure, kFigureCount>;

std::string HostEvent(const std::string& event, const std::string& action, const std::string& context,
                      const std::string& payload = "{\"settings\":{}}") {
  return R"({"event":")" + event + R"(","action":")" + action + R"(","context":")" + context +
         R"(","device":"DEV","payload":)" + payload + "}";
}

std::string Report(const std::string& kind, const std::string& data) {
  return R"({"ZentriqMsg":")" + kind + R"(","identificationID":"10","data":)" + data + "}";
}

// One start of one program between a stand-in host and a stand-in controller
// of its own, which measure it. Destroying the object ends the program (it
// ends with its host connection; one that does not is killed) and frees the
// controller's port for the next.
class SubjectRun {
 public:
  SubjectRun(const Options& options, const Subject& subject) : options(options), subject(subject) {}
  ~SubjectRun() { Stop(); }

  // Starts the program and waits until it has registered with the host and
  // authenticated with the controller; *tookMs is the time from the spawn.
  bool Start(double* tookMs);
  void Stop();
  // Every figure of the table but the start-up. REQUIRES: Start succeeded.
  Figures Measure();
  // The table of several controllers (the plugin alone).
  int RunSeveral();
  // The table of a pair beside a controller alone (the plugin alone).
  int RunPairs();

 private:
  struct Listed {
    int listener = -1;
    std::unique_ptr<ServerConnection> connection;
    std::unique_ptr<Counter> plays = std::make_unique<Counter>();  // play commands it read
  };
  // withPair: the first ("a") has the second ("b") as its backup.
  bool StartListed(int count, bool withPair = false);
  void PrintRows();
  std::vector<double> ReportLatencies(ServerConnection& from, Counter& states, int keys, int rounds);
  void OnHostText(const char* text, std::size_t size, Clock::time_point at);
  void OnControllerText(const char* text, std::size_t size, Clock::time_point at);
  void AppearKeys(const std::string& action, const std::string& prefix, int from, int to);
  void MeasureKeyRelease();
  void MeasureReportToKeys(int keys, FigureId figure);
  void MeasureFlood();
  // A media library of `bytes` from the controller until the open settings
  // page has it. False when it did not arrive.
  bool MeasureLibrary(std::size_t bytes, FigureId time, FigureId cpu);
  // The same library again, with a key release every millisecond meanwhile:
  // the worst time from a release's write to its command's read, in ms
  // (negative: the library did not arrive).
  double WorstReleaseDuringLibrary(std::size_t bytes);
  // Connections a controller that ends each one at once gets in window.
  double RefusedConnectionsPerMinute(std::chrono::seconds window);
  // A mute key's state must alternate with each report of a flood.
  void NoteAlternation(std::string_view message, std::string_view context, std::atomic<bool>* outOfOrder);
  void Row(const std::string& figure, const std::string& value) { rows.emplace_back(figure, value); }

  const Options& options;
  const Subject& subject;
  PluginProcess process;
  bool spawned = false;
  bool hostOpened = false;
  int hostListener = -1;
  int controllerListener = -1;
  ServerConnection host;
  ServerConnection controller;
  Counter registrations;
  Counter authentications;
  Counter playCommands;
  Counter playStates;  // setState for a play key
  Counter muteStates;  // setState for a mute key
  Counter bStates;     // setState for a key of listed controller "b" (several controllers)
  Counter aStates;     // setState for a key of listed controller "a", the flooder
  Counter cStates;     // setState for a key of a third listed controller (pairs)
  Counter libraryForwards;  // a media library forwarded to the open settings page (plan-0's)
  std::vector<Listed> listed;
  // Order check of the flood (host reader thread only): the last state per
  // mute key, and whether any key saw a repeat (a lost or reordered report).
  std::map<std::string, int, std::less<>> lastMuteState;
  std::atomic<bool> floodOutOfOrder{false};
  std::atomic<bool> aOutOfOrder{false};  // the same for "a"'s flood (several controllers)
  Figures figures;
  std::vector<std::pair<std::string, std::string>> rows;  // the several-controllers table
};

void SubjectRun::NoteAlternation(std::string_view message, std::string_view context, std::atomic<bool>* outOfOrder) {
  const int state = message[message.find("\"state\":") + 8] - '0';
  // Looked up without a string of its own: this runs for every message of a flood.
  auto known = lastMuteState.find(context);
  if (known == lastMuteState.end()) known = lastMuteState.emplace(std::string(context), 0).first;
  if (known->second == state) *outOfOrder = true;
  known->second = state;
}

void SubjectRun::OnHostText(const char* text, std::size_t size, Clock::time_point at) {
  const std::string_view message(text, size);
  // A media library's forward is megabytes: only its head is looked at.
  if (size > 4096) {
    const std::string_view head = message.substr(0, 256);
    if (head.find("\"event\":\"sendToPropertyInspector\"") != std::string_view::npos &&
        head.find("\"context\":\"plan-0\"") != std::string_view::npos) {
      libraryForwards.Add(at);
    }
    return;
  }
  if (message.find("\"event\":\"setState\"") != std::string_view::npos) {
    const std::size_t contextAt = message.find("\"context\":\"") + 11;
    const std::string_view context = message.substr(contextAt, message.find('"', contextAt) - contextAt);
    if (context.rfind("play-", 0) == 0) {
      playStates.Add(at);
    } else if (context.rfind("bmute-", 0) == 0) {
      bStates.Add(at);
    } else if (context.rfind("cmute-", 0) == 0) {
      cStates.Add(at);
    } else if (context.rfind("amute-", 0) == 0) {
      NoteAlternation(message, context, &aOutOfOrder);
      aStates.Add(at);
    } else if (context.rfind("mute-", 0) == 0) {
      NoteAlternation(message, context, &floodOutOfOrder);
      muteStates.Add(at);
    }
    return;
  }
  if (message.find("\"event\":\"registerPlugin\"") != std::string_view::npos) registrations.Add(at);
}

void SubjectRun::OnControllerText(const char* text, std::size_t size, Clock::time_point at) {
  const std::string_view message(text, size);
  if (message.find("ZentriqMsg_Authentication") != std::string_view::npos) authentications.Add(at);
  if (message.find("\"ZentriqMsg\":\"ZentriqMsg_Play\"") != std::string_view::npos) playCommands.Add(at);
}

bool SubjectRun::Start(double* tookMs) {
  hostListener = Listen(0);
  controllerListener = Listen(kControllerPort);
  if (hostListener < 0 || controllerListener < 0) {
    std::fprintf(stderr, "cannot listen (is port %u in use?)\n", kControllerPort);
    return false;
  }
  PluginProcess::Options spawn;
  spawn.argv = subject.command;
  spawn.env = subject.env;
  for (const std::string& arg :
       {std::string("-port"), std::to_string(PortOf(hostListener)), std::string("-pluginUUID"), std::string(kPluginUuid),
        std::string("-registerEvent"), std::string("registerPlugin"), std::string("-info"),
        std::string(R"({"application":{"language":"en"}})")}) {
    spawn.argv.push_back(arg);
  }
  const Clock::time_point started = Clock::now();
  if (!process.Start(spawn)) {
    std::fprintf(stderr, "%s: %s\n", subject.name.c_str(), process.Error().c_str());
    return false;
  }
  spawned = true;
  const int startWaitMs = subject.wine ? 240000 : 30000;
  int controllerFd = AcceptWithin(controllerListener, startWaitMs);
  if (controllerFd < 0 || !controller.Open(controllerFd, 10000)) return false;
  controller.StartReading([this](const char* t, std::size_t n, Clock::time_point at) { OnControllerText(t, n, at); });
  int hostFd = AcceptWithin(hostListener, startWaitMs);
  if (hostFd < 0 || !host.Open(hostFd, 10000)) return false;
  hostOpened = true;
  host.StartReading([this](const char* t, std::size_t n, Clock::time_point at) { OnHostText(t, n, at); });
  Clock::time_point registeredAt, authenticatedAt;
  if (!registrations.WaitFor(1, &registeredAt) || !authentications.WaitFor(1, &authenticatedAt)) return false;
  *tookMs = Micros(std::max(registeredAt, authenticatedAt) - started) / 1000;
  return true;
}

void SubjectRun::Stop() {
  host.Close();
  // A program that never reached the host has nothing to end it but a kill.
  if (spawned && !hostOpened) {
    process.Kill();
  } else if (spawned && !process.Wait(std::chrono::seconds(subject.wine ? 60 : 20))) {
    std::fprintf(stderr, "%s did not end with its host connection; killed\n", subject.name.c_str());
    process.Kill();
  }
  spawned = false;
  hostOpened = false;
  controller.Close();
  for (Listed& entry : listed) {
    if (entry.connection) entry.connection->Close();
    if (entry.listener >= 0) ::close(entry.listener);
    entry.listener = -1;
  }
  for (int* fd : {&hostListener, &controllerListener}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SubjectRun::AppearKeys(const std::string& action, const std::string& prefix, int from, int to) {
  std::string burst;
  for (int i = from; i < to; ++i) burst += ServerFrame(HostEvent("willAppear", action, prefix + std::to_string(i)));
  host.Send(burst);
}

void SubjectRun::MeasureKeyRelease() {
  const std::string keyUp = ServerFrame(HostEvent("keyUp", kPlayAction, "play-0"));
  // Each press is timed from the host's write to the controller's read; the
  // presses come every 5 ms, or every 1 ms for the rate figure.
  auto press = [&](int presses, std::chrono::microseconds gap) {
    std::vector<double> latencies;
    const uint64_t base = playCommands.Get();
    Clock::time_point next = Clock::now();
    for (int i = 0; i < presses; ++i) {
      std::this_thread::sleep_until(next);
      next += gap;
      const Clock::time_point sent = Clock::now();
      host.Send(keyUp);
      Clock::time_point arrived;
      if (!playCommands.WaitFor(base + static_cast<uint64_t>(i) + 1, &arrived, 5000)) break;
      latencies.push_back(Micros(arrived - sent));
    }
    return latencies;
  };
  auto percentiles = [](const std::vector<double>& values) {
    return values.empty() ? std::vector<double>() : std::vector<double>{Percentile(values, 0.5), Percentile(values, 0.99)};
  };
  figures[kKeyRelease].values = percentiles(press(2000, std::chrono::microseconds(5000)));
  figures[kPingPong].values = percentiles(PingPong(2000));
  figures[kKeyReleasePaced].values = percentiles(press(2000, std::chrono::microseconds(1000)));
}

void SubjectRun::MeasureReportToKeys(int keys, FigureId figure) {
  std::vector<double> latencies;
  double worst = 0;
  for (int i = 0; i < 500; ++i) {
    const uint64_t base = playStates.Get();
    const std::string report = ServerFrame(Report("ZentriqMsg_GetGlobalState", "{\"state\":" + std::to_string(i % 3) + "}"));
    Clock::time_point sent = Clock::now();
    controller.Send(report);
    Clock::time_point done;
    if (!playStates.WaitFor(base + static_cast<uint64_t>(keys), &done, 5000)) break;
    latencies.push_back(Micros(done - sent));
    worst = std::max(worst, latencies.back());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (latencies.empty()) return;
  figures[figure].values = {Percentile(latencies, 0.5), Percentile(latencies, 0.99), worst};
}

void SubjectRun::MeasureFlood() {
  const int pid = process.Pid();
  const uint64_t keys = 10;
  std::string chunk;
  const int kPerChunk = 1000;
  // Reports alternate mute on and off, so each key's states must alternate.
  std::string on = ServerFrame(Report("ZentriqMsg_Mute", "{\"mute\":true}"));
  std::string off = ServerFrame(Report("ZentriqMsg_Mute", "{\"mute\":false}"));
  for (int i = 0; i < kPerChunk; ++i) chunk += (i % 2 == 0) ? on : off;
  const uint64_t base = muteStates.Get();
  const ProcessSample before = SampleProcess(pid);
  const Clock::time_point start = Clock::now();
  uint64_t sent = 0;
  while (sent < options.reports) {
    controller.Send(chunk);
    sent += kPerChunk;
  }
  Clock::time_point done;
  const bool complete = muteStates.WaitFor(base + sent * keys, &done, 120000);
  const ProcessSample after = SampleProcess(pid);
  const double seconds = Micros(done - start) / 1e6;
  figures[kFloodRate].values = {static_cast<double>(sent) / seconds / 1000};
  figures[kFloodRate].note = std::string(complete ? "none lost" : "SOME LOST") +
                             (floodOutOfOrder ? ", OUT OF ORDER" : ", in order");
  figures[kFloodCpu].values = {(after.cpuSeconds - before.cpuSeconds) * 1e6 / static_cast<double>(sent)};
}

bool SubjectRun::MeasureLibrary(std::size_t bytes, FigureId time, FigureId cpu) {
  const std::string frame = ServerFrame(zq::tools::LargeMediaLibrary(bytes));
  const int pid = process.Pid();
  const uint64_t base = libraryForwards.Get();
  const ProcessSample before = SampleProcess(pid);
  const Clock::time_point sent = Clock::now();
  controller.Send(frame);
  Clock::time_point done;
  if (!libraryForwards.WaitFor(base + 1, &done, 60000)) return false;
  // Its log lines (one per plan) may still be on their way; the CPU is read
  // once the plugin has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const ProcessSample after = SampleProcess(pid);
  figures[time].values = {Micros(done - sent) / 1000};
  if (cpu != kFigureCount) figures[cpu].values = {(after.cpuSeconds - before.cpuSeconds) * 1000};
  return true;
}

double SubjectRun::WorstReleaseDuringLibrary(std::size_t bytes) {
  const std::string frame = ServerFrame(zq::tools::LargeMediaLibrary(bytes));
  const std::string keyUp = ServerFrame(HostEvent("keyUp", kPlayAction, "play-0"));
  std::atomic<bool> stop{false};
  double worstUs = 0;
  // Each release waits for its command before the next goes, 1 ms later:
  // one that waits for the lock is timed from its write to its command.
  std::thread presser([&] {
    uint64_t expected = playCommands.Get();
    while (!stop.load()) {
      const Clock::time_point sent = Clock::now();
      host.Send(keyUp);
      Clock::time_point arrived;
      if (!playCommands.WaitFor(++expected, &arrived, 60000)) break;
      worstUs = std::max(worstUs, Micros(arrived - sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const uint64_t base = libraryForwards.Get();
  controller.Send(frame);
  const bool arrived = libraryForwards.WaitFor(base + 1, nullptr, 60000);
  // The key states and titles from the library, and its log lines, come
  // after its forward.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  presser.join();
  return arrived ? worstUs / 1000 : -1;
}

double SubjectRun::RefusedConnectionsPerMinute(std::chrono::seconds window) {
  const int listener = Listen(kControllerPort);
  if (listener < 0) return 0;
  // 1008 (policy violation), as a controller that refuses a log-in sends it.
  const std::string closeFrame = std::string("\x88\x02\x03\xf0", 4);
  int connections = 0;
  const Clock::time_point end = Clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    const int fd = AcceptWithin(listener, static_cast<int>(left));
    if (fd < 0) break;
    Counter texts;  // outlives the reader that counts into it
    ServerConnection refused;
    if (refused.Open(fd, 2000)) {
      ++connections;
      // The close answers the log-in. Sent before the log-in came, it would
      // find the program still opening (under wine it often is), and the
      // socket closed with the log-in unread resets the opening: a failed
      // attempt, not a connection that ended.
      refused.StartReading([&texts](const char*, std::size_t, Clock::time_point at) { texts.Add(at); });
      texts.WaitFor(1, nullptr, 2000);
      refused.Send(closeFrame);
    }
    refused.Close();
  }
  ::close(listener);
  return connections * 60.0 / static_cast<double>(window.count());
}

Figures SubjectRun::Measure() {
  const int pid = process.Pid();
  AppearKeys(kPlayAction, "play-", 0, 1);
  AppearKeys(kMuteAction, "mute-", 0, 10);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleKiB = StatusKiB(pid, "VmRSS:");
  if (options.floodOnly) {
    MeasureFlood();
    return figures;
  }

  IdleFigures idle = MeasureIdle(pid, 10);
  figures[kIdleUpWakeups].values = {idle.wakeupsPerSecond};
  figures[kIdleUpCpu].values = {idle.cpuPercent};

  MeasureKeyRelease();
  MeasureReportToKeys(1, kReportToOne);
  AppearKeys(kPlayAction, "play-", 1, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  MeasureReportToKeys(100, kReportToHundred);
  MeasureFlood();
  figures[kMemory].values = {StatusKiB(pid, "VmHWM:") / 1024, idleKiB / 1024};

  // A venue's media library, to the settings page of one of two pre-plan
  // keys: the one that is open. The relay and the Node plugin forward no
  // library: theirs stay empty.
  const bool measureLibrary = subject.name == "plugin" && options.library;
  if (measureLibrary) {
    AppearKeys(kPrePlanAction, "plan-", 0, 2);
    host.Send(ServerFrame(HostEvent("propertyInspectorDidAppear", kPrePlanAction, "plan-0", "{}")));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (measureLibrary && MeasureLibrary(4'000'000, kLibrary4Time, kLibrary4Cpu)) {
    const double wait4 = WorstReleaseDuringLibrary(4'000'000);
    // The peak of the 16 MB library alone: the kernel's high-water mark
    // starts again from what the plugin holds now.
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const double beforeMiB = StatusKiB(pid, "VmRSS:") / 1024;
    if (MeasureLibrary(16'000'000, kLibrary16Time, kFigureCount)) {
      const double peakMiB = StatusKiB(pid, "VmHWM:") / 1024;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      figures[kLibrary16Memory].values = {peakMiB, StatusKiB(pid, "VmRSS:") / 1024};
      figures[kLibrary16AboveIdle].values = {peakMiB - beforeMiB};
      const double wait16 = WorstReleaseDuringLibrary(16'000'000);
      if (wait4 >= 0 && wait16 >= 0) figures[kLibraryLockWait].values = {wait4, wait16};
    }
  }

  // Controller gone: the program tries again every 2 s; count what it does besides.
  ::close(controllerListener);
  controllerListener = -1;
  controller.Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  idle = MeasureIdle(pid, 10);
  figures[kIdleDownWakeups].values = {idle.wakeupsPerSecond};
  figures[kIdleDownCpu].values = {idle.cpuPercent};

  // A controller that answers the opening and the log-in with a close frame
  // (a refused log-in): how often the program comes back.
  figures[kRefusedConnections].values = {RefusedConnectionsPerMinute(std::chrono::seconds(30))};
  return figures;
}

std::vector<double> SubjectRun::ReportLatencies(ServerConnection& from, Counter& states, int keys, int rounds) {
  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    const uint64_t base = states.Get();
    const std::string report = ServerFrame(Report("ZentriqMsg_Mute", i % 2 == 0 ? "{\"mute\":true}" : "{\"mute\":false}"));
    const Clock::time_point sent = Clock::now();
    from.Send(report);
    Clock::time_point done;
    if (!states.WaitFor(base + static_cast<uint64_t>(keys), &done, 5000)) break;
    latencies.push_back(Micros(done - sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return latencies;
}

bool SubjectRun::StartListed(int count, bool withPair) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    Listed entry;
    entry.listener = Listen(0);
    if (entry.listener < 0) return false;
    // The first is "a" (the flooder), the second "b"; the rest are numbered.
    const std::string id = i == 0 ? "a" : i == 1 ? "b" : "c" + std::to_string(i);
    const std::string backup = withPair && i == 0 ? R"(,"backup":"b")" : "";
    list += std::string(list.empty() ? "" : ",") + R"({"id":")" + id + R"(","host":"127.0.0.1","port":)" +
            std::to_string(PortOf(entry.listener)) + backup + "}";
    listed.push_back(std::move(entry));
  }
  host.Send(ServerFrame(R"({"event":"didReceiveGlobalSettings","payload":{"settings":{"controllers":[)" + list +
                        "]}}}"));
  for (Listed& entry : listed) {
    int fd = AcceptWithin(entry.listener, subject.wine ? 60000 : 10000);
    entry.connection = std::make_unique<ServerConnection>();
    if (fd < 0 || !entry.connection->Open(fd, 10000)) return false;
    Counter* plays = entry.plays.get();
    entry.connection->StartReading([plays](const char* text, std::size_t size, Clock::time_point at) {
      if (std::string_view(text, size).find("\"ZentriqMsg\":\"ZentriqMsg_Play\"") != std::string_view::npos) {
        plays->Add(at);
      }
    });
  }
  return true;
}

void SubjectRun::PrintRows() {
  std::printf("\n| figure | %s |\n|---|---|\n", subject.wine ? "Windows build (wine)" : "Linux build");
  for (const auto& row : rows) std::printf("| %s | %s |\n", row.first.c_str(), row.second.c_str());
}

int SubjectRun::RunPairs() {
  double startUpMs = 0;
  if (!Start(&startUpMs) || !StartListed(3, /*withPair=*/true)) {
    std::fprintf(stderr, "the plugin did not start and reach its controllers\n");
    return 1;
  }
  // Ten mute keys and a play key on the pair ("a", backed by "b") and on
  // "c2", a controller alone.
  std::string burst;
  for (const char* id : {"a", "c"}) {
    const std::string target = std::string(R"({"settings":{"controller":")") + (id[0] == 'a' ? "a" : "c2") + "\"}}";
    for (int i = 0; i < 10; ++i) {
      burst += ServerFrame(HostEvent("willAppear", kMuteAction, std::string(id) + "mute-" + std::to_string(i), target));
    }
    burst += ServerFrame(HostEvent("willAppear", kPlayAction, std::string(id) + "play-0", target));
  }
  host.Send(burst);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ServerConnection& main = *listed[0].connection;
  ServerConnection& backup = *listed[1].connection;
  ServerConnection& alone = *listed[2].connection;

  // Turns of the two, one report each, the pair first in every other round.
  // The backup reports the main's value after it (untimed), so that the
  // pair compares two values each round; the default controller (no keys)
  // does the same after the other, so that both find the plugin as warm.
  std::vector<double> paired, unpaired;
  for (int i = 0; i < 1000; ++i) {
    const std::string report = ServerFrame(Report("ZentriqMsg_Mute", i % 4 < 2 ? "{\"mute\":true}" : "{\"mute\":false}"));
    const bool pair = (i % 2 == 0) == (i % 4 < 2);
    Counter& states = pair ? aStates : cStates;
    const uint64_t base = states.Get();
    const Clock::time_point sent = Clock::now();
    (pair ? main : alone).Send(report);
    Clock::time_point done;
    if (!states.WaitFor(base + 10, &done, 5000)) break;
    (pair ? paired : unpaired).push_back(Micros(done - sent));
    (pair ? backup : controller).Send(report);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char text[200];
  auto compare = [&](const std::vector<double>& pair, const std::vector<double>& single) {
    if (pair.empty() || single.empty()) return std::string("no figures");
    std::snprintf(text, sizeof(text), "%.0f / %.0f us (alone: %.0f / %.0f us; p50 ratio %.2f)", Percentile(pair, 0.5),
                  Percentile(pair, 0.99), Percentile(single, 0.5), Percentile(single, 0.99),
                  Percentile(pair, 0.5) / Percentile(single, 0.5));
    return std::string(text);
  };
  Row("one report -> 10 keys: the pair's main, p50 / p99", compare(paired, unpaired));

  // Presses taking turns, every 5 ms: the pair's key to its main, the other
  // key to its controller alone.
  std::vector<double> toMain, toAlone;
  for (int i = 0; i < 2000; ++i) {
    const bool pair = i % 2 == 0;
    Counter& plays = *listed[pair ? 0 : 2].plays;
    const uint64_t base = plays.Get();
    const std::string keyUp = ServerFrame(HostEvent("keyUp", kPlayAction, pair ? "aplay-0" : "cplay-0",
                                                    pair ? R"({"settings":{"controller":"a"}})"
                                                         : R"({"settings":{"controller":"c2"}})"));
    const Clock::time_point sent = Clock::now();
    host.Send(keyUp);
    Clock::time_point arrived;
    if (!plays.WaitFor(base + 1, &arrived, 5000)) break;
    (pair ? toMain : toAlone).push_back(Micros(arrived - sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Row("key release -> controller: a pair's key to its main, p50 / p99", compare(toMain, toAlone));
  std::snprintf(text, sizeof(text), "%llu of %zu", static_cast<unsigned long long>(listed[1].plays->Get()), toMain.size());
  Row("the backup got the pair's presses", text);
  Stop();
  PrintRows();
  return 0;
}

int SubjectRun::RunSeveral() {
  double startUpMs = 0;
  if (!Start(&startUpMs)) {
    std::fprintf(stderr, "the plugin did not start and connect\n");
    return 1;
  }
  const int pid = process.Pid();
  char text[160];
  std::snprintf(text, sizeof(text), "%.1f ms", startUpMs);
  Row("start-up to registered and authenticated", text);
  // One controller: ten keys of the default.
  AppearKeys(kMuteAction, "mute-", 0, 10);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> one = ReportLatencies(controller, muteStates, 10, 500);
  IdleFigures idleOne = MeasureIdle(pid, 10);
  const double threadsOne = StatusKiB(pid, "Threads:");
  const double rssOne = StatusKiB(pid, "VmRSS:");

  // N controllers: the default and N-1 listed ones, ten keys each for "a" and "b".
  if (!StartListed(options.controllers - 1)) {
    std::fprintf(stderr, "the listed controllers were not all reached\n");
    return 1;
  }
  std::string burst;
  for (int i = 0; i < 10; ++i) {
    burst += ServerFrame(HostEvent("willAppear", kMuteAction, "amute-" + std::to_string(i),
                                   R"({"settings":{"controller":"a"}})"));
    burst += ServerFrame(HostEvent("willAppear", kMuteAction, "bmute-" + std::to_string(i),
                                   R"({"settings":{"controller":"b"}})"));
  }
  host.Send(burst);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ServerConnection& a = *listed[0].connection;
  ServerConnection& b = *listed[1].connection;
  std::vector<double> several = ReportLatencies(b, bStates, 10, 500);
  IdleFigures idleSeveral = MeasureIdle(pid, 10);
  const double threadsSeveral = StatusKiB(pid, "Threads:");
  const double rssSeveral = StatusKiB(pid, "VmRSS:");

  std::snprintf(text, sizeof(text), "%.1f /s, %.0f threads (1 controller: %.1f /s, %.0f threads)",
                idleSeveral.wakeupsPerSecond, threadsSeveral, idleOne.wakeupsPerSecond, threadsOne);
  Row("idle, " + std::to_string(options.controllers) + " connected (10 s): wake-ups, threads", text);
  std::snprintf(text, sizeof(text), "%.0f us (1 controller: %.0f us, ratio %.2f)", Percentile(several, 0.5),
                Percentile(one, 0.5), Percentile(several, 0.5) / Percentile(one, 0.5));
  Row("one report -> its 10 keys, p50", text);

  // "a" floods 10,000 reports while "b" reports every 2 ms (after its last
  // arrived); many floods, one after the other, so that the p99 is not a
  // flood's slowest report alone.
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += ServerFrame(Report("ZentriqMsg_Mute", i % 2 == 0 ? "{\"mute\":true}" : "{\"mute\":false}"));
  std::vector<double> during;
  std::vector<double> floodRates;
  bool floodsComplete = true;
  for (int round = 0; round < options.floods && floodsComplete; ++round) {
    const uint64_t aBase = aStates.Get();
    const Clock::time_point floodStart = Clock::now();
    std::thread flooder([&] { a.Send(flood); });
    while (aStates.Get() < aBase + 100000 && during.size() < 10000) {
      std::vector<double> sample = ReportLatencies(b, bStates, 10, 1);
      if (sample.empty()) break;
      during.push_back(sample.front());
    }
    flooder.join();
    Clock::time_point floodDone;
    floodsComplete = aStates.WaitFor(aBase + 100000, &floodDone, 60000);
    floodRates.push_back(10000 / (Micros(floodDone - floodStart) / 1e6) / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::snprintf(text, sizeof(text), "%.0f / %.0f us (%zu reports of b during %d floods)", Percentile(during, 0.5),
                Percentile(during, 0.99), during.size(), options.floods);
  Row("b's report -> its 10 keys while a floods 10,000, p50 / p99", text);
  std::snprintf(text, sizeof(text), "%.1f k/s, median of the floods (%s, %s)", Percentile(floodRates, 0.5),
                floodsComplete ? "none lost" : "SOME LOST", aOutOfOrder ? "OUT OF ORDER" : "in order");
  Row("a's 10,000 reports meanwhile: reports/s", text);
  std::snprintf(text, sizeof(text), "%.1f MiB (1 controller: %.1f MiB, +%.2f MiB), peak %.1f MiB", rssSeveral / 1024,
                rssOne / 1024, (rssSeveral - rssOne) / 1024, StatusKiB(pid, "VmHWM:") / 1024);
  Row("memory with " + std::to_string(options.controllers) + " connected", text);

  // One unreachable (the default), the others idle; then all: every
  // controller's link retries every 2 s.
  ::close(controllerListener);
  controllerListener = -1;
  controller.Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  IdleFigures oneUnreachable = MeasureIdle(pid, 10);
  std::snprintf(text, sizeof(text), "%.1f /s, %.3f%% of a core", oneUnreachable.wakeupsPerSecond,
                oneUnreachable.cpuPercent);
  Row("1 unreachable, " + std::to_string(options.controllers - 1) + " connected (10 s): wake-ups, CPU", text);
  for (Listed& entry : listed) {
    ::close(entry.listener);
    entry.listener = -1;
    entry.connection->Close();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  IdleFigures unreachable = MeasureIdle(pid, 10);
  std::snprintf(text, sizeof(text), "%.1f /s, %.3f%% of a core, %.0f threads (%.1fx the wake-ups of 1 unreachable)",
                unreachable.wakeupsPerSecond, unreachable.cpuPercent, StatusKiB(pid, "Threads:"),
                oneUnreachable.wakeupsPerSecond > 0 ? unreachable.wakeupsPerSecond / oneUnreachable.wakeupsPerSecond : 0.0);
  Row(std::to_string(options.controllers) + " unreachable (10 s): wake-ups, CPU, threads", text);

  Stop();
  PrintRows();
  return 0;
}

// ---------------------------------------------------------------------------
// The programs side by side

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Subject NativeOrWine(const std::string& name, const std::string& path, bool wine) {
  Subject subject;
  subject.name = name;
  subject.wine = wine;
  if (wine) {
    subject.command = {"wine", path};
    subject.env = PluginProcess::WineEnvironment();
  } else {
    subject.command = {path};
  }
  return subject;
}

// Under wine, wine's own services (services.exe, explorer, plugplay and the
// rest) start with the first program of a session and stop about a second
// after the last program has ended; the next program to start then waits
// about a second for them, whichever it is. Windows runs them always, so a
// run under wine holds a session open from start to end, and a first start
// measures the program, not wine's services.
class WineSession {
 public:
  WineSession() {
    PluginProcess::Options options;
    options.env = PluginProcess::WineEnvironment();
    options.argv = {"wine", "cmd", "/c", "exit"};
    PluginProcess started;  // returns once the services are up
    if (started.Start(options)) started.Wait(std::chrono::seconds(120));
    // Any program that lives as long as the run will do.
    options.argv = {"wine", "ping", "-n", "1000000", "127.0.0.1"};
    holder.Start(options);
  }
  ~WineSession() { holder.Kill(); }
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

 private:
  PluginProcess holder;
};

// The relay comes first.
std::vector<Subject> Subjects(const Options& options) {
  std::vector<Subject> subjects;
  if (!options.floodOnly) {
    // A Linux relay beside a Windows plugin runs as it is.
    subjects.push_back(NativeOrWine("relay", options.relay, options.wine && EndsWith(options.relay, ".exe")));
  }
  subjects.push_back(NativeOrWine("plugin", options.exe, options.wine));
  if (!options.floodOnly && options.withNode && !options.wine) {
    Subject node;
    node.name = "node";
    node.command = {"node", options.node};
    node.env = {{"NODE_PATH", "/usr/share/nodejs"}};  // Debian's node-ws
    subjects.push_back(node);
  }
  return subjects;
}

// What one program measured over the runs.
struct Results {
  std::vector<double> startUpMs;  // every start, the first of the invocation first
  std::vector<Figures> runs;
};

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

// Each value is the median over the runs; notes that differ are all kept.
Figures Combine(const Results& results) {
  Figures combined;
  for (int id = 0; id < kFigureCount; ++id) {
    Figure& figure = combined[id];
    for (std::size_t v = 0;; ++v) {
      std::vector<double> values;
      for (const Figures& run : results.runs) {
        if (v < run[id].values.size()) values.push_back(run[id].values[v]);
      }
      if (values.empty()) break;
      figure.values.push_back(Median(values));
    }
    for (const Figures& run : results.runs) {
      const std::string& note = run[id].note;
      if (note.empty() || figure.note.find(note) != std::string::npos) continue;
      figure.note += (figure.note.empty() ? "" : "; ") + note;
    }
  }
  if (!results.startUpMs.empty()) combined[kStartUp].values = {results.startUpMs.front(), Median(results.startUpMs)};
  return combined;
}

std::string Cell(const Figure& figure, const RowSpec& row) {
  if (figure.values.empty()) return "-";
  std::string text;
  char number[32];
  for (std::size_t i = 0; i < figure.values.size(); ++i) {
    std::snprintf(number, sizeof(number), "%.*f", row.decimals, figure.values[i]);
    text += (i == 0 ? "" : " / ") + std::string(number);
  }
  text += row.unit;
  if (!figure.note.empty()) text += " (" + figure.note + ")";
  return text;
}

std::string RatioCell(const Figure& plugin, const Figure& relay) {
  if (plugin.values.empty() || plugin.values.size() != relay.values.size()) return "-";
  std::string text;
  char number[32];
  for (std::size_t i = 0; i < plugin.values.size(); ++i) {
    // A relay that measured nothing (no wake-up at all) leaves no ratio.
    if (relay.values[i] > 0) {
      std::snprintf(number, sizeof(number), "%.2f", plugin.values[i] / relay.values[i]);
    } else {
      std::snprintf(number, sizeof(number), "-");
    }
    text += (i == 0 ? "" : " / ") + std::string(number);
  }
  return text;
}

void PrintTable(const Options& options, const std::vector<Subject>& subjects, const std::vector<Figures>& figures) {
  int relay = -1;
  int plugin = -1;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    if (subjects[i].name == "relay") relay = static_cast<int>(i);
    if (subjects[i].name == "plugin") plugin = static_cast<int>(i);
  }
  const bool ratio = relay >= 0 && plugin >= 0;
  std::printf("\n%s, %s; %d run%s, medians%s\n\n", options.wine ? "Windows build (wine)" : "Linux build",
              options.wine ? "plugin and relay under wine" : "all native", options.runs, options.runs == 1 ? "" : "s",
              ratio ? "; plugin/relay: the plugin's value over the relay's (for reports/s, below 1 is slower)" : "");
  std::string header = "| figure |";
  std::string rule = "|---|";
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    bool measured = false;
    for (const Figure& figure : figures[i]) measured = measured || !figure.values.empty();
    header += " " + subjects[i].name + (measured ? "" : " (did not start)") + " |";
    rule += "---|";
    if (ratio && static_cast<int>(i) == plugin) {
      header += " plugin/relay |";
      rule += "---|";
    }
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  for (int id = 0; id < kFigureCount; ++id) {
    bool any = false;
    for (const Figures& f : figures) any = any || !f[id].values.empty();
    if (!any) continue;
    std::string label = kRows[id].label;
    if (id == kFloodRate) label += " (" + std::to_string(options.reports) + " reports)";
    std::string line = "| " + label + " |";
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      line += " " + Cell(figures[i][id], kRows[id]) + " |";
      if (ratio && static_cast<int>(i) == plugin) line += " " + RatioCell(figures[plugin][id], figures[relay][id]) + " |";
    }
    std::printf("%s\n", line.c_str());
  }
}

// Starts and stops the program five times; false when it did not start.
bool MeasureStartUps(const Options& options, const Subject& subject, Results& results) {
  for (int i = 0; i < 5; ++i) {
    SubjectRun run(options, subject);
    double tookMs = 0;
    if (!run.Start(&tookMs)) return false;
    results.startUpMs.push_back(tookMs);
  }
  return true;
}

int RunTable(const Options& options) {
  std::vector<Subject> subjects = Subjects(options);
  std::vector<Results> results(subjects.size());
  for (int r = 0; r < options.runs; ++r) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      Subject& subject = subjects[i];
      if (subject.failed) continue;
      std::fprintf(stderr, "run %d of %d: %s\n", r + 1, options.runs, subject.name.c_str());
      if (!options.floodOnly && !MeasureStartUps(options, subject, results[i])) {
        subject.failed = true;
      } else {
        SubjectRun run(options, subject);
        double tookMs = 0;
        if (run.Start(&tookMs)) {
          results[i].runs.push_back(run.Measure());
        } else {
          subject.failed = true;
        }
      }
      if (subject.failed) std::fprintf(stderr, "%s did not start and connect; left out from here on\n", subject.name.c_str());
    }
  }
  std::vector<Figures> figures;
  for (const Results& result : results) figures.push_back(Combine(result));
  PrintTable(options, subjects, figures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--exe" && i + 1 < argc) {
      options.exe = argv[++i];
    } else if (arg == "--relay" && i + 1 < argc) {
      options.relay = argv[++i];
    } else if (arg == "--node" && i + 1 < argc) {
      options.node = argv[++i];
    } else if (arg == "--no-node") {
      options.withNode = false;
    } else if (arg == "--wine") {
      options.wine = true;
    } else if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-library") {
      options.library = false;
    } else if (arg == "--flood-only") {
      options.floodOnly = true;
    } else if (arg == "--controllers" && i + 1 < argc) {
      options.controllers = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--floods" && i + 1 < argc) {
      options.floods = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--pairs") {
      options.pairs = true;
    } else if (arg == "--reports" && i + 1 < argc) {
      options.reports = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--exe PATH] [--relay PATH] [--node PATH | --no-node] [--wine] [--runs N]\n"
                   "          [--reports N] [--flood-only] [--no-library] [--controllers N] [--pairs]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.exe.empty()) options.exe = ZQ_DEFAULT_PLUGIN_EXE;
  if (options.relay.empty()) options.relay = ZQ_DEFAULT_RELAY_EXE;
  if (options.node.empty()) options.node = ZQ_NODE_PLUGIN;
  std::unique_ptr<WineSession> wineSession;
  if (options.wine) wineSession = std::make_unique<WineSession>();
  if (options.controllers > 0) {
    const Subject plugin = NativeOrWine("plugin", options.exe, options.wine);
    return SubjectRun(options, plugin).RunSeveral();
  }
  if (options.pairs) {
    const Subject plugin = NativeOrWine("plugin", options.exe, options.wine);
    return SubjectRun(options, plugin).RunPairs();
  }
  return RunTable(options);
}
