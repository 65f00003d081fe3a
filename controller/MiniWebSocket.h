#pragma once
// MiniWebSocket: a small blocking-handshake, non-blocking-after WebSocket
// client (RFC 6455 client side, ws:// only) for the link to the Zentriq
// controller. It has no thread and no lock of its own: the owner
// (ControllerLink) serialises every call with its link mutex, with two
// exceptions that the owner relies on:
//   - GetReadyState may be called from any thread at any time (atomic);
//   - WaitReadable is called by the polling thread without the owner's lock;
//     it only reads socketHandle, which other threads never change.
// Only the polling thread ever closes the socket handle. A send failure seen
// on another thread marks the connection Closed and shuts the socket down
// (which wakes the poller) but leaves closing the handle to the polling
// thread (Poll, Close, OpenUrl), so no thread ever waits on a closed handle.
// Diagnostics are fixed text lines on standard error (one on standard output).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controller/LinkEnv.h"
#include "controller/LinkFailure.h"
#include "controller/RefusedSocket.h"
#include "platform/Platform.h"
#include "platform/WebSocketMask.h"

namespace zq {

// The wire format of the client as pure functions over bytes, so that URL
// parsing, the request text and frame coding are testable without a socket.
namespace websocket {

struct Url {
  std::string host;
  int port = 80;
  std::string path;  // without its leading slash; empty for "/"
};

// Parses "ws://host[:port][/path]"; the port may be followed by other text,
// which is ignored. False when the text has no such form.
bool ParseUrl(const std::string& url, Url* out);

// The opening handshake request, one entry per line (sent together).
std::vector<std::string> HandshakeRequestLines(const Url& url, const std::string& origin);

// The answer to the opening handshake, read by lines: a line ends one byte
// after a CR, at an LF, or at 255 bytes. The status line must say
// "HTTP/1.1 101"; the header lines are not examined, only the empty line
// that ends them.
enum class HandshakeScan {
  kIncomplete,         // more bytes are needed
  kComplete,           // *consumed: the answer's length (frames may follow it)
  kBadStatus,          // *statusLine: the status line, with its line end
  kInvalidStatusLine,  // the status line is 255 bytes or more
};
HandshakeScan ScanHandshakeResponse(const uint8_t* data, std::size_t size, std::size_t* consumed,
                                    std::string* statusLine);

enum Opcode : int { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Longest payload a frame may have. The largest report a venue sends (its
// media library) is a few megabytes; a frame announced beyond this is no
// report, and waiting for it would hold that much memory on the link worker
// (or fail to get it).
constexpr uint64_t kMaxPayloadLength = uint64_t{64} * 1024 * 1024;
constexpr std::size_t kMaxHeaderSize = 14;

struct FrameHeader {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  uint8_t maskingKey[4] = {0, 0, 0, 0};
  std::size_t headerSize = 0;
  uint64_t payloadLength = 0;
};

enum class FrameStatus {
  kIncomplete,  // more bytes are needed before the frame can be consumed
  kComplete,    // header and whole payload are present
  kTooLarge,    // the declared payload length exceeds kMaxPayloadLength
};

// Decodes the frame at the front of data[0, size). *header is filled for
// kComplete and kTooLarge.
FrameStatus DecodeFrame(const uint8_t* data, std::size_t size, FrameHeader* header);

// Writes a FIN frame header in the shortest length form to out (room for
// kMaxHeaderSize bytes); maskingKey null means unmasked. Returns its size.
std::size_t EncodeFrameHeader(int opcode, uint64_t payloadLength, const uint8_t* maskingKey, uint8_t* out);

}  // namespace websocket

class MiniWebSocket {
 public:
  enum ReadyState : int32_t { Closing = 0, Closed = 1, Open = 3 };

  // payload points into the receive buffer and is valid only during the call;
  // it is not NUL-terminated. opcode is 0, 1 or 2.
  using MessageCallback = std::function<void(const uint8_t* payload, int32_t length, int32_t opcode)>;

  static constexpr int kDefaultReceiveCapacity = 2097152;
  static constexpr std::size_t kReceiveStep = 64000;
  // A receive buffer grown past this by one large frame is given back once
  // that frame is dispatched.
  static constexpr std::size_t kKeptReceiveCapacity = 2 * std::size_t{kDefaultReceiveCapacity};
  // Most bytes one Poll takes from the socket.
  static constexpr std::size_t kMaxReadPerPoll = 4 * kReceiveStep;
  // A read smaller than this ends a Poll: the socket has nothing more yet.
  static constexpr std::size_t kSmallRead = 4096;
  // Bound on the TCP connect and on the whole opening handshake, so that a
  // controller that accepts and never answers cannot hold the caller.
  static constexpr int kDefaultHandshakeTimeoutMs = 3000;
  // Most bytes that may wait for the socket. A frame that would go beyond it
  // means the peer stopped reading long ago: the connection is lost.
  static constexpr std::size_t kMaxPendingSendBytes = 1024 * 1024;

