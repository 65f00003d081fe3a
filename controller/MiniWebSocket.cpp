#include "controller/MiniWebSocket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zq {

namespace websocket {

namespace {

// The peer only reads the key off each frame, so one fixed key serves every
// frame; it is not all zero so that a peer that forgets to unmask shows it.
constexpr uint8_t kMaskingKey[4] = {0x5a, 0x71, 0x2c, 0xe3};

// Base64 of the 16 bytes "zentriq-link-key". The controller does not check the
// answer to it, so it need not change between connections.
constexpr char kSecWebSocketKey[] = "emVudHJpcS1saW5rLWtleQ==";

// Each request line is formatted into a buffer of this size; the URL and
// origin limits keep every line well inside it.
constexpr std::size_t kRequestLineSize = 256;

std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string FormatLine(const char* format, ...) {
  char line[kRequestLineSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(line, std::min(static_cast<std::size_t>(n), sizeof(line) - 1));
}

}  // namespace

bool ParseUrl(const std::string& url, Url* out) {
  // Fields are width-limited to stay inside the 128-byte buffers even for a
  // URL that skipped the length check.
  char host[128] = {0};
  char path[128] = {0};
  int port = 0;
  const char* text = url.c_str();
  if (std::sscanf(text, "ws://%127[^:/]:%d/%127s", host, &port, path) == 3) {
  } else if (std::sscanf(text, "ws://%127[^:/]/%127s", host, path) == 2) {
    port = 80;
  } else if (std::sscanf(text, "ws://%127[^:/]:%d", host, &port) == 2) {
    path[0] = '\0';
  } else if (std::sscanf(text, "ws://%127[^:/]", host) == 1) {
    port = 80;
    path[0] = '\0';
  } else {
    return false;
  }
  out->host = host;
  out->port = port;
  out->path = path;
  return true;
}

std::vector<std::string> HandshakeRequestLines(const Url& url, const std::string& origin) {
  std::vector<std::string> lines;
  lines.push_back(FormatLine("GET /%s HTTP/1.1\r\n", url.path.c_str()));
  if (url.port == 80) {
    lines.push_back(FormatLine("Host: %s\r\n", url.host.c_str()));
  } else {
    lines.push_back(FormatLine("Host: %s:%d\r\n", url.host.c_str(), url.port));
  }
  lines.push_back("Upgrade: websocket\r\n");
  lines.push_back("Connection: Upgrade\r\n");
  if (!origin.empty()) lines.push_back(FormatLine("Origin: %s\r\n", origin.c_str()));
  lines.push_back(FormatLine("Sec-WebSocket-Key: %s\r\n", kSecWebSocketKey));
  lines.push_back("Sec-WebSocket-Version: 13\r\n");
  lines.push_back("\r\n");
  return lines;
}

namespace {

// The length of the line at the front of data by the reader's rule; 0 when
// it has not ended yet.
std::size_t NextLineLength(const uint8_t* data, std::size_t size) {
  for (std::size_t n = 2; n <= size; ++n) {
    if (n == 255 || data[n - 2] == '\r' || data[n - 1] == '\n') return n;
  }
  return 0;
}

}  // namespace

HandshakeScan ScanHandshakeResponse(const uint8_t* data, std::size_t size, std::size_t* consumed,
                                    std::string* statusLine) {
  std::size_t offset = NextLineLength(data, size);
  if (offset == 0) return HandshakeScan::kIncomplete;
  if (offset == 255) return HandshakeScan::kInvalidStatusLine;
  // Read as a C string, as a line is: a NUL inside ends it.
  const std::string line(reinterpret_cast<const char*>(data), offset);
  int status = 0;
  if (std::sscanf(line.c_str(), "HTTP/1.1 %d", &status) != 1 || status != 101) {
    *statusLine = line.c_str();
    return HandshakeScan::kBadStatus;
  }
  for (;;) {
    const std::size_t length = NextLineLength(data + offset, size - offset);
    if (length == 0) return HandshakeScan::kIncomplete;
    const bool empty = data[offset] == '\r' && data[offset + 1] == '\n';
    offset += length;
    if (empty) {
      *consumed = offset;
      return HandshakeScan::kComplete;
    }
  }
}

FrameStatus DecodeFrame(const uint8_t* data, std::size_t size, FrameHeader* header) {
  if (size < 2) return FrameStatus::kIncomplete;
  header->fin = (data[0] & 0x80) != 0;
  header->opcode = data[0] & 0x0f;
  header->masked = (data[1] & 0x80) != 0;
  const int lengthCode = data[1] & 0x7f;
  const std::size_t lengthBytes = lengthCode == 126 ? 2 : (lengthCode == 127 ? 8 : 0);
  header->headerSize = 2 + lengthBytes + (header->masked ? 4 : 0);
  if (size < header->headerSize) return FrameStatus::kIncomplete;

  uint64_t length = static_cast<uint64_t>(lengthCode);
  if (lengthBytes != 0) {
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | data[2 + i];
  }
  header->payloadLength = length;
  if (header->masked) std::memcpy(header->maskingKey, data + 2 + lengthBytes, 4);
  // Checked before completeness: waiting for such a frame would grow the
  // buffer without end, and its length cannot reach the callback anyway.
  if (length > kMaxPayloadLength) return FrameStatus::kTooLarge;
  // size >= headerSize here, so the subtraction cannot wrap.
  if (length > size - header->headerSize) return FrameStatus::kIncomplete;
  return FrameStatus::kComplete;
}

std::size_t EncodeFrameHeader(int opcode, uint64_t payloadLength, const uint8_t* maskingKey, uint8_t* out) {
  const uint8_t maskBit = maskingKey != nullptr ? 0x80 : 0x00;
  std::size_t size = 0;
  out[size++] = static_cast<uint8_t>(0x80 | (opcode & 0x0f));
  if (payloadLength < 126) {
    out[size++] = static_cast<uint8_t>(maskBit | payloadLength);
  } else if (payloadLength < 65536) {
    out[size++] = static_cast<uint8_t>(maskBit | 126);
    out[size++] = static_cast<uint8_t>(payloadLength >> 8);
    out[size++] = static_cast<uint8_t>(payloadLength);
  } else {
    out[size++] = static_cast<uint8_t>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out[size++] = static_cast<uint8_t>(payloadLength >> shift);
  }
  if (maskingKey != nullptr) {
    std::memcpy(out + size, maskingKey, 4);
    size += 4;
  }
  return size;
}

}  // namespace websocket

namespace {

using Clock = std::chrono::steady_clock;

// The close frame the client sends: FIN + close, MASK with length 0, an
// all-zero key, and neither status code nor reason.
constexpr uint8_t kCloseFrame[6] = {0x88, 0x80, 0x00, 0x00, 0x00, 0x00};

// How long SendFrame waits for the socket to take a frame, so that a key
// press goes out at once instead of at the poller's next pass.
constexpr int kSendWaitMs = 10;

Clock::time_point DeadlineAfter(int timeoutMs) {
  if (timeoutMs < 0) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// The socket is still blocking during the handshake; the wait before each
// receive is what keeps a silent peer from holding the caller forever, and
// the abort waker lets the owner end the handshake early. Appends what one
// receive gives (at most room bytes) to buffer.
bool ReceiveHandshakeBytes(platform::SocketHandle s, Clock::time_point deadline, const platform::Waker* abortWaker,
                           std::vector<uint8_t>* buffer, std::size_t room, LinkFailure* failure) {
  const int timeoutMs = deadline == Clock::time_point::max() ? -1 : RemainingMs(deadline);
  if (abortWaker != nullptr) {
    const platform::WaitResult waited = platform::WaitEither(s, false, *abortWaker, timeoutMs);
    if (waited == platform::WaitResult::kTimeout) *failure = LinkFailure{LinkReason::kTimeout, 0};
    if (waited != platform::WaitResult::kReady) return false;
  } else if (timeoutMs >= 0) {
    const platform::SocketResult waited = platform::WaitReadable(s, timeoutMs);
    if (waited == platform::SocketResult::kTimeout) *failure = LinkFailure{LinkReason::kTimeout, 0};
    if (waited != platform::SocketResult::kOk) return false;
  }
  const std::size_t before = buffer->size();
  buffer->resize(before + room);
  std::size_t received = 0;
  const platform::SocketResult result = platform::Receive(s, buffer->data() + before, room, &received);
  buffer->resize(before + received);
  if (result == platform::SocketResult::kOk) return true;
  *failure = result == platform::SocketResult::kClosed
                 ? LinkFailure{LinkReason::kClosed, 0}
                 : LinkFailure{ConnectionFailureReason(platform::LastNetError()), 0};
  return false;
}

// The status code of an answer's status line ("HTTP/1.1 403 Forbidden": 403); 0 when it has none.
int32_t StatusCodeOf(const char* line) {
  int status = 0;
  if (std::sscanf(line, "HTTP/%*d.%*d %d", &status) != 1 || status < 0 || status > 999) return 0;
  return status;
}

}  // namespace

MiniWebSocket::MiniWebSocket(LinkEnv& env) : env(env), socketHandle(platform::kInvalidSocket) {}

MiniWebSocket::~MiniWebSocket() { CloseSocketHandle(); }

bool MiniWebSocket::CheckOpening(const std::string& url, const std::string& origin, websocket::Url* parsed) {
  if (url.size() >= 128) {
    platform::WriteStandardError("ERROR: url size limit exceeded: " + url + "\n");
    return false;
  }
  if (origin.size() >= 200) {
    platform::WriteStandardError("ERROR: origin size limit exceeded: " + origin + "\n");
    return false;
  }
  if (!websocket::ParseUrl(url, parsed)) {
    platform::WriteStandardError("ERROR: Could not parse WebSocket url: " + url + "\n");
    return false;
  }
  return true;
}

int MiniWebSocket::OpenUrl(const std::string& url, const std::string& origin, const std::string& firstText) {
  failure = LinkFailure();
  websocket::Url parsed;
  if (!CheckOpening(url, origin, &parsed)) {
    NoteFailure(LinkReason::kUnreachable);
    return -1;
  }
  platform::WriteStandardError("wsclient: connecting: host=" + parsed.host + " port=" + std::to_string(parsed.port) + " path=/" +
                               parsed.path + "\n");

  // A send that failed on another thread may have left its handle for us.
  CloseSocketHandle();
  // A new connection starts with no bytes of an earlier one.
  receiveBuffer.clear();
  sendBuffer.clear();
  socketHandle = ConnectTcp(parsed.host, parsed.port);
  if (socketHandle == platform::kInvalidSocket) {
    NoteFailure(ConnectFailureReason(platform::LastNetError()));
    platform::WriteStandardError("Unable to connect to " + parsed.host + ":" + std::to_string(parsed.port) + "\n");
    return -1;
  }

  // The request in one send: under wine each send is a round trip through
  // its server, and the peer reads a stream either way.
  std::string request;
  for (const std::string& line : websocket::HandshakeRequestLines(parsed, origin)) request += line;
  for (std::size_t sent = 0; sent < request.size();) {
    std::size_t taken = 0;
    // A request that did not go out shows up as a missing answer below.
    if (platform::Send(socketHandle, request.data() + sent, request.size() - sent, &taken) != platform::SocketResult::kOk) {
      break;
    }
    sent += taken;
  }
  if (!ReadHandshakeResponse(url, DeadlineAfter(handshakeTimeoutMs))) {
    CloseSocketHandle();
    return -1;
  }

  return FinishOpening(url, firstText);
}

int MiniWebSocket::FinishOpening(const std::string& url, const std::string& firstText) {
  platform::SetNoDelay(socketHandle);
  // Keep-alive notices a peer that vanished without closing; a system that
  // refuses it leaves the link to its own probes.
  if (keepAliveIdle > 0) platform::SetKeepAlive(socketHandle, keepAliveIdle, keepAliveInterval, keepAliveProbes);
  platform::SetNonBlocking(socketHandle, true);
  // Before the first send: room after a send that would block is an event.
  platform::AttachSocketEvent(socketHandle, &socketEvent);
  if (!firstText.empty()) {
    // Still Closed: no sender touches the buffer, so this frame is first.
    QueueFrame(websocket::kText, reinterpret_cast<const uint8_t*>(firstText.data()), firstText.size());
    platform::SocketResult writeFailure = platform::SocketResult::kOk;
    if (!WritePending(&writeFailure)) {
      NoteSocketFailure(writeFailure);
      platform::WriteStandardError(writeFailure == platform::SocketResult::kClosed ? "Connection closed!\n" : "Connection error!\n");
      sendBuffer.clear();
      CloseSocketHandle();
      return -1;
    }
  }
  platform::WriteStandardError("Connected to: " + url + "\n");
  // Last, so that a thread that sees Open also sees the socket, the emptied
  // receive buffer and the first frame queued.
  SetReadyState(Open);
  return 0;
}

MiniWebSocket::Opening MiniWebSocket::BeginOpen(const std::string& url, const std::string& origin,
                                                 const std::string& firstText) {
  openPhase = OpenPhase::kIdle;
  failure = LinkFailure();
  websocket::Url parsed;
  if (!CheckOpening(url, origin, &parsed)) {
    NoteFailure(LinkReason::kUnreachable);
    return Opening::kFailed;
  }
  CloseSocketHandle();
  bool needsLookup = false;
  const platform::SocketHandle taken = refusedSocket.Take();
  const platform::SocketHandle s = env.StartConnect(parsed.host.c_str(), parsed.port, &needsLookup, taken);
  refusedSocket.Started(s, taken);
  if (needsLookup) return Opening::kNeedsLookup;
  platform::WriteStandardError("wsclient: connecting: host=" + parsed.host + " port=" + std::to_string(parsed.port) + " path=/" +
                               parsed.path + "\n");
  receiveBuffer.clear();
  sendBuffer.clear();
  openingUrl = url;
  openingHost = parsed.host;
  openingPort = parsed.port;
  openingRequest.clear();
  for (const std::string& line : websocket::HandshakeRequestLines(parsed, origin)) openingRequest += line;
  openingFirstText = firstText;
  socketHandle = s;
  openPhase = OpenPhase::kConnecting;
  if (s == platform::kInvalidSocket) return ContinueConnect();
  return Opening::kInProgress;
}

MiniWebSocket::Opening MiniWebSocket::ContinueOpen() {
  switch (openPhase) {
    case OpenPhase::kConnecting:
      return ContinueConnect();
    case OpenPhase::kRequesting:
      return ContinueRequest();
    case OpenPhase::kAnswering:
      return ContinueAnswer();
    case OpenPhase::kIdle:
      break;
  }
  return Opening::kFailed;
}

MiniWebSocket::Opening MiniWebSocket::FailOpening() {
  openPhase = OpenPhase::kIdle;
  openingRequest.clear();
  openingFirstText.clear();
  receiveBuffer.clear();
  CloseSocketHandle();
  return Opening::kFailed;
}

MiniWebSocket::Opening MiniWebSocket::ContinueConnect() {
  const platform::SocketResult connected = platform::FinishConnect(socketHandle);
  if (connected == platform::SocketResult::kWouldBlock) return Opening::kInProgress;
  if (connected != platform::SocketResult::kOk) {
    NoteFailure(ConnectFailureReason(platform::LastNetError()));
    platform::WriteStandardError("Unable to connect to " + openingHost + ":" + std::to_string(openingPort) + "\n");
    if (platform::LastNetError() == platform::NetError::kRefused && refusedSocket.Keep(socketHandle)) {
      socketHandle = platform::kInvalidSocket;  // no event is attached while connecting
    }
    return FailOpening();
  }
  openPhase = OpenPhase::kRequesting;
  return ContinueRequest();
}

MiniWebSocket::Opening MiniWebSocket::ContinueRequest() {
  while (!openingRequest.empty()) {
    std::size_t sent = 0;
    const platform::SocketResult result = platform::Send(socketHandle, openingRequest.data(), openingRequest.size(), &sent);
    if (result == platform::SocketResult::kWouldBlock) return Opening::kInProgress;
    // A request that did not go out shows up as a missing answer, as in OpenUrl.
    if (result != platform::SocketResult::kOk) break;
    openingRequest.erase(0, sent);
  }
  openingRequest.clear();
  openPhase = OpenPhase::kAnswering;
  return ContinueAnswer();
}

MiniWebSocket::Opening MiniWebSocket::ContinueAnswer() {
  for (;;) {
    const std::size_t before = receiveBuffer.size();
    if (before >= kMaxHandshakeAnswer) {
      NoteFailure(LinkReason::kRejected);
      return FailOpening();
    }
    receiveBuffer.resize(kMaxHandshakeAnswer);
    std::size_t received = 0;
    const platform::SocketResult result =
        platform::Receive(socketHandle, receiveBuffer.data() + before, kMaxHandshakeAnswer - before, &received);
    receiveBuffer.resize(before + received);
    if (result == platform::SocketResult::kWouldBlock) break;
    if (result != platform::SocketResult::kOk) {
      NoteSocketFailure(result);
      return FailOpening();
    }
  }
  switch (JudgeAnswer(openingUrl)) {
    case websocket::HandshakeScan::kIncomplete:
      return Opening::kInProgress;
    case websocket::HandshakeScan::kComplete:
      break;
    default:
      return FailOpening();
  }
  openPhase = OpenPhase::kIdle;
  const std::string firstText = std::move(openingFirstText);
  openingFirstText.clear();
  if (FinishOpening(openingUrl, firstText) != 0) {
    receiveBuffer.clear();
    return Opening::kFailed;
  }
  return Opening::kOpen;
}

websocket::HandshakeScan MiniWebSocket::JudgeAnswer(const std::string& url) {
  std::size_t consumed = 0;
  std::string statusLine;
  const websocket::HandshakeScan scan =
      websocket::ScanHandshakeResponse(receiveBuffer.data(), receiveBuffer.size(), &consumed, &statusLine);
  switch (scan) {
    case websocket::HandshakeScan::kIncomplete:
      break;
    case websocket::HandshakeScan::kInvalidStatusLine:
      NoteFailure(LinkReason::kRejected);
      platform::WriteStandardError("ERROR: Got invalid status line connecting to: " + url + "\n");
      break;
    case websocket::HandshakeScan::kBadStatus:
      NoteFailure(LinkReason::kRejected, StatusCodeOf(statusLine.c_str()));
      // The received line brings its own line end.
      platform::WriteStandardError("ERROR: Got bad status connecting to " + url + ": " + statusLine);
      break;
    case websocket::HandshakeScan::kComplete:
      // What follows the answer is the first frames: they stay for Poll.
      receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + static_cast<std::ptrdiff_t>(consumed));
      break;
  }
  return scan;
}

bool MiniWebSocket::ReadHandshakeResponse(const std::string& url, Clock::time_point deadline) {
  // The answer is read as it comes and judged by the line rule; frames that
  // came with it wait in the buffer. Under wine a receive per byte cost a
  // start-up some 20 ms.
  for (;;) {
    const websocket::HandshakeScan scan = JudgeAnswer(url);
    if (scan == websocket::HandshakeScan::kComplete) return true;
    if (scan != websocket::HandshakeScan::kIncomplete) break;
    if (receiveBuffer.size() >= kMaxHandshakeAnswer) {
      NoteFailure(LinkReason::kRejected);
      break;
    }
    LinkFailure readFailure;
    if (!ReceiveHandshakeBytes(socketHandle, deadline, abortWaker, &receiveBuffer,
                               kMaxHandshakeAnswer - receiveBuffer.size(), &readFailure)) {
      NoteFailure(readFailure.reason, readFailure.detail);
      break;
    }
  }
  receiveBuffer.clear();
  return false;
}

platform::SocketHandle MiniWebSocket::ConnectTcp(const std::string& host, int port) {
  bool lookupFailed = false;
  platform::SocketHandle s = env.ConnectTcp(host.c_str(), port, handshakeTimeoutMs, &lookupFailed, abortWaker);
  if (lookupFailed) {
    std::fputs("error get addrinfo\n", stdout);
    std::fflush(stdout);
  }
  return s;
}

void MiniWebSocket::WaitReadable(int timeoutMs) const {
  if (timeoutMs <= 0 || GetReadyState() == Closed) return;
  // The result does not matter: the receives that follow find out.
  platform::WaitReadable(socketHandle, timeoutMs);
}

platform::WaitResult MiniWebSocket::WaitReadableOrWoken(const platform::Waker& waker, int timeoutMs,
                                                       bool alsoWritable) const {
  const platform::SocketHandle s = GetReadyState() == Closed ? platform::kInvalidSocket : socketHandle;
  const platform::Interest interest = alsoWritable ? platform::Interest::kReadOrWrite : platform::Interest::kRead;
  return platform::WaitEither(s, interest, waker, timeoutMs);
}

void MiniWebSocket::Poll(int timeoutMs) {
  if (GetReadyState() == Closed) return;
  // A whole frame that waits for its turn is read no further: the buffer
  // stays small while links take turns. Bytes that do not yet make a frame
  // are read on however many there are, or a frame larger than one slice
  // would never complete while the socket stays ready.
  if (receiveBuffer.size() >= kMaxReadPerPoll && FrameWaiting()) return;
  // A wait of no time would only check what the reads below find out anyway
  // (a worker that polls many sockets at once knows this one is ready).
  if (timeoutMs != 0) WaitReadable(timeoutMs);
  // A flood is taken in slices: what the socket still holds is read on the
  // next pass, after this slice is dispatched, so the buffer stays small.
  const std::size_t sliceEnd = receiveBuffer.size() + kMaxReadPerPoll;
  while (receiveBuffer.size() < sliceEnd) {
    const std::size_t before = receiveBuffer.size();
    receiveBuffer.resize(before + kReceiveStep);
    std::size_t received = 0;
    platform::SocketResult result =
        platform::Receive(socketHandle, receiveBuffer.data() + before, kReceiveStep, &received);
    receiveBuffer.resize(before + received);
    // A small read (a pong, a report or two) has drained the socket for now;
    // what comes meanwhile makes it ready again for the next wait. This saves
    // the receive that would only say so, which under wine is a round trip
    // through its server; a flood is still read in big slices.
    if (result == platform::SocketResult::kOk && received < kSmallRead) return;
    if (result == platform::SocketResult::kOk) continue;
    if (result == platform::SocketResult::kWouldBlock) return;  // drained
    NoteSocketFailure(result);
    // This is the polling thread, which may close the handle at once.
    CloseSocketHandle();
    SetReadyState(Closed);
    platform::WriteStandardError(result == platform::SocketResult::kClosed ? "Connection closed!\n" : "Connection error!\n");
    return;
  }
}

bool MiniWebSocket::FrameWaiting() const {
  websocket::FrameHeader header;
  return websocket::DecodeFrame(receiveBuffer.data(), receiveBuffer.size(), &header) !=
         websocket::FrameStatus::kIncomplete;
}

bool MiniWebSocket::Dispatch(const MessageCallback& callback, std::size_t maxFrames) {
  // Frames are consumed by moving an offset and the consumed prefix is erased
  // once at the end, so a burst of small frames costs linear time.
  std::size_t offset = 0;
  std::size_t frames = 0;
  bool framesLeft = false;
  while (receiveBuffer.size() - offset >= 2) {
    websocket::FrameHeader header;
    websocket::FrameStatus status =
        websocket::DecodeFrame(receiveBuffer.data() + offset, receiveBuffer.size() - offset, &header);
    if (status == websocket::FrameStatus::kIncomplete) break;
    if (status == websocket::FrameStatus::kTooLarge) {
      NoteFailure(LinkReason::kTooLarge);
      platform::WriteStandardError("ERROR: WebSocket frame too large.\n");
      // Nothing after this header can be framed reliably.
      receiveBuffer.clear();
      Close();
      return false;
    }
    if (frames == maxFrames) {
      framesLeft = true;
      break;
    }
    ++frames;
    // Taken afresh for each frame: the buffer is not held across iterations.
    uint8_t* payload = receiveBuffer.data() + offset + header.headerSize;
    offset += header.headerSize + static_cast<std::size_t>(header.payloadLength);
    HandleFrame(header, payload, callback);
  }
  receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + static_cast<std::ptrdiff_t>(offset));
  ReleaseOutgrownBuffer();
  return framesLeft;
}

