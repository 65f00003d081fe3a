// minimal_relay: the floor that plugin_benchmark measures the plugin against.
// It does the plugin's hot paths the cheapest way we know, so that the table
// can show beside each of the plugin's figures what the same work costs at
// least: one thread, one wait over both sockets, frames built in advance,
// a string search in place of a JSON parser, no log.
//
// Command line as the plugin's: -port P -pluginUUID U -registerEvent E -info J
// (the info is not read). It registers with the host at ws://127.0.0.1:P,
// authenticates with the controller at ws://127.0.0.1:1702 (and tries again
// every 2 s while it cannot), and then:
//   - keeps the play and mute keys the host shows (willAppear, willDisappear);
//   - writes the play command to the controller on the keyUp of a play key;
//   - turns a global-state report into a setState of every play key, and a
//     mute report into a setState of every mute key: the frames of all the
//     reports of one read go out in one write (a report alone, in one write
//     of its own), as the plugin's outbox gathers what is ready;
//   - answers pings; ends when the host connection ends.
// Nothing else: no other action, no settings, no pings of its own. It trusts
// its two peers (compact JSON, no fragmented frames), which are the
// benchmark's stand-ins, and writes to them until all is out, so that a host
// that reads slowly holds back the reading of the controller. Under Windows
// an open connection's socket has an event, and the wait is one wait on the
// events (a WSAPoll costs three round trips through wine's server); its
// socket is then non-blocking, and a receive or send that would block waits.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace platform = zq::platform;
using platform::SocketHandle;
using Clock = std::chrono::steady_clock;

constexpr int kControllerPort = 1702;
constexpr int kRetryMs = 2000;  // the plugin's wait between attempts to reach the controller
constexpr int kConnectMs = 2000;
constexpr int kHandshakeMs = 10000;

constexpr std::string_view kPlayAction = "net.quorvel.zentriq.globalplay.sdplugin";
constexpr std::string_view kMuteAction = "net.quorvel.zentriq.globalmute.sdplugin";

// The plugin's texts for the controller with its default settings, byte for
// byte: the controller reads their spacing.
constexpr std::string_view kAuthentication =
    "{\"ZentriqMsg\": \"ZentriqMsg_Authentication\",\"identificationID\": \"10\",\"params\": {"
    "\"username\": \"zentriqsdk\",\"password\": \"zentriqsdk\",\"ip\": \"127.0.0.1\",\"deviceid\": \"100001\","
    "\"seize\": true,\"bUseRtmpPushStream\": true}}";
constexpr std::string_view kPlayCommand =
    "{\"ZentriqMsg\":\"ZentriqMsg_Play\",\"identificationID\":\"10\",\"params\":{\"onlySetReal\":true}}";
constexpr char kOrigin[] = "zentriqsdk";

enum Opcode : uint8_t { kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xa };

// Appends a final client frame of payload whose masking key is still zero;
// returns the offset of the key, for MaskFrame.
std::size_t AppendFrame(std::string& out, uint8_t opcode, std::string_view payload) {
  const uint64_t size = payload.size();
  out += static_cast<char>(0x80 | opcode);
  if (size < 126) {
    out += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xff);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  }
  const std::size_t keyAt = out.size();
  out.append(4, '\0');
  out.append(payload);
  return keyAt;
}

// Gives the frame that starts its masking key at keyAt, and ends out, a
// fresh key and masks its payload with it.
void MaskFrame(std::string& out, std::size_t keyAt) {
  // The key must change from frame to frame but need not be secret: no proxy
  // stands between peers on loopback. xorshift32 is the cheapest that does.
  static uint32_t state = 0x2545f491;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  unsigned char key[4];
  std::memcpy(key, &state, 4);
  std::memcpy(&out[keyAt], key, 4);
  char* payload = &out[keyAt + 4];
  const std::size_t size = out.size() - keyAt - 4;
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
}

