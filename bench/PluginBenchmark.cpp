// Black-box benchmark of the plugin executable: the real program runs between
// a stand-in Stream Deck application and a stand-in controller that are both
// small raw-socket WebSocket peers on loopback (so that the measuring side is
// never the bottleneck), and this program prints one table:
//   start-up, idle CPU and wake-ups (link up, and controller unreachable),
//   key release -> controller latency (one at a time, and at 1,000/s) beside a
//   loopback ping-pong, one report -> K keys latency (K = 1, 100), reports per
//   second with 10 keys each (nothing lost, in order) with the plugin's CPU
//   per report, and peak memory.
// It is a measuring tool, not a test: it never fails on a slow machine.
//
// Usage: plugin_benchmark [--exe PATH] [--wine] [--reports N] [--flood-only] [--controllers N]
//   --exe    the plugin executable (default: the Linux build beside this tool)
//   --wine   run it under wine (for the Windows build)
//   --reports  reports in the flood (default 200,000)
//   --flood-only  start, then only the flood (for profiling)
//   --controllers N  instead of the table above, the one of N controllers (the
//            default plus N-1 from the global settings, each a stand-in on a
//            port the OS picks): idle wake-ups and threads, one report to 10
//            keys beside the same with one controller, a report of one while
//            another floods, memory, and N unreachable controllers
// The stand-in controller listens on the controller's fixed port 1702, so
// nothing else may use that port while this runs.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

#include "tools/PluginProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using zq::tools::PluginProcess;

constexpr uint16_t kControllerPort = 1702;
constexpr char kPluginUuid[] = "BENCH-PLUGIN";
const std::string kPlayAction = "net.quorvel.zentriq.globalplay.sdplugin";
const std::string kMuteAction = "net.quorvel.zentriq.globalmute.sdplugin";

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
  } else {
    frame += static_cast<char>(126);
    frame += static_cast<char>((payload.size() >> 8) & 0xff);
    frame += static_cast<char>(payload.size() & 0xff);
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
        if (masked) {
          for (uint64_t i = 0; i < length; ++i) payload[i] ^= static_cast<char>(p[keyAt + (i & 3)]);
        }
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
  bool wine = false;
  uint64_t reports = 200000;
  bool floodOnly = false;  // for profiling: start, then only the flood
  int controllers = 0;     // > 0: the several-controllers table
};

std::string HostEvent(const std::string& event, const std::string& action, const std::string& context,
                      const std::string& payload = "{\"settings\":{}}") {
  return R"({"event":")" + event + R"(","action":")" + action + R"(","context":")" + context +
         R"(","device":"DEV","payload":)" + payload + "}";
}

std::string Report(const std::string& kind, const std::string& data) {
  return R"({"ZentriqMsg":")" + kind + R"(","identificationID":"10","data":)" + data + "}";
}

class Bench {
 public:
  explicit Bench(Options options) : options(std::move(options)) {}

  int Run();
  int RunSeveral();

 private:
  struct Listed {
    int listener = -1;
    std::unique_ptr<ServerConnection> connection;
  };
  bool StartListed(int count);
  std::vector<double> ReportLatencies(ServerConnection& from, Counter& states, int keys, int rounds);
  bool Start();
  void OnHostText(const char* text, std::size_t size, Clock::time_point at);
  void OnControllerText(const char* text, std::size_t size, Clock::time_point at);
  void AppearKeys(const std::string& action, const std::string& prefix, int from, int to);
  void MeasureKeyRelease();
  void MeasureReportToKeys(int keys, const char* label);
  void MeasureFlood();
  int PrintTable();
  void Row(const std::string& figure, const std::string& value) { rows.emplace_back(figure, value); }

  Options options;
  PluginProcess plugin;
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
  std::vector<Listed> listed;
  // Order check of the flood (host reader thread only): the last state per
  // mute key, and whether any key saw a repeat (a lost or reordered report).
  std::map<std::string, int> lastMuteState;
  std::atomic<bool> floodOutOfOrder{false};
  std::vector<std::pair<std::string, std::string>> rows;
};