void MiniWebSocket::ReleaseOutgrownBuffer() {
  // A frame far larger than the usual reports (a venue's whole media
  // library) grew the buffer to its size: once it is dispatched, that memory
  // goes back, and the buffer keeps its usual reservation.
  constexpr auto kUsual = static_cast<std::size_t>(kDefaultReceiveCapacity);
  if (receiveBuffer.capacity() <= kKeptReceiveCapacity || receiveBuffer.size() > kUsual) return;
  {
    std::vector<uint8_t> kept;
    kept.reserve(kUsual);
    kept.assign(receiveBuffer.begin(), receiveBuffer.end());
    receiveBuffer.swap(kept);
  }
  // What handling the frame allocated (its document, the texts made of it)
  // is freed by now, too.
  platform::ReturnFreedMemory();
}

void MiniWebSocket::HandleFrame(const websocket::FrameHeader& header, uint8_t* payload,
                                const MessageCallback& callback) {
  const std::size_t length = static_cast<std::size_t>(header.payloadLength);
  ++framesReceived;
  switch (header.opcode) {
    case websocket::kContinuation:
    case websocket::kText:
    case websocket::kBinary:
      if (header.masked) websocket::ApplyMask(payload, length, header.maskingKey);
      // Fragments are not reassembled: only a final frame reaches the owner.
      if (header.fin) callback(payload, static_cast<int32_t>(length), header.opcode);
      return;
    case websocket::kPing:
      if (header.masked) websocket::ApplyMask(payload, length, header.maskingKey);
      // SendFrame copies the payload into sendBuffer and never touches
      // receiveBuffer, so the pointer stays valid through it.
      SendFrame(websocket::kPong, payload, length);
      return;
    case websocket::kPong:
      ++pongsReceived;
      return;
    case websocket::kClose:
      if (header.masked) websocket::ApplyMask(payload, length, header.maskingKey);
      NoteFailure(LinkReason::kClosed, length >= 2 ? (int32_t{payload[0]} << 8) | payload[1] : 0);
      Close();
      return;
    default:
      NoteFailure(LinkReason::kReset);
      platform::WriteStandardError("ERROR: Got unexpected WebSocket message.\n");
      Close();
      return;
  }
}