bool SendAll(SocketHandle s, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t sent = 0;
    const platform::SocketResult result = platform::Send(s, bytes.data(), bytes.size(), &sent);
    if (result == platform::SocketResult::kWouldBlock) {
      if (platform::WaitWritable(s, kHandshakeMs) != platform::SocketResult::kOk) return false;
      continue;
    }
    if (result != platform::SocketResult::kOk) return false;
    bytes.remove_prefix(sent);
  }
  return true;
}

// The value of the first member that starts with pattern ("name":") up to the
// next quotation mark; escapes are not undone (contexts and actions have none).
std::string_view StringMember(std::string_view text, std::string_view pattern) {
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + pattern.size();
  const std::size_t end = text.find('"', from);
  return end == std::string_view::npos ? std::string_view() : text.substr(from, end - from);
}

// N of "state":N when it is 0, 1 or 2 (the play states), else -1.
int PlayState(std::string_view text) {
  const std::size_t at = text.find("\"state\":");
  if (at == std::string_view::npos || at + 8 >= text.size()) return -1;
  const char digit = text[at + 8];
  const char next = at + 9 < text.size() ? text[at + 9] : '}';
  if (digit < '0' || digit > '2' || (next >= '0' && next <= '9')) return -1;
  return digit - '0';
}

// One WebSocket client connection: its socket and the bytes received but not
// handled yet.
struct Connection {
  SocketHandle socket = platform::kInvalidSocket;
  platform::SocketEvent event;  // attached once the handshake is done
  std::vector<char> in = std::vector<char>(64 * 1024);
  std::size_t filled = 0;
};

// Connects to ws://127.0.0.1:port and sends the upgrade request. The answer
// is read by FinishHandshake, so that both peers can have our request before
// we wait for either of them.
bool BeginHandshake(Connection& c, int port, const char* origin) {
  bool lookupFailed = false;
  c.socket = platform::ConnectTcp("127.0.0.1", port, kConnectMs, &lookupFailed);
  c.filled = 0;
  if (c.socket == platform::kInvalidSocket) return false;
  platform::SetNoDelay(c.socket);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (origin != nullptr) request += std::string("Origin: ") + origin + "\r\n";
  request += "\r\n";
  return SendAll(c.socket, request);
}

// Reads the answer up to its blank line and keeps what follows it. The accept
// key is not checked: both peers are the benchmark's.
bool FinishHandshake(Connection& c) {
  for (;;) {
    const std::string_view got(c.in.data(), c.filled);
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      if (got.compare(0, 12, "HTTP/1.1 101") != 0) return false;
      c.filled -= end + 4;
      std::memmove(c.in.data(), c.in.data() + end + 4, c.filled);
      // Without an event the waits poll the socket, as they would anyway.
      platform::AttachSocketEvent(c.socket, &c.event);
      return true;
    }
    std::size_t n = 0;
    if (c.filled == c.in.size() || platform::WaitReadable(c.socket, kHandshakeMs) != platform::SocketResult::kOk ||
        platform::Receive(c.socket, c.in.data() + c.filled, c.in.size() - c.filled, &n) !=
            platform::SocketResult::kOk) {
      return false;
    }
    c.filled += n;
  }
}