void Bench::OnHostText(const char* text, std::size_t size, Clock::time_point at) {
  const std::string_view message(text, size);
  if (message.find("\"event\":\"setState\"") != std::string_view::npos) {
    const std::size_t contextAt = message.find("\"context\":\"") + 11;
    const std::string_view context = message.substr(contextAt, message.find('"', contextAt) - contextAt);
    if (context.rfind("play-", 0) == 0) {
      playStates.Add(at);
    } else if (context.rfind("bmute-", 0) == 0) {
      bStates.Add(at);
    } else if (context.rfind("amute-", 0) == 0) {
      aStates.Add(at);
    } else if (context.rfind("mute-", 0) == 0) {
      const int state = message[message.find("\"state\":") + 8] - '0';
      int& last = lastMuteState[std::string(context)];
      if (last == state) floodOutOfOrder = true;
      last = state;
      muteStates.Add(at);
    }
    return;
  }
  if (message.find("\"event\":\"registerPlugin\"") != std::string_view::npos) registrations.Add(at);
}

void Bench::OnControllerText(const char* text, std::size_t size, Clock::time_point at) {
  const std::string_view message(text, size);
  if (message.find("ZentriqMsg_Authentication") != std::string_view::npos) authentications.Add(at);
  if (message.find("\"ZentriqMsg\":\"ZentriqMsg_Play\"") != std::string_view::npos) playCommands.Add(at);
}

bool Bench::Start() {
  hostListener = Listen(0);
  controllerListener = Listen(kControllerPort);
  if (hostListener < 0 || controllerListener < 0) {
    std::fprintf(stderr, "cannot listen (is port %u in use?)\n", kControllerPort);
    return false;
  }
  PluginProcess::Options spawn;
  if (options.wine) {
    spawn.argv = {"wine", options.exe};
    spawn.env = PluginProcess::WineEnvironment();
  } else {
    spawn.argv = {options.exe};
  }
  for (const std::string& arg :
       {std::string("-port"), std::to_string(PortOf(hostListener)), std::string("-pluginUUID"), std::string(kPluginUuid),
        std::string("-registerEvent"), std::string("registerPlugin"), std::string("-info"),
        std::string(R"({"application":{"language":"en"}})")}) {
    spawn.argv.push_back(arg);
  }
  const Clock::time_point started = Clock::now();
  if (!plugin.Start(spawn)) return false;
  const int startWaitMs = options.wine ? 240000 : 30000;
  int controllerFd = AcceptWithin(controllerListener, startWaitMs);
  if (controllerFd < 0 || !controller.Open(controllerFd, 10000)) return false;
  controller.StartReading([this](const char* t, std::size_t n, Clock::time_point at) { OnControllerText(t, n, at); });
  int hostFd = AcceptWithin(hostListener, startWaitMs);
  if (hostFd < 0 || !host.Open(hostFd, 10000)) return false;
  host.StartReading([this](const char* t, std::size_t n, Clock::time_point at) { OnHostText(t, n, at); });
  Clock::time_point registeredAt, authenticatedAt;
  if (!registrations.WaitFor(1, &registeredAt) || !authentications.WaitFor(1, &authenticatedAt)) return false;
  char text[96];
  std::snprintf(text, sizeof(text), "%.1f ms / %.1f ms", Micros(authenticatedAt - started) / 1000,
                Micros(registeredAt - started) / 1000);
  Row("start-up: controller authenticated / host registered", text);
  return true;
}

void Bench::AppearKeys(const std::string& action, const std::string& prefix, int from, int to) {
  std::string burst;
  for (int i = from; i < to; ++i) burst += ServerFrame(HostEvent("willAppear", action, prefix + std::to_string(i)));
  host.Send(burst);
}