void MiniWebSocket::SendFrame(int opcode, const uint8_t* payload, std::size_t length) {
  const ReadyState state = GetReadyState();
  if (state == Closing || state == Closed) return;
  if (!QueueFrame(opcode, payload, length)) {
    NoteFailure(LinkReason::kSilent);
    FailConnection("ERROR: WebSocket peer stopped reading.\n");
    return;
  }
  Flush(kSendWaitMs);
}

bool MiniWebSocket::QueueFrame(int opcode, const uint8_t* payload, std::size_t length) {
  const uint8_t* key = maskOutgoing ? websocket::kMaskingKey : nullptr;
  uint8_t header[websocket::kMaxHeaderSize];
  const std::size_t headerSize = websocket::EncodeFrameHeader(opcode, length, key, header);
  // The bound is on the backlog: a single frame, however long, may always
  // start on an empty buffer.
  if (!sendBuffer.empty() && sendBuffer.size() + headerSize + length > kMaxPendingSendBytes) return false;
  if (sendBuffer.empty()) sendProgressAt = Clock::now();
  sendBuffer.insert(sendBuffer.end(), header, header + headerSize);
  const std::size_t payloadStart = sendBuffer.size();
  if (length > 0) sendBuffer.insert(sendBuffer.end(), payload, payload + length);
  if (key != nullptr) websocket::ApplyMask(sendBuffer.data() + payloadStart, length, key);
  return true;
}