  // Names are looked up and connections made through env, which outlives
  // the object.
  explicit MiniWebSocket(LinkEnv& env = SystemLinkEnv());
  ~MiniWebSocket();
  MiniWebSocket(const MiniWebSocket&) = delete;
  MiniWebSocket& operator=(const MiniWebSocket&) = delete;

  // Blocking connect and handshake (bounded by the handshake timeout).
  // 0 on success (state Open), -1 on failure (state unchanged). firstText,
  // when not empty, is the connection's first frame: it is queued before the
  // state becomes Open, so no other sender can come before it; what the
  // socket did not take at once is written by the next Flush.
  int OpenUrl(const std::string& url, const std::string& origin, const std::string& firstText = std::string());
  platform::SocketHandle ConnectTcp(const std::string& host, int port);

  // The same opening without blocking, for a worker that waits on many
  // sockets. BeginOpen starts it; ContinueOpen takes it on whenever
  // OpeningSocket() is ready (for writing while OpeningWantsWrite()); the
  // owner bounds it in time (HandshakeTimeoutMs for the connect, and again
  // once OpeningConnected() for the answer) and gives up with Close().
  // kNeedsLookup: the host is a name, whose lookup may block; nothing was
  // started (OpenUrl on a thread that may wait does it). The same rules as
  // OpenUrl hold: only the owner's one thread calls these, while Closed.
  enum class Opening { kFailed, kNeedsLookup, kInProgress, kOpen };
  Opening BeginOpen(const std::string& url, const std::string& origin, const std::string& firstText);
  Opening ContinueOpen();
  platform::SocketHandle OpeningSocket() const { return socketHandle; }
  bool OpeningWantsWrite() const { return openPhase == OpenPhase::kConnecting || openPhase == OpenPhase::kRequesting; }
  bool OpeningConnected() const { return openPhase == OpenPhase::kRequesting || openPhase == OpenPhase::kAnswering; }
  int HandshakeTimeoutMs() const { return handshakeTimeoutMs; }
  // Closes the socket a refused connect left for the next opening, if any.
  void DropRefusedSocket() { refusedSocket.Drop(); }
  // Most bytes an answer to the opening handshake may take.
  static constexpr std::size_t kMaxHandshakeAnswer = 64 * 1024;

  // WaitReadable(timeoutMs) followed by reading what is available, at most
  // kMaxReadPerPoll bytes (the rest stays in the socket for the next Poll);
  // nothing while a slice holding a whole frame still waits to be dispatched.
  // A frame longer than a slice is read on, a slice per call, to its end.
  void Poll(int timeoutMs);
  // The wait half of Poll; see the class comment for its threading rule.
  void WaitReadable(int timeoutMs) const;
  // The same wait, also ended by a signal of waker; the polling thread's
  // sleep. alsoWritable ends it when the socket can take more bytes too
  // (the owner asks for it while bytes are pending). A closed connection
  // waits on the waker alone.
  platform::WaitResult WaitReadableOrWoken(const platform::Waker& waker, int timeoutMs,
                                           bool alsoWritable = false) const;
  // At most maxFrames frames per call: a link that shares its thread with
  // others takes its turn and leaves the rest for its next pass. True when
  // complete frames are left.
  bool Dispatch(const MessageCallback& callback, std::size_t maxFrames = SIZE_MAX);
  void SendFrame(int opcode, const uint8_t* payload, std::size_t length);
  void SendText(const char* text);
  void Flush(int timeoutMs);
  void Close();
  // Bytes queued that the socket has not taken yet, and when it last took
  // some (or when bytes began to wait): a peer that stops reading shows as a
  // backlog whose time does not move.
  std::size_t PendingSendBytes() const { return sendBuffer.size(); }
  std::chrono::steady_clock::time_point SendProgressAt() const { return sendProgressAt; }
  void ReserveReceiveBuffer(int bytes);
  // The socket to wait on while the connection is up (invalid while Closed),
  // for a thread that waits on several at once. The polling thread only.
  platform::SocketHandle PollHandle() const { return GetReadyState() == Closed ? platform::kInvalidSocket : socketHandle; }
  // The open socket's event for a worker's wait (see platform::SocketEvent).
  platform::SocketEvent* PollEvent() { return &socketEvent; }
  ReadyState GetReadyState() const { return static_cast<ReadyState>(readyState.load(std::memory_order_acquire)); }

  // Bounds the TCP connect and, separately, the whole handshake exchange;
  // negative means no limit.
  void SetHandshakeTimeout(int timeoutMs) { handshakeTimeoutMs = timeoutMs; }
  // A signal of this waker ends a connect or handshake in progress (a failed
  // OpenUrl). Set before the first OpenUrl; null: none.
  void SetAbortWaker(const platform::Waker* waker) { abortWaker = waker; }
  // TCP keep-alive for every new connection (seconds; idle 0: off).
  void SetKeepAlive(int idleSeconds, int intervalSeconds, int probes) {
    keepAliveIdle = idleSeconds;
    keepAliveInterval = intervalSeconds;
    keepAliveProbes = probes;
  }

