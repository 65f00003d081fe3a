/*
 * Plays one side of a TCP conversation byte by byte, with WebSocket framing done by hand so that
 * tests control what goes on the wire. Each network operation is started asynchronously and driven
 * by Impl::Run on the calling thread, which gives blocking calls with a deadline. Incoming bytes
 * collect in unread_; the read methods fill it through ReadMore and remove just what they return,
 * so surplus bytes serve the next call. Accept must succeed before reading from the network or
 * writing, and it resets the state of the previous connection.
 */
#include "tools/RawTcpPeer.h"

#include <asio.hpp>
#include <functional>

namespace zq::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Bigger than any frame a test sends the client's way and back; a length
// beyond it means the bytes are not a frame the test expects.
constexpr uint64_t kMaxFrameRead = uint64_t{1} << 30;

// Picks the shortest length form: up to 125 in the second byte, up to 65535 as code 126 plus two
// bytes, beyond that as code 127 plus eight, high byte first. A final unmasked text frame (opcode
// 1) of 300 bytes gives 81 7e 01 2c in hex. A non-null maskingKey must point to four bytes.
std::string EncodeHeader(int opcode, uint64_t length, bool fin, const uint8_t* maskingKey) {
  std::string header;
  header.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0f)));
  const uint8_t maskBit = maskingKey != nullptr ? 0x80 : 0x00;
  if (length < 126) {
    header.push_back(static_cast<char>(maskBit | length));
  } else if (length < 65536) {
    header.push_back(static_cast<char>(maskBit | 126));
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length));
  } else {
    header.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>(length >> shift));
  }
  if (maskingKey != nullptr) header.append(reinterpret_cast<const char*>(maskingKey), 4);
  return header;
}

}  // namespace

struct RawTcpPeer::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::ip::tcp::socket socket{io};

  // Runs the operation just started until *done or the deadline. On timeout
  // the operation is cancelled and its handler is still run, so nothing it
  // refers to outlives this call.
  bool Run(const bool* done, Clock::time_point deadline, const std::function<void()>& cancel) {
    // A context that ran out of work stays stopped, and running it again would return at once;
    // restart clears that state.
    io.restart();
    io.run_until(deadline);  // returns early once the operation has completed
    if (*done) return true;
    // Cancelling makes the pending handler ready with an error, so the unbounded run below ends
    // once it has been called. The callers' handlers write to local variables, which must not be
    // gone by then.
    cancel();
    io.restart();
    io.run();
    return false;
  }
};

// Each failing step returns with port_ still 0, which is what Listening tests. With port 0 the
// system chooses, so the real number is read back from the bound socket.
RawTcpPeer::RawTcpPeer(uint16_t port) : impl_(std::make_unique<Impl>()) {
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return;
  impl_->acceptor.bind(endpoint, ec);
  if (ec) return;
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return;
  asio::ip::tcp::endpoint local = impl_->acceptor.local_endpoint(ec);
  if (ec) return;
  port_ = local.port();
}

RawTcpPeer::~RawTcpPeer() {
  asio::error_code ec;
  impl_->socket.close(ec);
  impl_->acceptor.close(ec);
}

// The port is read while the listener still exists; its destructor then frees the port on return.
uint16_t RawTcpPeer::PortNothingListensOn() {
  RawTcpPeer closedSoon;
  return closedSoon.Port();
}

std::string RawTcpPeer::Url(const std::string& suffix) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + suffix;
}

// The old socket has to be closed first, since asio refuses to accept into one that is already
// open. Leftover bytes and the closed flag go too, or they would be taken for the new
// connection's.
bool RawTcpPeer::Accept(Duration timeout) {
  CloseConnection();
  unread_.clear();
  peerClosed_ = false;
  bool done = false;
  asio::error_code result;
  impl_->acceptor.async_accept(impl_->socket, [&](const asio::error_code& ec) {
    result = ec;
    done = true;
  });
  asio::error_code ignored;
  if (!impl_->Run(&done, Clock::now() + timeout, [&] { impl_->acceptor.cancel(ignored); })) return false;
  if (result) return false;
  // Separate writes must leave as separate segments for split-frame scripts.
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return true;
}

// Makes one read of up to 4096 bytes and appends it to unread_. False covers a timeout, a closed
// socket and the peer's end without data; peerClosed_ tells the last from the others.
bool RawTcpPeer::ReadMore(Clock::time_point deadline) {
  if (!impl_->socket.is_open() || peerClosed_) return false;
  char buffer[4096];
  std::size_t received = 0;
  asio::error_code result;
  bool done = false;
  impl_->socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
    result = ec;
    received = n;
    done = true;
  });
  asio::error_code ignored;
  if (!impl_->Run(&done, deadline, [&] { impl_->socket.cancel(ignored); })) return false;
  unread_.append(buffer, received);
  if (result) {
    // A reset counts as closed: a client that closes with unread bytes in its
    // socket resets the connection instead of ending it.
    peerClosed_ = true;
    return received > 0;
  }
  return true;
}

// Counts bytes already held, so it may succeed without touching the socket. On failure the bytes
// that did arrive stay in unread_, and a later call can go on from there.
bool RawTcpPeer::FillTo(std::size_t count, Clock::time_point deadline) {
  while (unread_.size() < count) {
    if (!ReadMore(deadline)) return false;
  }
  return true;
}