void MiniWebSocket::SendText(const char* text) {
  SendFrame(websocket::kText, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void MiniWebSocket::Flush(int timeoutMs) {
  if (GetReadyState() == Closed) return;
  // The socket nearly always takes a frame at once, so it is written first;
  // only what it left waits for room (up to timeoutMs) and gets a second
  // try. A wait before every send would be one more poll per command, which
  // under wine is two round trips through its server.
  platform::SocketResult failure = platform::SocketResult::kOk;
  bool written = WritePending(&failure);
  if (written && timeoutMs != 0 && !sendBuffer.empty()) {
    platform::WaitWritable(socketHandle, timeoutMs);
    written = WritePending(&failure);
  }
  if (!written) FailSend(failure);
  // Only Close() sets Closing, and it runs on the polling thread, which may
  // close the handle at once.
  if (sendBuffer.empty() && GetReadyState() == Closing) {
    CloseSocketHandle();
    SetReadyState(Closed);
  }
}

bool MiniWebSocket::WritePending(platform::SocketResult* failure) {
  // The written prefix is erased once, so a long backlog costs linear time.
  std::size_t written = 0;
  bool ok = true;
  while (written < sendBuffer.size()) {
    std::size_t sent = 0;
    const platform::SocketResult result =
        platform::Send(socketHandle, sendBuffer.data() + written, sendBuffer.size() - written, &sent);
    if (result == platform::SocketResult::kWouldBlock) break;  // the rest waits until the socket takes it
    if (result != platform::SocketResult::kOk) {
      *failure = result;
      ok = false;
      break;
    }
    written += sent;
  }
  if (written > 0) {
    sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + static_cast<std::ptrdiff_t>(written));
    sendProgressAt = Clock::now();
  }
  return ok;
}

void MiniWebSocket::FailSend(platform::SocketResult result) {
  NoteSocketFailure(result);
  FailConnection(result == platform::SocketResult::kClosed ? "Connection closed!\n" : "Connection error!\n");
}

void MiniWebSocket::FailConnection(const char* diagnostic) {
  SetReadyState(Closed);
  platform::WriteStandardError(diagnostic);
  // This may be a sending thread while the poller waits on the handle:
  // shutting down wakes the poller, and closing is left to it, so that no
  // thread ever waits on a closed (and possibly reused) handle.
  platform::ShutdownSocket(socketHandle);
}

void MiniWebSocket::Close() {
  const ReadyState state = GetReadyState();
  if (state == Closing || state == Closed) {
    CloseSocketHandle();  // one a failed send left behind, if any
    return;
  }
  SetReadyState(Closing);
  sendBuffer.insert(sendBuffer.end(), kCloseFrame, kCloseFrame + sizeof(kCloseFrame));
  Flush(0);
  if (GetReadyState() != Closed) {
    SetReadyState(Closed);
    sendBuffer.clear();
  }
  // Also covers a send that failed inside the Flush above.
  CloseSocketHandle();
}

void MiniWebSocket::ReserveReceiveBuffer(int bytes) {
  const std::size_t wanted = bytes == 0 ? kDefaultReceiveCapacity : static_cast<std::size_t>(std::max(bytes, 0));
  if (receiveBuffer.capacity() < wanted) receiveBuffer.reserve(wanted);
}

void MiniWebSocket::FeedReceivedBytesForTest(const uint8_t* data, std::size_t size) {
  receiveBuffer.insert(receiveBuffer.end(), data, data + size);
}

void MiniWebSocket::CloseSocketHandle() {
  if (socketHandle == platform::kInvalidSocket) return;
  platform::CloseSocket(socketHandle);
  socketHandle = platform::kInvalidSocket;
  platform::DetachSocketEvent(&socketEvent);
}

}  // namespace zq