// Reads what the socket holds and hands each whole frame to onFrame(opcode,
// payload), which returns false to end the connection. False when the
// connection ended. Servers never mask their frames.
template <typename OnFrame>
bool ReadFrames(Connection& c, OnFrame&& onFrame) {
  if (c.in.size() - c.filled < 4096) c.in.resize(c.in.size() * 2);
  std::size_t n = 0;
  const platform::SocketResult result = platform::Receive(c.socket, c.in.data() + c.filled, c.in.size() - c.filled, &n);
  // An event also says that there is room to write: nothing to read then.
  if (result == platform::SocketResult::kWouldBlock) return true;
  if (result != platform::SocketResult::kOk) return false;
  c.filled += n;
  std::size_t at = 0;
  bool open = true;
  while (open && c.filled - at >= 2) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.in.data() + at);
    uint64_t length = p[1] & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
      if (c.filled - at < 4) break;
      length = (uint64_t{p[2]} << 8) | p[3];
      header = 4;
    } else if (length == 127) {
      if (c.filled - at < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      header = 10;
    }
    if (c.filled - at - header < length) break;
    open = onFrame(static_cast<uint8_t>(p[0] & 0x0f),
                   std::string_view(c.in.data() + at + header, static_cast<std::size_t>(length)));
    at += header + static_cast<std::size_t>(length);
  }
  std::memmove(c.in.data(), c.in.data() + at, c.filled - at);
  c.filled -= at;
  return open;
}

// A key the host shows: which report it follows, and its setState frame,
// built once, whose state digit and mask are filled in for each report.
struct Key {
  std::string context;
  bool mute = false;  // follows the mute report; else the global play state
  std::string frame;
  std::size_t keyAt = 0;
  std::size_t stateAt = 0;
};

class Relay {
 public:
  explicit Relay(std::string registration) : registration(std::move(registration)) {
    playKeyAt = AppendFrame(playFrame, kText, kPlayCommand);
  }