void Bench::MeasureKeyRelease() {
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
  std::vector<double> single = press(2000, std::chrono::microseconds(5000));
  std::vector<double> pingPong = PingPong(2000);
  char text[128];
  std::snprintf(text, sizeof(text), "%.0f / %.0f us (loopback ping-pong %.0f / %.0f us)", Percentile(single, 0.5),
                Percentile(single, 0.99), Percentile(pingPong, 0.5), Percentile(pingPong, 0.99));
  Row("key release -> controller, p50 / p99", text);

  std::vector<double> paced = press(2000, std::chrono::microseconds(1000));
  std::snprintf(text, sizeof(text), "%.0f us", Percentile(paced, 0.5));
  Row("key release -> controller at 1,000/s, p50", text);
}

void Bench::MeasureReportToKeys(int keys, const char* label) {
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
  char text[96];
  std::snprintf(text, sizeof(text), "%.0f / %.0f us, max %.1f ms", Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), worst / 1000);
  Row(std::string("one report -> ") + label + " setState, p50 / p99", text);
}

void Bench::MeasureFlood() {
  const int pid = plugin.Pid();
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
  char text[160];
  std::snprintf(text, sizeof(text), "%.0f k/s (%llu reports, %s%s)", static_cast<double>(sent) / seconds / 1000,
                static_cast<unsigned long long>(sent), complete ? "none lost" : "SOME LOST",
                floodOutOfOrder ? ", OUT OF ORDER" : ", in order");
  Row("reports/s, each setting 10 keys", text);
  std::snprintf(text, sizeof(text), "%.2f us", (after.cpuSeconds - before.cpuSeconds) * 1e6 / static_cast<double>(sent));
  Row("plugin CPU per such report", text);
}