  // Why the latest opening failed, or why the connection ended: the first
  // failure seen since that opening began (a close frame's code wins over
  // the broken socket that may follow it). kNone while nothing failed; an
  // end the owner asked for (Close) leaves it as it is.
  LinkFailure Failure() const { return failure; }

  // Frames of any kind, and pongs, received since the object was made; the
  // polling thread reads them to tell a live peer from a silent one.
  uint64_t FramesReceived() const { return framesReceived; }
  uint64_t PongsReceived() const { return pongsReceived; }

  // Test hooks: let tests and the fuzzer drive Dispatch without a socket and
  // look at the buffers.
  void FeedReceivedBytesForTest(const uint8_t* data, std::size_t size);
  std::size_t ReceiveBufferSizeForTest() const { return receiveBuffer.size(); }
  std::size_t ReceiveCapacityForTest() const { return receiveBuffer.capacity(); }
  std::size_t SendBufferSizeForTest() const { return sendBuffer.size(); }
  bool HoldsSocketForTest() const { return socketHandle != platform::kInvalidSocket; }

 private:
  // True when the status line is 101 and the header block has ended before
  // the deadline, with what came after it left in receiveBuffer; the caller
  // closes the socket otherwise.
  bool ReadHandshakeResponse(const std::string& url, std::chrono::steady_clock::time_point deadline);
  // The answer in receiveBuffer so far, judged by the line rule of
  // ScanHandshakeResponse: a refusal is noted and told, and a complete answer
  // leaves only what followed it in the buffer.
  websocket::HandshakeScan JudgeAnswer(const std::string& url);
  // The checks both openings make before they connect, each failure with
  // its diagnostic line.
  bool CheckOpening(const std::string& url, const std::string& origin, websocket::Url* parsed);
  // The end of both openings: the connection's options, its first frame,
  // and the state Open. 0, or -1 when the first frame could not be written.
  int FinishOpening(const std::string& url, const std::string& firstText);
  Opening FailOpening();
  // A frame (or a header too large to be one) is complete at the front of
  // receiveBuffer: Dispatch can take it without another byte.
  bool FrameWaiting() const;
  void ReleaseOutgrownBuffer();
  Opening ContinueConnect();
  Opening ContinueRequest();
  Opening ContinueAnswer();
  void CloseSocketHandle();
  void FailSend(platform::SocketResult result);
  // Marks the connection Closed, writes the diagnostic line, and shuts the
  // socket down (see the class comment: closing is the poller's).
  void FailConnection(const char* diagnostic);
  // Appends one frame to sendBuffer; false when the backlog would pass its
  // bound (the connection is then failed).
  bool QueueFrame(int opcode, const uint8_t* payload, std::size_t length);
  // Writes what the socket takes now without waiting. False on a hard
  // failure, whose result goes to *failure; the caller decides what follows.
  bool WritePending(platform::SocketResult* failure);
  void HandleFrame(const websocket::FrameHeader& header, uint8_t* payload, const MessageCallback& callback);
  void SetReadyState(ReadyState state) { readyState.store(state, std::memory_order_release); }
  // Keeps the first failure of an opening and its connection.
  void NoteFailure(LinkReason reason, int32_t detail = 0) {
    if (failure.reason == LinkReason::kNone) failure = LinkFailure{reason, detail};
  }
  void NoteSocketFailure(platform::SocketResult result) {
    if (result == platform::SocketResult::kClosed) {
      NoteFailure(LinkReason::kClosed);
    } else {
      NoteFailure(ConnectionFailureReason(platform::LastNetError()));
    }
  }

  // Where the non-blocking opening stands, and what it still needs (the
  // owner's one thread only).
  enum class OpenPhase { kIdle, kConnecting, kRequesting, kAnswering };
  OpenPhase openPhase = OpenPhase::kIdle;
  std::string openingUrl;
  std::string openingHost;
  int openingPort = 0;
  std::string openingRequest;  // the request bytes not yet sent
  std::string openingFirstText;
  // A refused connect's socket, for the next BeginOpen where the system lets it connect again.
  RefusedSocket refusedSocket;

  LinkEnv& env;
  bool maskOutgoing = true;
  platform::SocketHandle socketHandle;
  // Attached when the connection opens, detached when the socket closes;
  // like socketHandle, set by the thread that opens or closes the socket.
  platform::SocketEvent socketEvent;
  std::vector<uint8_t> receiveBuffer;
  std::vector<uint8_t> sendBuffer;
  std::chrono::steady_clock::time_point sendProgressAt;
  // Atomic: the owner loads it on other threads while OpenUrl runs without the
  // owner's lock; the store of Open publishes the new socket and buffers.
  // A new object has no connection: Closed.
  std::atomic<int32_t> readyState{Closed};
  int handshakeTimeoutMs = kDefaultHandshakeTimeoutMs;
  const platform::Waker* abortWaker = nullptr;
  int keepAliveIdle = 0;
  int keepAliveInterval = 0;
  int keepAliveProbes = 0;
  uint64_t framesReceived = 0;
  uint64_t pongsReceived = 0;
  // Set on the thread that found the failure, under the owner's rules for
  // every other member; cleared when an opening begins.
  LinkFailure failure;
};

}  // namespace zq