  int Run(int hostPort) {
    // Both requests go out before we wait for either answer: the host may
    // answer only once the controller has been answered, or the other way.
    if (!BeginHandshake(host, hostPort, nullptr)) return 1;
    const bool controllerStarted = BeginHandshake(controller, kControllerPort, kOrigin);
    if (!FinishHandshake(host) || !SendFrame(host, kText, registration)) return 1;
    if (!controllerStarted || !FinishHandshake(controller) || !SendFrame(controller, kText, kAuthentication)) {
      DropController();
    }
    // Never signalled: the wait on the sockets' events needs a waker's event
    // beside them (the plugin's worker waits on one too). Where sockets have
    // no events (POSIX), the wait polls the two sockets alone.
    platform::Waker waker{platform::kInvalidSocket, platform::kInvalidSocket, 0};
    if (host.event.handle != 0) platform::CreateWaker(&waker);
    for (;;) {
      platform::WaitItem items[2];
      items[0].socket = host.socket;
      items[0].event = &host.event;
      items[1].socket = controller.socket;
      items[1].event = &controller.event;
      int timeoutMs = -1;
      if (controller.socket == platform::kInvalidSocket) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - Clock::now()).count();
        timeoutMs = static_cast<int>(std::max<decltype(left)>(left, 0));
      }
      if (platform::WaitMany(items, 2, waker, timeoutMs) == platform::WaitResult::kError) return 1;
      if (items[0].ready && !ReadFrames(host, [this](uint8_t op, std::string_view p) { return OnHostFrame(op, p); })) {
        return 0;
      }
      // The keyUp just handled may have dropped the controller.
      if (items[1].ready && controller.socket != platform::kInvalidSocket) {
        const bool open =
            ReadFrames(controller, [this](uint8_t op, std::string_view p) { return OnControllerFrame(op, p); });
        // A host that is gone shows as a hang-up at the next wait, which ends the loop.
        if (!toHost.empty()) SendAll(host.socket, toHost);
        toHost.clear();
        if (!open) DropController();
      }
      if (controller.socket == platform::kInvalidSocket && Clock::now() >= retryAt) ConnectController();
    }
  }

 private:
  bool SendFrame(Connection& c, uint8_t opcode, std::string_view payload) {
    out.clear();
    MaskFrame(out, AppendFrame(out, opcode, payload));
    return SendAll(c.socket, out);
  }

  bool OnHostFrame(uint8_t opcode, std::string_view payload) {
    if (opcode == kText) OnHostText(payload);
    if (opcode == kPing) return SendFrame(host, kPong, payload);
    return opcode != kClose;
  }

  bool OnControllerFrame(uint8_t opcode, std::string_view payload) {
    if (opcode == kText) OnControllerText(payload);
    if (opcode == kPing) return SendFrame(controller, kPong, payload);
    return opcode != kClose;
  }

  void OnHostText(std::string_view text) {
    const std::string_view event = StringMember(text, "\"event\":\"");
    const std::string_view action = StringMember(text, "\"action\":\"");
    if (event == "keyUp") {
      if (action != kPlayAction || controller.socket == platform::kInvalidSocket) return;
      out.assign(playFrame);
      MaskFrame(out, playKeyAt);
      if (!SendAll(controller.socket, out)) DropController();
    } else if (event == "willAppear") {
      if (action == kPlayAction || action == kMuteAction) {
        AddKey(StringMember(text, "\"context\":\""), action == kMuteAction);
      }
    } else if (event == "willDisappear") {
      const std::string_view context = StringMember(text, "\"context\":\"");
      keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const Key& k) { return k.context == context; }),
                 keys.end());
    }
  }

  void AddKey(std::string_view context, bool mute) {
    for (const Key& key : keys) {
      if (key.context == context) return;
    }
    Key key;
    key.context = context;
    key.mute = mute;
    // The plugin's bytes: members in name order, no blanks.
    const std::string text = "{\"context\":\"" + key.context + "\",\"event\":\"setState\",\"payload\":{\"state\":0}}";
    key.keyAt = AppendFrame(key.frame, kText, text);
    key.stateAt = key.frame.size() - 3;
    keys.push_back(std::move(key));
  }

  void OnControllerText(std::string_view text) {
    bool mute = false;
    int state = -1;
    if (text.find("\"ZentriqMsg_GetGlobalState\"") != std::string_view::npos) {
      const int playState = PlayState(text);
      if (playState < 0) return;
      state = playState == 0 ? 0 : 1;  // a play key shows 0 while the controller plays
    } else if (text.find("\"ZentriqMsg_Mute\"") != std::string_view::npos) {
      mute = true;
      state = text.find("\"mute\":true") != std::string_view::npos ? 1 : 0;
    } else {
      return;
    }
    for (const Key& key : keys) {
      if (key.mute != mute) continue;
      const std::size_t at = toHost.size();
      toHost += key.frame;
      toHost[at + key.stateAt] = static_cast<char>('0' + state);
      MaskFrame(toHost, at + key.keyAt);
    }
  }

  void ConnectController() {
    if (BeginHandshake(controller, kControllerPort, kOrigin) && FinishHandshake(controller) &&
        SendFrame(controller, kText, kAuthentication)) {
      return;
    }
    DropController();
  }

  void DropController() {
    platform::DetachSocketEvent(&controller.event);
    if (controller.socket != platform::kInvalidSocket) platform::CloseSocket(controller.socket);
    controller.socket = platform::kInvalidSocket;
    controller.filled = 0;
    retryAt = Clock::now() + std::chrono::milliseconds(kRetryMs);
  }

  Connection host;
  Connection controller;
  Clock::time_point retryAt;
  std::string registration;
  std::string playFrame;
  std::size_t playKeyAt = 0;
  std::vector<Key> keys;
  std::string out;     // the frames of one write, reused
  std::string toHost;  // the setState frames of the reports of one read
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string uuid;
  std::string registerEvent;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "-port") port = std::atoi(argv[i + 1]);
    if (name == "-pluginUUID") uuid = argv[i + 1];
    if (name == "-registerEvent") registerEvent = argv[i + 1];
  }
  if (port <= 0 || uuid.empty() || registerEvent.empty()) {
    std::fprintf(stderr, "usage: %s -port P -pluginUUID U -registerEvent E -info JSON\n", argv[0]);
    return 2;
  }
  platform::InitSockets();
  Relay relay("{\"event\":\"" + registerEvent + "\",\"uuid\":\"" + uuid + "\"}");
  return relay.Run(port);
}
