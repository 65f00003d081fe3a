#pragma once
// RawTcpPeer: a scripted TCP peer on a loopback port that the OS picks, for
// tests that need exact bytes on the wire (a response and a frame in one
// write, a frame split across writes, a peer that never answers). It holds
// one accepted connection at a time. Every call blocks until it is done or its
// deadline passes, so a test that goes wrong fails instead of hanging.
// One thread at a time may use it; destroying it closes everything.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zq::tools {

class RawTcpPeer {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(10);

  // A frame as the peer read it, payload already unmasked.
  struct Frame {
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    std::array<uint8_t, 4> maskingKey{};
    std::size_t headerSize = 0;
    std::string payload;
  };

  // Listens on port, or on one the OS picks when 0.
  explicit RawTcpPeer(uint16_t port = 0);
  ~RawTcpPeer();
  RawTcpPeer(const RawTcpPeer&) = delete;
  RawTcpPeer& operator=(const RawTcpPeer&) = delete;

  // False when no port could be bound.
  bool Listening() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // A loopback port the OS handed out and that nothing listens on any more:
  // a connect to it is refused.
  static uint16_t PortNothingListensOn();
  // "ws://127.0.0.1:<port>" followed by suffix (e.g. "/chat").
  std::string Url(const std::string& suffix = "") const;

  // Accepts the next connection, dropping the current one (and any bytes
  // read from it but not yet taken). Accepting and then writing nothing
  // plays a peer that never answers.
  bool Accept(Duration timeout = kDefaultTimeout);
  // Reads up to and including the empty line that ends an HTTP request;
  // bytes after it stay for the next read.
  bool ReadHandshakeRequest(std::string* request, Duration timeout = kDefaultTimeout);
  bool ReadBytes(std::size_t count, std::string* bytes, Duration timeout = kDefaultTimeout);
  bool ReadFrame(Frame* frame, Duration timeout = kDefaultTimeout);
  // Writes all bytes with one write call (one segment for small writes).
  bool Write(const std::string& bytes, Duration timeout = kDefaultTimeout);
  // True once the other side has closed its end; bytes that arrive first are
  // kept for later reads.
  bool WaitForPeerClose(Duration timeout = kDefaultTimeout);
  // Closes the current connection.
  void CloseConnection();

  // Bytes read but not taken by any call yet.
  const std::string& Unread() const { return unread_; }

  // Canned bytes for scripts.
  static std::string SwitchingProtocolsResponse();
  // A frame as a server sends it (unmasked unless maskingKey is given).
  static std::string ServerFrame(int opcode, const std::string& payload, bool fin = true,
                                 const uint8_t* maskingKey = nullptr);
  // Only a header, declaring payloadLength in the shortest form.
  static std::string FrameHeaderOnly(int opcode, uint64_t payloadLength);

  struct Impl;

 private:
  // Reads at least one more byte into unread_ before the deadline.
  bool ReadMore(std::chrono::steady_clock::time_point deadline);
  bool FillTo(std::size_t count, std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::string unread_;
  bool peerClosed_ = false;
};

}  // namespace zq::tools