bool RawTcpPeer::ReadHandshakeRequest(std::string* request, Duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::size_t end;
  // The search covers the whole buffer after each read, so an end marker split between two reads
  // is still found.
  while ((end = unread_.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(deadline)) return false;
  }
  *request = unread_.substr(0, end + 4);
  unread_.erase(0, end + 4);
  return true;
}

bool RawTcpPeer::ReadBytes(std::size_t count, std::string* bytes, Duration timeout) {
  if (!FillTo(count, Clock::now() + timeout)) return false;
  *bytes = unread_.substr(0, count);
  unread_.erase(0, count);
  return true;
}

// Works out the frame's size in stages and removes nothing until the whole frame is there. For a
// masked payload of 300 bytes the second byte is fe: code 126, two length bytes, four key bytes,
// so an 8-byte header and 308 bytes in total. One deadline spans the stages.
bool RawTcpPeer::ReadFrame(Frame* frame, Duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  if (!FillTo(2, deadline)) return false;
  // char may be signed: without the cast a byte such as 0x81 would become negative and spoil the
  // length built up below.
  const auto byte = [this](std::size_t i) { return static_cast<uint8_t>(unread_[i]); };
  const int lengthCode = byte(1) & 0x7f;
  const std::size_t lengthBytes = lengthCode == 126 ? 2 : (lengthCode == 127 ? 8 : 0);
  const bool masked = (byte(1) & 0x80) != 0;
  const std::size_t headerSize = 2 + lengthBytes + (masked ? 4 : 0);
  if (!FillTo(headerSize, deadline)) return false;
  uint64_t length = static_cast<uint64_t>(lengthCode);
  if (lengthBytes != 0) {
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | byte(2 + i);
  }
  // Checked before the payload is awaited, so a huge declared length does not make unread_ grow.
  // The frame's bytes stay unread.
  if (length > kMaxFrameRead) return false;
  if (!FillTo(headerSize + static_cast<std::size_t>(length), deadline)) return false;

  frame->fin = (byte(0) & 0x80) != 0;
  frame->opcode = byte(0) & 0x0f;
  frame->masked = masked;
  frame->maskingKey = {};
  if (masked) {
    for (std::size_t i = 0; i < 4; ++i) frame->maskingKey[i] = byte(2 + lengthBytes + i);
  }
  frame->headerSize = headerSize;
  frame->payload = unread_.substr(headerSize, static_cast<std::size_t>(length));
  if (masked) {
    for (std::size_t i = 0; i < frame->payload.size(); ++i) {
      // XOR undoes itself, so this is the same step that masks in ServerFrame; i & 3 walks through
      // the four key bytes in turn.
      frame->payload[i] = static_cast<char>(static_cast<uint8_t>(frame->payload[i]) ^ frame->maskingKey[i & 3]);
    }
  }
  unread_.erase(0, headerSize + static_cast<std::size_t>(length));
  return true;
}

// async_write goes on until the last byte is handed over or an error occurs. After a timeout part
// of the data may already have left.
bool RawTcpPeer::Write(const std::string& bytes, Duration timeout) {
  if (!impl_->socket.is_open()) return false;
  asio::error_code result;
  bool done = false;
  asio::async_write(impl_->socket, asio::buffer(bytes), [&](const asio::error_code& ec, std::size_t) {
    result = ec;
    done = true;
  });
  asio::error_code ignored;
  if (!impl_->Run(&done, Clock::now() + timeout, [&] { impl_->socket.cancel(ignored); })) return false;
  return !result;
}

bool RawTcpPeer::WaitForPeerClose(Duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!peerClosed_) {
    // ReadMore also returns false when it meets the close itself, so the flag must be checked
    // before that counts as failure.
    if (!ReadMore(deadline) && !peerClosed_) return false;
  }
  return true;
}

// Bytes already in unread_ survive, so a frame that had fully arrived can still be read
// afterwards.
void RawTcpPeer::CloseConnection() {
  asio::error_code ignored;
  impl_->socket.close(ignored);
}

// The accept value is a constant, not derived from the request's key, so a client that verifies it
// will reject this response.
std::string RawTcpPeer::SwitchingProtocolsResponse() {
  return "HTTP/1.1 101 Switching Protocols\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Accept: not-checked-by-the-client=\r\n"
         "\r\n";
}

// Masking starts after the header, with key byte 0 applied to payload byte 0.
std::string RawTcpPeer::ServerFrame(int opcode, const std::string& payload, bool fin, const uint8_t* maskingKey) {
  std::string frame = EncodeHeader(opcode, payload.size(), fin, maskingKey);
  const std::size_t start = frame.size();
  frame += payload;
  if (maskingKey != nullptr) {
    for (std::size_t i = 0; i < payload.size(); ++i) {
      frame[start + i] = static_cast<char>(static_cast<uint8_t>(frame[start + i]) ^ maskingKey[i & 3]);
    }
  }
  return frame;
}

// Lets a script announce a payload without building it: 65536 gives a ten-byte header and nothing
// after it.
std::string RawTcpPeer::FrameHeaderOnly(int opcode, uint64_t payloadLength) {
  return EncodeHeader(opcode, payloadLength, true, nullptr);
}

}  // namespace zq::tools