int Bench::Run() {
  if (!Start()) {
    std::fprintf(stderr, "the plugin did not start and connect\n");
    return 1;
  }
  const int pid = plugin.Pid();
  AppearKeys(kPlayAction, "play-", 0, 1);
  AppearKeys(kMuteAction, "mute-", 0, 10);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleKiB = StatusKiB(pid, "VmRSS:");
  if (options.floodOnly) {
    MeasureFlood();
    return PrintTable();
  }

  IdleFigures idle = MeasureIdle(pid, 10);
  char text[128];
  std::snprintf(text, sizeof(text), "%.1f /s, %.3f%% of a core", idle.wakeupsPerSecond, idle.cpuPercent);
  Row("idle, link up (10 s): wake-ups, CPU", text);

  MeasureKeyRelease();
  MeasureReportToKeys(1, "1 key");
  AppearKeys(kPlayAction, "play-", 1, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  MeasureReportToKeys(100, "100 keys");
  MeasureFlood();
  std::snprintf(text, sizeof(text), "%.1f MiB (idle %.1f MiB)", StatusKiB(pid, "VmHWM:") / 1024, idleKiB / 1024);
  Row("peak memory after the flood", text);

  // Controller gone: the plugin retries every 2 s; count what it does besides.
  ::close(controllerListener);
  controllerListener = -1;
  controller.Close();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  idle = MeasureIdle(pid, 10);
  std::snprintf(text, sizeof(text), "%.1f /s, %.3f%% of a core", idle.wakeupsPerSecond, idle.cpuPercent);
  Row("idle, controller unreachable (10 s): wake-ups, CPU", text);

  return PrintTable();
}

std::vector<double> Bench::ReportLatencies(ServerConnection& from, Counter& states, int keys, int rounds) {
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

bool Bench::StartListed(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    Listed entry;
    entry.listener = Listen(0);
    if (entry.listener < 0) return false;
    // The first is "a" (the flooder), the second "b"; the rest are numbered.
    const std::string id = i == 0 ? "a" : i == 1 ? "b" : "c" + std::to_string(i);
    list += std::string(list.empty() ? "" : ",") + R"({"id":")" + id + R"(","host":"127.0.0.1","port":)" +
            std::to_string(PortOf(entry.listener)) + "}";
    listed.push_back(std::move(entry));
  }
  host.Send(ServerFrame(R"({"event":"didReceiveGlobalSettings","payload":{"settings":{"controllers":[)" + list +
                        "]}}}"));
  for (Listed& entry : listed) {
    int fd = AcceptWithin(entry.listener, options.wine ? 60000 : 10000);
    entry.connection = std::make_unique<ServerConnection>();
    if (fd < 0 || !entry.connection->Open(fd, 10000)) return false;
    entry.connection->StartReading([](const char*, std::size_t, Clock::time_point) {});
  }
  return true;
}

int Bench::RunSeveral() {
  if (!Start()) {
    std::fprintf(stderr, "the plugin did not start and connect\n");
    return 1;
  }
  const int pid = plugin.Pid();
  char text[160];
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

  // "a" floods 10,000 reports while "b" reports every 2 ms.
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += ServerFrame(Report("ZentriqMsg_Mute", i % 2 == 0 ? "{\"mute\":true}" : "{\"mute\":false}"));
  const uint64_t aBase = aStates.Get();
  std::thread flooder([&] { a.Send(flood); });
  std::vector<double> during;
  while (aStates.Get() < aBase + 100000 && during.size() < 2000) {
    std::vector<double> sample = ReportLatencies(b, bStates, 10, 1);
    if (sample.empty()) break;
    during.push_back(sample.front());
  }
  flooder.join();
  aStates.WaitFor(aBase + 100000, nullptr, 60000);
  std::snprintf(text, sizeof(text), "%.0f / %.0f us (%zu reports of b during the flood)", Percentile(during, 0.5),
                Percentile(during, 0.99), during.size());
  Row("b's report -> its 10 keys while a floods 10,000, p50 / p99", text);
  std::snprintf(text, sizeof(text), "%.1f MiB (1 controller: %.1f MiB, +%.2f MiB), peak %.1f MiB", rssSeveral / 1024,
                rssOne / 1024, (rssSeveral - rssOne) / 1024, StatusKiB(pid, "VmHWM:") / 1024);
  Row("memory with " + std::to_string(options.controllers) + " connected", text);

  // All unreachable: every controller's link retries every 2 s.
  ::close(controllerListener);
  controllerListener = -1;
  controller.Close();
  for (Listed& entry : listed) {
    ::close(entry.listener);
    entry.connection->Close();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  IdleFigures unreachable = MeasureIdle(pid, 10);
  std::snprintf(text, sizeof(text), "%.1f /s, %.3f%% of a core, %.0f threads", unreachable.wakeupsPerSecond,
                unreachable.cpuPercent, StatusKiB(pid, "Threads:"));
  Row(std::to_string(options.controllers) + " unreachable (10 s): wake-ups, CPU, threads", text);
  return PrintTable();
}

int Bench::PrintTable() {
  host.Close();
  plugin.Wait(std::chrono::seconds(20));
  std::printf("\n| figure | %s |\n|---|---|\n", options.wine ? "Windows build (wine)" : "Linux build");
  for (const auto& row : rows) std::printf("| %s | %s |\n", row.first.c_str(), row.second.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--exe" && i + 1 < argc) {
      options.exe = argv[++i];
    } else if (arg == "--wine") {
      options.wine = true;
    } else if (arg == "--flood-only") {
      options.floodOnly = true;
    } else if (arg == "--controllers" && i + 1 < argc) {
      options.controllers = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--reports" && i + 1 < argc) {
      options.reports = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--exe PATH] [--wine] [--reports N] [--flood-only] [--controllers N]\n", argv[0]);
      return 2;
    }
  }
  if (options.exe.empty()) options.exe = ZQ_DEFAULT_PLUGIN_EXE;
  Bench bench(options);
  return options.controllers > 0 ? bench.RunSeveral() : bench.Run();
}
