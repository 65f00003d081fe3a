/*
 * Pins down the WebSocket client from its parsing functions up to whole connections. The first
 * tests call the URL, request, handshake and frame functions on fixed bytes, or feed a client that
 * has no socket. The larger group talks over loopback to a scripted peer, which controls each byte
 * sent and can stall, close or misbehave, and the last few talk to a complete WebSocket server.
 * Received data takes two steps, Poll to read the socket into a buffer and Dispatch to hand
 * complete frames to a callback, and many tests depend on which of the two has run. Diagnostics
 * printed to stderr are compared word for word, so changing a message breaks tests here.
 */
#include "controller/MiniWebSocket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/RawTcpPeer.h"
#include "tools/StandInServer.h"

namespace zq {

// Lets a failed comparison print reason and code instead of raw bytes. It stands outside the
// unnamed namespace because GoogleTest finds it by argument-dependent lookup in the namespace of
// LinkFailure, which does not look inside an unnamed one.
inline void PrintTo(const LinkFailure& failure, std::ostream* out) {
  *out << LinkReasonName(failure.reason) << "/" << failure.detail;
}

namespace {

using tools::RawTcpPeer;
using Clock = std::chrono::steady_clock;

// Generous: only a broken test waits this long.
constexpr auto kDeadline = std::chrono::seconds(10);
// The same bound as kDeadline, as the plain number that SetHandshakeTimeout takes; change the two
// together.
constexpr int kDeadlineMs = 10000;

// One delivered frame, copied out so that it can be compared after the callback has returned.
struct Message {
  std::string payload;
  int opcode;
  bool operator==(const Message& other) const { return payload == other.payload && opcode == other.opcode; }
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << "{\"" << m.payload << "\", opcode " << m.opcode << "}";
}

// The callback keeps the bare pointer, so the vector must outlive it. The payload is copied by its
// length, not up to a NUL, so binary frames stay whole.
MiniWebSocket::MessageCallback CollectInto(std::vector<Message>* messages) {
  return [messages](const uint8_t* payload, int32_t length, int32_t opcode) {
    messages->push_back({std::string(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length)), opcode});
  };
}

// Polls and dispatches into messages until done() holds; false at the deadline.
bool PollAndDispatchUntil(MiniWebSocket& ws, std::vector<Message>* messages, const std::function<bool()>& done) {
  // done() is tested before the clock, so a condition that already holds returns true without a
  // single Poll, and one met by the last pass still counts.
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    ws.Poll(10);
    // Dispatch runs even if Poll has just closed the connection, so frames that came in before the
    // end are still collected before done() is asked again.
    ws.Dispatch(CollectInto(messages));
  }
  return true;
}

// Takes ints because values such as 0x88 do not fit a signed char and would be refused as
// narrowing in a list of char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The client's close frame as the peer should see it: six bytes of header and no payload, so no
// status code is sent. Tests compare it with everything left unread to show that nothing else went
// out.
const std::string kCloseFrame = Bytes({0x88, 0x80, 0, 0, 0, 0});

// A loopback port on which nothing listens: the connect is refused at once.
// ---------------------------------------------------------------------------
// Pure functions: URL, request lines, frame decoding.

TEST(MiniWebSocketUrl, ParsesEachAcceptedForm) {
  // The expected path has no leading slash, and a missing port becomes 80. Parsing is lenient at
  // the edges: "12ab" gives port 12, and a path ends at the first space, so "a/b?c=d e" gives
  // "a/b?c=d".
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:1702", "127.0.0.1", 1702, ""},
      {"ws://10.0.0.5/chat", "10.0.0.5", 80, "chat"},
      {"ws://10.0.0.5:80/chat", "10.0.0.5", 80, "chat"},
      {"ws://10.0.0.5:12ab", "10.0.0.5", 12, ""},
      {"ws://host:8080/a/b?c=d e", "host", 8080, "a/b?c=d"},
      {"ws://host", "host", 80, ""},
      {"ws://host/", "host", 80, ""},
      {"ws://host:9/", "host", 9, ""},
  };
  for (const Case& c : cases) {
    // A new Url for each case, so a field that the parser left unset cannot pass on the value of
    // the case before.
    websocket::Url url;
    ASSERT_TRUE(websocket::ParseUrl(c.url, &url)) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
  }
}

// Another scheme, including the secure one, is refused, and so is a URL whose host is empty,
// whether a port, a path or nothing follows it.
TEST(MiniWebSocketUrl, RefusesOtherForms) {
  for (const char* text : {"wss://host:443/x", "http://host", "ws://", "ws://:80", "ws:///path", ""}) {
    websocket::Url url;
    EXPECT_FALSE(websocket::ParseUrl(text, &url)) << text;
  }
}

TEST(MiniWebSocketUrl, LongFieldsStayInsideTheirBuffers) {
  websocket::Url url;
  // A host of 300 characters is cut to 127 and the parse still succeeds, so the port and path
  // behind the cut part do not make it fail.
  ASSERT_TRUE(websocket::ParseUrl("ws://" + std::string(300, 'h') + ":1/" + std::string(300, 'p'), &url));
  EXPECT_EQ(url.host, std::string(127, 'h'));
}

// Port 80 is the default for ws and is left out of the Host line; another port, such as 1702, is
// written. The request line puts back the slash that the parsed path lacks, so an empty path asks
// for "/".
TEST(MiniWebSocketRequest, RequestAndHostLinesFollowPathAndPort) {
  struct Case {
    websocket::Url url;
    const char* requestLine;
    const char* hostLine;
  };
  const Case cases[] = {
      {{"127.0.0.1", 1702, ""}, "GET / HTTP/1.1\r\n", "Host: 127.0.0.1:1702\r\n"},
      {{"10.0.0.5", 80, "chat"}, "GET /chat HTTP/1.1\r\n", "Host: 10.0.0.5\r\n"},
      {{"10.0.0.5", 12, ""}, "GET / HTTP/1.1\r\n", "Host: 10.0.0.5:12\r\n"},
  };
  for (const Case& c : cases) {
    // The second argument is the origin; the first two lines do not depend on it.
    std::vector<std::string> lines = websocket::HandshakeRequestLines(c.url, "");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.requestLine) << c.url.host << ":" << c.url.port;
    EXPECT_EQ(lines[1], c.hostLine) << c.url.host << ":" << c.url.port;
  }
}

// The scan may be called on a partial answer and gives one of four results. Incomplete asks for
// more bytes, while a bad status is reported as soon as the first line has ended, without waiting
// for the headers.
TEST(MiniWebSocketHandshake, TheAnswerIsReadByTheLineRule) {
  struct Case {
    const char* name;
    std::string answer;
    websocket::HandshakeScan scan;
    std::size_t consumed;  // for kComplete
    std::string statusLine;  // for kBadStatus
  };
  const std::string ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  // With bare line feeds the count is 16 for the status line, 5 for "X: y" and 2 for the blank
  // line, 23 in all. The NUL literal is split in two because "\001" would be read as one octal
  // escape; its reported status line ends at the NUL.
  const Case cases[] = {
      {"complete", ok, websocket::HandshakeScan::kComplete, ok.size(), ""},
      {"frames follow", ok + "\x81\x02hi", websocket::HandshakeScan::kComplete, ok.size(), ""},
      {"bare line feeds", "HTTP/1.1 101 OK\nX: y\n\r\n", websocket::HandshakeScan::kComplete, 23, ""},
      {"nothing yet", "", websocket::HandshakeScan::kIncomplete, 0, ""},
      {"inside the status line", "HTTP/1.1 10", websocket::HandshakeScan::kIncomplete, 0, ""},
      {"inside the headers", "HTTP/1.1 101 OK\r\nUpgrade: web", websocket::HandshakeScan::kIncomplete, 0, ""},
      {"before the last line feed", "HTTP/1.1 101 OK\r\n\r", websocket::HandshakeScan::kIncomplete, 0, ""},
      {"status 200", "HTTP/1.1 200 OK\r\n\r\n", websocket::HandshakeScan::kBadStatus, 0, "HTTP/1.1 200 OK\r\n"},
      {"judged before the headers end", "HTTP/1.0 101 x\r\n", websocket::HandshakeScan::kBadStatus, 0,
       "HTTP/1.0 101 x\r\n"},
      {"NUL in the status line", std::string("HTTP/1.1 1\0" "01\r\n\r\n", 16), websocket::HandshakeScan::kBadStatus, 0,
       "HTTP/1.1 1"},
      {"255 bytes", std::string(255, 'A'), websocket::HandshakeScan::kInvalidStatusLine, 0, ""},
  };
  for (const Case& c : cases) {
    // consumed covers the answer up to its blank line and no further, so a frame that came in the
    // same read stays for the frame decoder.
    std::size_t consumed = 0;
    std::string statusLine;
    const auto* data = reinterpret_cast<const uint8_t*>(c.answer.data());
    EXPECT_EQ(websocket::ScanHandshakeResponse(data, c.answer.size(), &consumed, &statusLine), c.scan) << c.name;
    if (c.scan == websocket::HandshakeScan::kComplete) {
      EXPECT_EQ(consumed, c.consumed) << c.name;
    }
    // The output values are compared only for the result that defines them; for the others the
    // table holds placeholders.
    if (c.scan == websocket::HandshakeScan::kBadStatus) {
      EXPECT_EQ(statusLine, c.statusLine) << c.name;
    }
  }
}

// DecodeFrame looks at the start of the buffer and fills the header as soon as all header bytes
// are there, even if the payload is not. That is why "payload short" is incomplete and yet reports
// a header of 2 and a length of 3.
TEST(MiniWebSocketFrame, DecodesHeaderAndCompleteness) {
  struct Case {
    const char* name;
    std::string bytes;
    websocket::FrameStatus status;
    std::size_t headerSize;  // checked unless the header itself is incomplete
    uint64_t length;
  };
  using S = websocket::FrameStatus;
  // A header is 2 bytes, plus 2 or 8 for a longer length, plus 4 for a masking key, so the largest
  // is 2 + 8 + 4 = 14. In the all-ones case 14 + UINT64_MAX wraps round to 13, so a test on the
  // sum alone would call those 14 bytes a complete frame; the limit has to be checked first.
  const Case cases[] = {
      {"empty", "", S::kIncomplete, 0, 0},
      {"one byte", Bytes({0x81}), S::kIncomplete, 0, 0},
      {"empty text", Bytes({0x81, 0x00}), S::kComplete, 2, 0},
      {"7-bit, payload present", Bytes({0x81, 0x02, 'h', 'i'}), S::kComplete, 2, 2},
      {"7-bit, payload short", Bytes({0x81, 0x03, 'h', 'i'}), S::kIncomplete, 2, 3},
      {"masked, key short", Bytes({0x81, 0x80, 1, 2, 3}), S::kIncomplete, 0, 0},
      {"masked, empty", Bytes({0x81, 0x80, 1, 2, 3, 4}), S::kComplete, 6, 0},
      {"16-bit length cut", Bytes({0x82, 0x7e, 0x01}), S::kIncomplete, 0, 0},
      {"16-bit length", Bytes({0x82, 0x7e, 0x01, 0x00}), S::kIncomplete, 4, 256},
      {"64-bit length cut", Bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 0, 0}), S::kIncomplete, 0, 0},
      {"64-bit, largest deliverable (64 MiB)", Bytes({0x82, 0x7f, 0, 0, 0, 0, 0x04, 0, 0, 0}), S::kIncomplete, 10,
       67108864},
      {"64-bit, one past deliverable", Bytes({0x82, 0x7f, 0, 0, 0, 0, 0x04, 0, 0, 1}), S::kTooLarge, 10, 67108865},
      {"64-bit, beyond what a callback's length holds", Bytes({0x82, 0x7f, 0, 0, 0, 0, 0x80, 0, 0, 0}), S::kTooLarge,
       10, 2147483648u},
      {"64-bit, all ones", Bytes({0x82, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}),
       S::kTooLarge, 14, UINT64_MAX},
  };
  for (const Case& c : cases) {
    websocket::FrameHeader header;
    auto data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(websocket::DecodeFrame(data, c.bytes.size(), &header), c.status) << c.name;
    // A headerSize of 0 in the table marks a header that is itself cut short, for which the
    // decoded fields mean nothing.
    if (c.headerSize == 0) continue;
    EXPECT_EQ(header.headerSize, c.headerSize) << c.name;
    EXPECT_EQ(header.payloadLength, c.length) << c.name;
  }
}

// Feeds 20000 complete frames and the first 5 bytes of another into a client without a socket. One
// Dispatch without a limit has to deliver them in order and keep exactly those 5 bytes.
TEST(MiniWebSocketFrame, BurstOfSmallFramesIsDeliveredInOrderInOneDispatch) {
  constexpr int kFrames = 20000;
  std::string bytes;
  for (int i = 0; i < kFrames; ++i) bytes += RawTcpPeer::ServerFrame(1, std::to_string(i));
  const std::string partial = RawTcpPeer::ServerFrame(1, "unfinished").substr(0, 5);
  bytes += partial;

  MiniWebSocket ws;
  ws.FeedReceivedBytesForTest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<Message> received;
  ws.Dispatch(CollectInto(&received));

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kFrames));
  // ASSERT stops at the first frame that is wrong; EXPECT could print thousands of failures for
  // one lost frame.
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(received[i], (Message{std::to_string(i), 1})) << "frame " << i;
  EXPECT_EQ(ws.ReceiveBufferSizeForTest(), partial.size()) << "the incomplete frame waits for its rest";
}

// The limit lets a caller share its time between links. Dispatch returns true while complete
// frames are left, so five frames taken two at a time give true, true and false.
TEST(MiniWebSocketFrame, ATurnOfAtMostSomeFramesLeavesTheRestInOrderForTheNext) {
  std::string bytes;
  for (int i = 0; i < 5; ++i) bytes += RawTcpPeer::ServerFrame(1, std::to_string(i));
  MiniWebSocket ws;
  ws.FeedReceivedBytesForTest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<Message> received;
  EXPECT_TRUE(ws.Dispatch(CollectInto(&received), 2));
  EXPECT_EQ(received.size(), 2u);
  EXPECT_TRUE(ws.Dispatch(CollectInto(&received), 2));
  EXPECT_FALSE(ws.Dispatch(CollectInto(&received), 2)) << "the last turn leaves nothing";
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(received[i], (Message{std::to_string(i), 1})) << "frame " << i;
  EXPECT_EQ(ws.ReceiveBufferSizeForTest(), 0u);
}

// Asking for 0 still gives at least the default capacity, and a later, smaller request leaves the
// buffer as it is.
TEST(MiniWebSocketFrame, ReserveReceiveBufferOnlyEnlarges) {
  MiniWebSocket ws;
  ws.ReserveReceiveBuffer(0);
  const std::size_t reserved = ws.ReceiveCapacityForTest();
  EXPECT_GE(reserved, static_cast<std::size_t>(MiniWebSocket::kDefaultReceiveCapacity));
  ws.ReserveReceiveBuffer(100);
  EXPECT_EQ(ws.ReceiveCapacityForTest(), reserved);
}

// ---------------------------------------------------------------------------
// Against the scripted raw peer.

class MiniWebSocketTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test waits on a peer that has
  // no port.
  void SetUp() override {
    ASSERT_TRUE(peer.Listening());
    // The product's bound is for a controller; a loaded test machine may be slower.
    ws.SetHandshakeTimeout(kDeadlineMs);
  }

  // Runs OpenUrl on another thread while the peer reads the request and then
  // writes `response` in one piece, and closes when closeAfter is set.
  int Open(const std::string& url, const std::string& response = RawTcpPeer::SwitchingProtocolsResponse(),
           bool closeAfter = false) {
    // The opening waits for an answer that this thread has yet to write, so it needs a thread of
    // its own. The lambda refers to locals and parameters of Open, which is sound because get()
    // below waits for it before Open returns.
    auto opened = std::async(std::launch::async, [&] { return withoutBlocking ? OpenWithoutBlocking(ws, url) : ws.OpenUrl(url, ""); });
    std::string request;
    if (peer.Accept() && peer.ReadHandshakeRequest(&request)) {
      // An empty response with closeAfter set makes a peer that hangs up without answering at all.
      if (!response.empty()) peer.Write(response);
      if (closeAfter) peer.CloseConnection();
    }
    // Gives 0 for an open connection and -1 for a failure. If the peer got no request, the
    // handshake timeout set in SetUp still bounds this wait.
    return opened.get();
  }

  // received grows across calls within a test; a test that opens several connections has to clear
  // it itself.
  bool PollUntil(const std::function<bool()>& done) { return PollAndDispatchUntil(ws, &received, done); }

  // Useful only for the bytes of an incomplete frame: the loop also dispatches, so complete frames
  // leave the buffer and would not be counted.
  bool PollUntilBuffered(std::size_t bytes) {
    return PollUntil([&] { return ws.ReceiveBufferSizeForTest() >= bytes; });
  }

  bool PollUntilClosed() {
    return PollUntil([&] { return ws.GetReadyState() == MiniWebSocket::Closed; });
  }

  // Sends one frame and reads it on the peer, flushing until the client's
  // queue is empty (a large frame may not fit the socket at once).
  bool SendAndRead(int opcode, const std::string& payload, RawTcpPeer::Frame* frame) {
    // The peer has to read while the client is still flushing. A payload of 200000 bytes may
    // exceed what the socket takes at once, and with nobody reading the queue might not empty.
    auto reading = std::async(std::launch::async, [&] { return peer.ReadFrame(frame); });
    ws.SendFrame(opcode, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    const Clock::time_point deadline = Clock::now() + kDeadline;
    // Stops as well when the connection closes, since a closed client would keep its unsent bytes
    // and the loop would otherwise run to the deadline.
    while (ws.SendBufferSizeForTest() > 0 && ws.GetReadyState() == MiniWebSocket::Open && Clock::now() < deadline) {
      ws.Flush(10);
    }
    return reading.get();
  }

  // The link worker's way of opening: BeginOpen, then ContinueOpen until it
  // ends (the worker waits on the socket in between; a short sleep does here).
  static int OpenWithoutBlocking(MiniWebSocket& socket, const std::string& url) {
    // Static and given its socket, so that it can stand in for OpenUrl wherever a test tries both
    // ways of opening.
    MiniWebSocket::Opening step = socket.BeginOpen(url, "", "");
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (step == MiniWebSocket::Opening::kInProgress && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      step = socket.ContinueOpen();
    }
    // Gives up an attempt that is still going, so that its socket is not left half open for the
    // next test step.
    if (step == MiniWebSocket::Opening::kInProgress) socket.Close();
    // Mapped to the results of OpenUrl so that callers can compare the two directly; a host name
    // that needs a lookup also ends as -1.
    return step == MiniWebSocket::Opening::kOpen ? 0 : -1;
  }

  // The peer is declared before the client, so it is destroyed after it.
  RawTcpPeer peer;
  MiniWebSocket ws;
  std::vector<Message> received;
  bool withoutBlocking = false;  // Open's way: OpenUrl, or the worker's
};

// Compares the whole request as sent over the wire, line by line and in order, together with the
// diagnostics printed on the way.
TEST_F(MiniWebSocketTest, HandshakeRequestIsItsLinesInOrder) {
  struct Case {
    const char* name;
    std::string url;
    std::string origin;
    std::string requestLine;
    std::string connectingLine;
  };
  const std::string port = std::to_string(peer.Port());
  const std::string base = peer.Url();
  // A path that brings the URL to exactly 127 characters, the longest accepted.
  const std::string longPath(127 - (base.size() + 1), 'p');
  // Two of the cases sit on the longest accepted sizes, a URL of 127 and an origin of 199
  // characters; RefusedArgumentsMakeNoConnection takes each one further. With a five-digit port
  // the base is 20 characters, so the path gets 127 - 21 = 106.
  const Case cases[] = {
      {"no path", base, "zentriq", "GET / HTTP/1.1\r\n", "host=127.0.0.1 port=" + port + " path=/"},
      {"path", base + "/chat", "zentriq", "GET /chat HTTP/1.1\r\n", "host=127.0.0.1 port=" + port + " path=/chat"},
      {"empty origin", base + "/", "", "GET / HTTP/1.1\r\n", "host=127.0.0.1 port=" + port + " path=/"},
      {"origin of 199", base, std::string(199, 'o'), "GET / HTTP/1.1\r\n",
       "host=127.0.0.1 port=" + port + " path=/"},
      {"url of 127", base + "/" + longPath, "", "GET /" + longPath + " HTTP/1.1\r\n",
       "host=127.0.0.1 port=" + port + " path=/" + longPath},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.url.size(), 127u) << c.name;
    MiniWebSocket fresh;
    fresh.SetHandshakeTimeout(kDeadlineMs);
    std::string request;
    // The capture covers the whole process and so sees what the opening thread prints. It is read
    // only after get() has returned, when that thread has written its last line.
    testing::internal::CaptureStderr();
    auto opened = std::async(std::launch::async, [&] { return fresh.OpenUrl(c.url, c.origin); });
    if (peer.Accept() && peer.ReadHandshakeRequest(&request)) peer.Write(RawTcpPeer::SwitchingProtocolsResponse());
    const int result = opened.get();
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(fresh.GetReadyState(), MiniWebSocket::Open) << c.name;
    std::vector<std::string> expected = {c.requestLine, "Host: 127.0.0.1:" + port + "\r\n", "Upgrade: websocket\r\n",
                                         "Connection: Upgrade\r\n"};
    // The Origin line is left out for an empty origin, not sent with an empty value.
    if (!c.origin.empty()) expected.push_back("Origin: " + c.origin + "\r\n");
    // The key differs from one opening to the next, so its line is remembered by index, 4 without
    // an origin and 5 with one, and checked by its form.
    const std::size_t keyLine = expected.size();
    expected.push_back("Sec-WebSocket-Key: ");
    expected.push_back("Sec-WebSocket-Version: 13\r\n");
    expected.push_back("\r\n");

    std::vector<std::string> lines;
    // Each piece keeps its line end, so the blank line that closes the request appears as a line
    // of its own.
    for (std::size_t start = 0; start < request.size();) {
      std::size_t end = request.find("\r\n", start) + 2;
      lines.push_back(request.substr(start, end - start));
      start = end;
    }
    ASSERT_EQ(lines.size(), expected.size()) << c.name << "\n" << request;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == keyLine) {
        // 16 bytes in Base64: 22 characters and "==".
        const std::string key = lines[i].substr(expected[i].size());
        EXPECT_EQ(lines[i].compare(0, expected[i].size(), expected[i]), 0) << c.name << ": " << lines[i];
        // The 24 characters of the key and the line end make 26.
        EXPECT_EQ(key.size(), 26u) << c.name << ": " << lines[i];
        EXPECT_EQ(key.substr(22), "==\r\n") << c.name;
        continue;
      }
      EXPECT_EQ(lines[i], expected[i]) << c.name << ", line " << i;
    }
    EXPECT_EQ(diagnostics, "wsclient: connecting: " + c.connectingLine + "\nConnected to: " + c.url + "\n")
        << c.name;
  }
}

// These arguments are turned down before any socket work: the only output is the error, without
// the "connecting" line that an attempt prints first.
TEST_F(MiniWebSocketTest, RefusedArgumentsMakeNoConnection) {
  struct Case {
    const char* name;
    std::string url;
    std::string origin;
    std::string diagnostics;
  };
  const std::string base = peer.Url();
  // The slash counts as one of the 128 characters, hence the + 1.
  const std::string url128 = base + "/" + std::string(128 - (base.size() + 1), 'p');
  const std::string origin200(200, 'o');
  const std::string secure = "wss://127.0.0.1:" + std::to_string(peer.Port());
  const Case cases[] = {
      {"url of 128", url128, "", "ERROR: url size limit exceeded: " + url128 + "\n"},
      {"origin of 200", base, origin200, "ERROR: origin size limit exceeded: " + origin200 + "\n"},
      {"wss url", secure, "", "ERROR: Could not parse WebSocket url: " + secure + "\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws.OpenUrl(c.url, c.origin), -1) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics) << c.name;
    // OpenUrl has returned, so a connection it made would already be waiting.
    EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(100))) << c.name;
  }
}

// The messages are built from the parsed fields, not from the URL text, so a suffix of "ab" after
// the port shows up in neither line. Both ways of opening have to print the same.
TEST_F(MiniWebSocketTest, RefusedConnectReportsParsedUrl) {
  struct Case {
    std::string suffix;
    std::string path;
  };
  // The port is chosen at run time as one without a listener, so the refusal comes from the system
  // and not from a handshake.
  const std::string port = std::to_string(RawTcpPeer::PortNothingListensOn());
  const Case cases[] = {{"", "/"}, {"ab", "/"}, {"/x/y", "/x/y"}};
  for (bool blocking : {true, false}) {
    for (const Case& c : cases) {
      const std::string url = "ws://127.0.0.1:" + port + c.suffix;
      testing::internal::CaptureStderr();
      EXPECT_EQ(blocking ? ws.OpenUrl(url, "") : OpenWithoutBlocking(ws, url), -1) << url;
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "wsclient: connecting: host=127.0.0.1 port=" + port + " path=" + c.path +
                    "\nUnable to connect to 127.0.0.1:" + port + "\n")
          << url << (blocking ? "" : ", without blocking");
    }
  }
}

TEST_F(MiniWebSocketTest, AHostNameIsLeftToTheBlockingOpening) {
  testing::internal::CaptureStderr();
  // Only an address in numbers can be opened without blocking, because looking a name up may take
  // long. BeginOpen says so before it prints or connects, and the caller can then use OpenUrl.
  EXPECT_EQ(ws.BeginOpen("ws://localhost:" + std::to_string(peer.Port()), "", ""),
            MiniWebSocket::Opening::kNeedsLookup);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(peer.Accept(std::chrono::milliseconds(100))) << "nothing was started";
}

// A port of -1 passes the URL parser and fails only in the address lookup. That one message goes
// to standard output while the others go to standard error, so both streams are captured.
TEST_F(MiniWebSocketTest, AddressLookupFailureIsReportedOnStandardOutput) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ws.OpenUrl("ws://127.0.0.1:-1", ""), -1);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error get addrinfo\n");
  EXPECT_EQ(diagnostics, "wsclient: connecting: host=127.0.0.1 port=-1 path=/\nUnable to connect to 127.0.0.1:-1\n");
}

// Each way in which the peer can spoil the handshake has to end in -1 with the exact message, a
// closed socket and an unchanged state, for both ways of opening.
TEST_F(MiniWebSocketTest, RefusedHandshakeClosesSocketAndKeepsState) {
  struct Case {
    const char* name;
    std::string response;
    bool peerCloses;
    std::string diagnostic;
  };
  const std::string url = peer.Url();
  const std::string line255(255, 'A');
  // A peer that hangs up adds no message of its own, so there only the connecting line is
  // expected. The 255 characters without a line end are refused for their length, with no wait for
  // more.
  const Case cases[] = {
      {"status 200", "HTTP/1.1 200 OK\r\n\r\n", false,
       "ERROR: Got bad status connecting to " + url + ": HTTP/1.1 200 OK\r\n"},
      {"HTTP/1.0", "HTTP/1.0 101 Switching\r\n\r\n", false,
       "ERROR: Got bad status connecting to " + url + ": HTTP/1.0 101 Switching\r\n"},
      {"no status number", "HTTP/1.1 abc\r\n\r\n", false,
       "ERROR: Got bad status connecting to " + url + ": HTTP/1.1 abc\r\n"},
      {"255 bytes without line end", line255, false, "ERROR: Got invalid status line connecting to: " + url + "\n"},
      {"peer closes before the status", "", true, ""},
      {"peer closes inside the headers", "HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\n", true, ""},
  };
  // A never-opened object fails its first Poll; from then on it is Closed.
  testing::internal::CaptureStderr();
  ws.Poll(0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
  const std::string connecting = "wsclient: connecting: host=127.0.0.1 port=" + std::to_string(peer.Port()) + " path=/\n";

  for (const Case& c : cases) {
    for (bool blocking : {true, false}) {
    withoutBlocking = !blocking;
    SCOPED_TRACE(blocking ? "blocking" : "without blocking");
    testing::internal::CaptureStderr();
    // The same client is used for every round, so a failed opening must also leave it fit for the
    // next one.
    const int result = Open(url, c.response, c.peerCloses);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_EQ(diagnostics, connecting + c.diagnostic) << c.name;
    EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Closed) << c.name;
    // Without this check a client that forgot its socket after a refusal would go unnoticed; where
    // the peer has hung up itself there is nothing to wait for.
    if (!c.peerCloses) {
      EXPECT_TRUE(peer.WaitForPeerClose()) << c.name << ": the client closes its socket";
    }
    }
  }
}

TEST_F(MiniWebSocketTest, AFailedOpeningNamesItsReason) {
  struct Case {
    const char* name;
    std::string response;
    bool peerCloses;
    LinkFailure failure;
  };
  // The code is the HTTP status where one could be read. An answer of HTTP/1.0 is rejected for its
  // version, so the code is 101 although that is the number hoped for; an overlong line has no
  // status and gives 0.
  const Case cases[] = {
      {"status 403", "HTTP/1.1 403 Forbidden\r\n\r\n", false, {LinkReason::kRejected, 403}},
      {"HTTP/1.0 101", "HTTP/1.0 101 Switching\r\n\r\n", false, {LinkReason::kRejected, 101}},
      {"status line too long", std::string(255, 'A'), false, {LinkReason::kRejected, 0}},
      {"peer closes before the status", "", true, {LinkReason::kClosed, 0}},
  };
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "without blocking");
    withoutBlocking = !blocking;
    for (const Case& c : cases) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(Open(peer.Url(), c.response, c.peerCloses), -1) << c.name;
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(ws.Failure(), c.failure) << c.name;
    }
    const std::string refusing = "ws://127.0.0.1:" + std::to_string(RawTcpPeer::PortNothingListensOn());
    testing::internal::CaptureStderr();
    EXPECT_EQ(blocking ? ws.OpenUrl(refusing, "") : OpenWithoutBlocking(ws, refusing), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ws.Failure(), (LinkFailure{LinkReason::kRefused, 0})) << "nothing listens";
  }
  // A new opening starts without the reason of the last.
  ASSERT_EQ(Open(peer.Url()), 0);
  // The loop ended with the non-blocking way selected, so this last opening uses it. Success has
  // to wipe the kRefused left by the attempt before.
  EXPECT_EQ(ws.Failure(), LinkFailure());
}

// Here the opening succeeds and the connection ends afterwards, so Failure() describes the end of
// a live link and not a failed attempt.
TEST_F(MiniWebSocketTest, AnEndedConnectionNamesItsReason) {
  struct Case {
    const char* name;
    std::string bytes;  // what the controller sends before it goes
    LinkFailure failure;
  };
  // A close payload starts with its code in two bytes, high byte first: 15 * 256 + 161 = 4001. The
  // literal is split before "bye" because the b would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"close frame with code 4001", RawTcpPeer::ServerFrame(websocket::kClose, std::string("\x0f\xa1" "bye", 5)),
       {LinkReason::kClosed, 4001}},
      {"close frame without a code", RawTcpPeer::ServerFrame(websocket::kClose, ""), {LinkReason::kClosed, 0}},
      {"the socket closed without a close frame", "", {LinkReason::kClosed, 0}},
  };
  for (const Case& c : cases) {
    MiniWebSocket fresh;
    auto opened = std::async(std::launch::async, [&] { return fresh.OpenUrl(peer.Url(), ""); });
    std::string request;
    ASSERT_TRUE(peer.Accept() && peer.ReadHandshakeRequest(&request)) << c.name;
    // The close frame travels in the same write as the answer, so it may already be in the
    // client's buffer when the opening returns.
    ASSERT_TRUE(peer.Write(RawTcpPeer::SwitchingProtocolsResponse() + c.bytes)) << c.name;
    testing::internal::CaptureStderr();
    ASSERT_EQ(opened.get(), 0) << c.name;
    // Done only after the opening has returned; hanging up earlier could make the opening fail
    // instead.
    if (c.bytes.empty()) peer.CloseConnection();
    std::vector<Message> ignored;
    EXPECT_TRUE(PollAndDispatchUntil(fresh, &ignored, [&] { return fresh.GetReadyState() == MiniWebSocket::Closed; }))
        << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fresh.Failure(), c.failure) << c.name;
  }
}

// The second case shows that the time limit covers the whole answer: a valid status line does not
// free the opening from it.
TEST_F(MiniWebSocketTest, SilentPeerCannotHoldTheHandshake) {
  struct Case {
    const char* name;
    std::string partialAnswer;
  };
  const Case cases[] = {
      {"never answers", ""},
      {"stops after the status line", "HTTP/1.1 101 Switching Protocols\r\n"},
  };
  for (const Case& c : cases) {
    MiniWebSocket fresh;
    fresh.SetHandshakeTimeout(300);
    auto opened = std::async(std::launch::async, [&] { return fresh.OpenUrl(peer.Url(), ""); });
    ASSERT_TRUE(peer.Accept()) << c.name;
    if (!c.partialAnswer.empty()) peer.Write(c.partialAnswer);
    // The wait is far longer than the 300 ms limit, so a slow machine does not fail the test, yet
    // a client stuck in its handshake still does.
    const bool returned = opened.wait_for(kDeadline) == std::future_status::ready;
    if (!returned) peer.CloseConnection();  // lets OpenUrl end, so the test fails instead of hanging
    EXPECT_TRUE(returned) << c.name;
    EXPECT_EQ(opened.get(), -1) << c.name;
    EXPECT_EQ(fresh.GetReadyState(), MiniWebSocket::Closed) << c.name << ": a failed open changes no state";
    EXPECT_TRUE(peer.WaitForPeerClose()) << c.name;
  }
}

TEST_F(MiniWebSocketTest, FrameInSameSegmentAsResponseIsDeliveredByFirstPoll) {
  ASSERT_EQ(Open(peer.Url(), RawTcpPeer::SwitchingProtocolsResponse() + RawTcpPeer::ServerFrame(1, "hello")), 0);
  // A single Poll, not a loop: bytes that the opening read past the answer must not need further
  // traffic to be delivered.
  ws.Poll(10);
  ws.Dispatch(CollectInto(&received));
  EXPECT_EQ(received, (std::vector<Message>{{"hello", 1}}));
}

TEST_F(MiniWebSocketTest, FramesThatCameWithTheAnswerWaitInTheBufferAfterEitherOpening) {
  // Each round opens, dispatches without a Poll, sends and closes, on one client and one peer.
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "without blocking");
    withoutBlocking = !blocking;
    received.clear();
    ASSERT_EQ(Open(peer.Url(), RawTcpPeer::SwitchingProtocolsResponse() + RawTcpPeer::ServerFrame(1, "hello") +
                                   RawTcpPeer::ServerFrame(1, "again")),
              0);
    ws.Dispatch(CollectInto(&received));  // no read needed: the opening read them
    EXPECT_EQ(received, (std::vector<Message>{{"hello", 1}, {"again", 1}}));
    RawTcpPeer::Frame frame;
    // Shows that reading past the answer has not disturbed the connection for sending.
    ASSERT_TRUE(SendAndRead(websocket::kText, "after", &frame));
    EXPECT_EQ(frame.payload, "after");
    ws.Close();
  }
}

// Each length sits at an edge where the header changes form, and the peer's view of the frame is
// compared after unmasking.
TEST_F(MiniWebSocketTest, SentFrameUsesShortestLengthFormAndMasks) {
  struct Case {
    std::size_t length;
    std::size_t headerSize;
  };
  // A client's frame has 2 bytes plus a 4-byte key, so 6 up to a length of 125. From 126 the
  // length takes 2 more, giving 8, and from 65536 it takes 8 more, giving 14.
  const Case cases[] = {{0, 6}, {125, 6}, {126, 8}, {65535, 8}, {65536, 14}, {200000, 14}};
  ASSERT_EQ(Open(peer.Url()), 0);
  for (const Case& c : cases) {
    std::string payload(c.length, '\0');
    // The pattern repeats every 251 bytes, which is no multiple of the 4-byte key, so payload
    // bytes shifted or masked with the wrong key byte show up as a difference.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
    RawTcpPeer::Frame frame;
    ASSERT_TRUE(SendAndRead(2, payload, &frame)) << "length " << c.length;
    EXPECT_TRUE(frame.fin) << "length " << c.length;
    EXPECT_EQ(frame.opcode, 2) << "length " << c.length;
    EXPECT_TRUE(frame.masked) << "length " << c.length;
    EXPECT_EQ(frame.headerSize, c.headerSize) << "length " << c.length;
    // EXPECT_TRUE on the comparison keeps a failure from printing 200000 bytes.
    EXPECT_TRUE(frame.payload == payload) << "length " << c.length << ": payload differs after unmasking";
  }
  RawTcpPeer::Frame text;
  // No Poll or Flush follows, so SendText has to hand the bytes to the socket itself.
  ws.SendText("key pressed");
  ASSERT_TRUE(peer.ReadFrame(&text));
  EXPECT_EQ(text.opcode, 1);
  EXPECT_EQ(text.payload, "key pressed");
}

TEST_F(MiniWebSocketTest, FrameSplitAcrossReadsIsDeliveredOnce) {
  const std::string frame = RawTcpPeer::ServerFrame(1, std::string(300, 's'));  // 16-bit length form
  // The frame is 4 + 300 = 304 bytes. The cuts fall within the first two bytes, within the length,
  // right after the header and within the payload.
  const std::size_t cuts[] = {1, 3, 4, 150, frame.size()};
  ASSERT_EQ(Open(peer.Url()), 0);
  std::size_t written = 0;
  for (std::size_t cut : cuts) {
    ASSERT_TRUE(peer.Write(frame.substr(written, cut - written)));
    written = cut;
    // The last piece completes the frame, which Dispatch then takes out of the buffer, so waiting
    // for 304 buffered bytes here would run to the deadline.
    if (written == frame.size()) break;
    ASSERT_TRUE(PollUntilBuffered(written)) << "after " << written << " bytes";
    // The wait above has dispatched too, so an empty list means that the partial frame was really
    // looked at and held back.
    EXPECT_TRUE(received.empty()) << "after " << written << " bytes";
  }
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<Message>{{std::string(300, 's'), 1}}));
  EXPECT_EQ(ws.ReceiveBufferSizeForTest(), 0u);
}

TEST_F(MiniWebSocketTest, CoalescedFramesAreDeliveredInOrderInOneDispatch) {
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  // The middle frame is masked and has to arrive unmasked, and the last has no payload but must
  // still reach the callback.
  const std::string bytes = RawTcpPeer::ServerFrame(1, "first") + RawTcpPeer::ServerFrame(2, "second", true, key) +
                            RawTcpPeer::ServerFrame(1, "");
  ASSERT_EQ(Open(peer.Url()), 0);
  ASSERT_TRUE(peer.Write(bytes));
  // Dispatch empties the buffer in the same pass in which it delivers, so the second condition is
  // the one that normally ends this wait.
  ASSERT_TRUE(PollUntil([&] { return ws.ReceiveBufferSizeForTest() == bytes.size() || !received.empty(); }));
  EXPECT_EQ(received, (std::vector<Message>{{"first", 1}, {"second", 2}, {"", 1}}));
}

TEST_F(MiniWebSocketTest, FragmentsAreNotReassembled) {
  const std::string bytes = RawTcpPeer::ServerFrame(1, "one", false) + RawTcpPeer::ServerFrame(0, "two", false) +
                            RawTcpPeer::ServerFrame(0, "three", true);
  ASSERT_EQ(Open(peer.Url()), 0);
  ASSERT_TRUE(peer.Write(bytes));
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  // Frames without the final bit are taken from the buffer and not delivered. The last fragment
  // comes through alone and with opcode 0, which is what a callback has to expect for continuation
  // data.
  EXPECT_EQ(received, (std::vector<Message>{{"three", 0}}));
  EXPECT_EQ(ws.ReceiveBufferSizeForTest(), 0u);
}

// The pong has to carry the payload of the ping, masked as client frames must be, while the
// callback sees only the text and not the ping.
TEST_F(MiniWebSocketTest, PingIsAnsweredWithMaskedPong) {
  ASSERT_EQ(Open(peer.Url()), 0);
  // The text behind the ping shows when the ping has been dispatched.
  ASSERT_TRUE(peer.Write(RawTcpPeer::ServerFrame(9, "abc") + RawTcpPeer::ServerFrame(1, "marker")));
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  RawTcpPeer::Frame pong;
  ASSERT_TRUE(peer.ReadFrame(&pong));
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_TRUE(pong.fin);
  EXPECT_TRUE(pong.masked);
  EXPECT_NE(pong.maskingKey, (std::array<uint8_t, 4>{0, 0, 0, 0})) << "the key should actually mask";
  EXPECT_EQ(pong.payload, "abc");
  EXPECT_EQ(received, (std::vector<Message>{{"marker", 1}}));
  EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Open);
}

// The client answers with its own close frame, then closes the socket without waiting for anything
// more from the server.
TEST_F(MiniWebSocketTest, ServerCloseFrameIsAnsweredAndClosesTheSocket) {
  ASSERT_EQ(Open(peer.Url()), 0);
  ASSERT_TRUE(peer.Write(RawTcpPeer::ServerFrame(8, Bytes({0x03, 0xe8}))));  // status 1000
  ASSERT_TRUE(PollUntilClosed());
  std::string reply;
  ASSERT_TRUE(peer.ReadBytes(kCloseFrame.size(), &reply));
  EXPECT_EQ(reply, kCloseFrame);
  EXPECT_TRUE(peer.WaitForPeerClose());
  // Read after the socket has closed, so an extra byte sent behind the close frame would be found
  // here.
  EXPECT_TRUE(peer.Unread().empty());

  ws.SendText("too late");
  // A text sent on a closed client is dropped, not queued.
  EXPECT_EQ(ws.SendBufferSizeForTest(), 0u);
  EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
}

// The three frames go out in one write, so the ping and the text are probably in the buffer
// already when the close frame is handled. Closing stops the answers but not the delivery.
TEST_F(MiniWebSocketTest, FramesAfterCloseFrameAreStillHandled) {
  ASSERT_EQ(Open(peer.Url()), 0);
  const std::string bytes = RawTcpPeer::ServerFrame(8, "") + RawTcpPeer::ServerFrame(9, "unanswered") +
                            RawTcpPeer::ServerFrame(1, "after close");
  ASSERT_TRUE(peer.Write(bytes));
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<Message>{{"after close", 1}}));
  EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
  ASSERT_TRUE(peer.WaitForPeerClose());
  EXPECT_EQ(peer.Unread(), kCloseFrame) << "only the close frame, no pong";
}

TEST_F(MiniWebSocketTest, UnexpectedOpcodeClosesTheConnection) {
  // Two data opcodes and two control opcodes that the protocol leaves undefined.
  for (int opcode : {3, 7, 11, 15}) {
    ASSERT_EQ(Open(peer.Url()), 0) << "opcode " << opcode;
    // The text sent behind the bad frame may have been collected in the round before.
    received.clear();
    ASSERT_TRUE(peer.Write(RawTcpPeer::ServerFrame(opcode, "x") + RawTcpPeer::ServerFrame(1, "still read")));
    testing::internal::CaptureStderr();
    const bool closed = PollUntilClosed();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed) << "opcode " << opcode;
    EXPECT_EQ(diagnostics, "ERROR: Got unexpected WebSocket message.\n") << "opcode " << opcode;
    ASSERT_TRUE(peer.WaitForPeerClose()) << "opcode " << opcode;
    EXPECT_EQ(peer.Unread(), kCloseFrame) << "opcode " << opcode;
  }
}

TEST_F(MiniWebSocketTest, OversizedFrameIsAProtocolError) {
  // The header alone tells: no byte of such a payload is waited for.
  for (uint64_t length : {websocket::kMaxPayloadLength + 1, uint64_t{2147483648u}, uint64_t{1} << 63, UINT64_MAX}) {
    ASSERT_EQ(Open(peer.Url()), 0) << "length " << length;
    received.clear();
    const std::string bytes = RawTcpPeer::FrameHeaderOnly(2, length) + "some payload bytes";
    ASSERT_TRUE(peer.Write(bytes));
    testing::internal::CaptureStderr();
    const bool closed = PollUntilClosed();
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed) << "length " << length;
    EXPECT_EQ(diagnostics, "ERROR: WebSocket frame too large.\n") << "length " << length;
    EXPECT_EQ(ws.Failure(), (LinkFailure{LinkReason::kTooLarge, 0})) << "length " << length;
    EXPECT_TRUE(received.empty()) << "length " << length;
    // Nothing behind the bad header can be read as a frame, since its end is unknown, so the
    // buffer is thrown away whole.
    EXPECT_EQ(ws.ReceiveBufferSizeForTest(), 0u) << "length " << length;
    ASSERT_TRUE(peer.WaitForPeerClose()) << "length " << length;
    EXPECT_EQ(peer.Unread(), kCloseFrame) << "length " << length;
  }
}

TEST_F(MiniWebSocketTest, PeerCloseIsReportedAndReceivedFramesSurvive) {
  ASSERT_EQ(Open(peer.Url()), 0);
  ASSERT_TRUE(peer.Write(RawTcpPeer::ServerFrame(1, "last words")));
  peer.CloseConnection();
  testing::internal::CaptureStderr();
  bool closed = false;
  const Clock::time_point deadline = Clock::now() + kDeadline;
  // Polls without dispatching, unlike PollUntilClosed, so that the frame is still undelivered when
  // the connection is found closed. The Dispatch below then shows that closing does not empty the
  // receive buffer.
  while (!closed && Clock::now() < deadline) {
    ws.Poll(10);
    closed = ws.GetReadyState() == MiniWebSocket::Closed;
  }
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_EQ(diagnostics, "Connection closed!\n");
  ws.Dispatch(CollectInto(&received));
  EXPECT_EQ(received, (std::vector<Message>{{"last words", 1}}));
}

// Poll, Close and SendText are harmless no-ops before the first opening, with no output and
// nothing queued.
TEST_F(MiniWebSocketTest, NeverOpenedObjectIsClosedAndDoesNothing) {
  EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
  testing::internal::CaptureStderr();
  ws.Poll(10);
  ws.Close();
  ws.SendText("dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing happens once Closed";
  EXPECT_EQ(ws.SendBufferSizeForTest(), 0u);
}

// A send may come from a thread other than the one that polls. If the sender closed the handle,
// the system could give the same number to another socket while the poller still used it, so the
// handle stays until Close.
TEST_F(MiniWebSocketTest, FailedSendLeavesClosingTheHandleToThePoller) {
  ASSERT_EQ(Open(peer.Url()), 0);
  peer.CloseConnection();
  // The first sends may still be taken by the socket; once the peer's reset
  // is back, a send fails.
  testing::internal::CaptureStderr();
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (ws.GetReadyState() == MiniWebSocket::Open && Clock::now() < deadline) ws.SendText("into the void");
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
  EXPECT_EQ(diagnostics, "Connection error!\n");
  EXPECT_TRUE(ws.HoldsSocketForTest()) << "a sender only shuts the socket down";

  testing::internal::CaptureStderr();
  ws.Poll(10);
  EXPECT_TRUE(ws.HoldsSocketForTest()) << "Poll returns at once when Closed";
  // Close has work left although the state is already Closed, so it must not return early on the
  // state alone.
  ws.Close();
  EXPECT_FALSE(ws.HoldsSocketForTest()) << "Close on the polling thread closes the handle";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
}

// A first text given to the opening, such as a log-in, has to be the first frame the peer reads,
// ahead of a text sent as soon as the opening returns.
TEST_F(MiniWebSocketTest, TheFirstTextOfAnOpenGoesOutBeforeAnythingSentAfterIt) {
  auto opened = std::async(std::launch::async, [&] { return ws.OpenUrl(peer.Url(), "", "first"); });
  std::string request;
  ASSERT_TRUE(peer.Accept() && peer.ReadHandshakeRequest(&request));
  ASSERT_TRUE(peer.Write(RawTcpPeer::SwitchingProtocolsResponse()));
  ASSERT_EQ(opened.get(), 0);
  ws.SendText("second");
  RawTcpPeer::Frame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame));
  EXPECT_EQ(frame.payload, "first");
  ASSERT_TRUE(peer.ReadFrame(&frame));
  EXPECT_EQ(frame.payload, "second");
}

TEST_F(MiniWebSocketTest, ABacklogPastItsBoundFailsTheConnection) {
  ASSERT_EQ(Open(peer.Url()), 0);
  // The peer reads nothing: the socket fills, then the backlog grows.
  const std::vector<uint8_t> chunk(256 * 1024, 'x');
  testing::internal::CaptureStderr();
  const Clock::time_point deadline = Clock::now() + kDeadline;
  std::size_t largest = 0;
  while (ws.GetReadyState() == MiniWebSocket::Open && Clock::now() < deadline) {
    ws.SendFrame(2, chunk.data(), chunk.size());
    // Sampled after each send, including the one that fails, so it also shows that the refused
    // frame was not added to the queue.
    largest = std::max(largest, ws.SendBufferSizeForTest());
  }
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ws.GetReadyState(), MiniWebSocket::Closed);
  EXPECT_EQ(diagnostics, "ERROR: WebSocket peer stopped reading.\n");
  EXPECT_LE(largest, MiniWebSocket::kMaxPendingSendBytes);
  // The connection may fail only when the next frame would not fit. The queue must therefore have
  // come within one chunk and one header of the bound, or the limit has struck too early.
  EXPECT_GT(largest, MiniWebSocket::kMaxPendingSendBytes - chunk.size() - websocket::kMaxHeaderSize);
}

// Unread and unsent bytes belong to the connection on which they arose. Either kind, carried over,
// would put the new connection out of step from its first frame.
TEST_F(MiniWebSocketTest, ReconnectStartsWithBothBuffersEmpty) {
  ASSERT_EQ(Open(peer.Url()), 0);
  // Leave the start of a frame in the receive buffer...
  const std::string stale = RawTcpPeer::ServerFrame(1, "stale").substr(0, 3);
  ASSERT_TRUE(peer.Write(stale));
  // Three bytes of a seven-byte frame are never dispatched, so they stay in the buffer while the
  // rest of the test goes on.
  ASSERT_TRUE(PollUntilBuffered(stale.size()));
  // ...and bytes in the send queue, by sending to a peer that does not read.
  const std::vector<uint8_t> chunk(256 * 1024, 'x');
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (ws.SendBufferSizeForTest() == 0 && Clock::now() < deadline) ws.SendFrame(2, chunk.data(), chunk.size());
  // Without queued bytes the check after reconnecting would prove nothing.
  ASSERT_GT(ws.SendBufferSizeForTest(), 0u);
  // Closing with unread bytes resets the connection.
  testing::internal::CaptureStderr();
  peer.CloseConnection();
  const bool closed = PollUntilClosed();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  // Both buffers survive the closing, so it has to be the next opening that clears them.
  ASSERT_GT(ws.SendBufferSizeForTest(), 0u);
  ASSERT_EQ(ws.ReceiveBufferSizeForTest(), stale.size());

  // The answer brings a frame along, so the clearing must come before the handshake is read; done
  // afterwards, it would lose "fresh".
  ASSERT_EQ(Open(peer.Url(), RawTcpPeer::SwitchingProtocolsResponse() + RawTcpPeer::ServerFrame(1, "fresh")), 0);
  EXPECT_EQ(ws.SendBufferSizeForTest(), 0u);
  ws.SendText("first after reconnect");
  RawTcpPeer::Frame frame;
  ASSERT_TRUE(peer.ReadFrame(&frame));
  EXPECT_EQ(frame.payload, "first after reconnect");
  // Nothing of the old chunks may show up before or behind the new text.
  EXPECT_TRUE(peer.Unread().empty());
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  // The stale bytes announce a payload of five and hold one of it. If kept, they would take the
  // next four bytes, the new header and "fr", and deliver a garbled text.
  EXPECT_EQ(received, (std::vector<Message>{{"fresh", 1}}));
}

// ---------------------------------------------------------------------------
// Against the websocketpp stand-in controller.

class MiniWebSocketStandInTest : public ::testing::Test {
 protected:
  // Each test starts with an open connection to a complete server, which checks the client against
  // an independent implementation of the protocol.
  void SetUp() override {
    ASSERT_TRUE(server.Listening());
    ws.SetHandshakeTimeout(kDeadlineMs);
    ASSERT_EQ(ws.OpenUrl(server.Url(), "zentriq"), 0);
    // The opening can return before the server's own thread has noted the connection, so tests
    // that ask the server for its state need this wait.
    ASSERT_TRUE(server.WaitForConnection());
  }

  bool PollUntil(const std::function<bool()>& done) { return PollAndDispatchUntil(ws, &received, done); }

  tools::StandInServer server;
  MiniWebSocket ws;
  std::vector<Message> received;
};

TEST_F(MiniWebSocketStandInTest, ExchangesTextAndBinaryMessages) {
  EXPECT_EQ(server.LastOrigin(), "zentriq");
  // The URL has no path, and the server sees the "/" that the request line puts in its place.
  EXPECT_EQ(server.LastResource(), "/");
  ws.SendText("{\"ZentriqMsg\": \"hello\"}");
  ASSERT_TRUE(server.WaitForMessageCount(1));
  EXPECT_EQ(server.Messages()[0], "{\"ZentriqMsg\": \"hello\"}");

  const std::string big(200000, 'b');  // several receive steps
  ASSERT_TRUE(server.SendText("world"));
  ASSERT_TRUE(server.SendBinary(big));
  // Waits for two messages because the large one may arrive over several passes after the first
  // has been delivered.
  ASSERT_TRUE(PollUntil([&] { return received.size() >= 2; }));
  EXPECT_EQ(received, (std::vector<Message>{{"world", 1}, {big, 2}}));
}

TEST_F(MiniWebSocketStandInTest, ServerPingKeepsTheConnection) {
  ASSERT_TRUE(server.Ping("abc"));
  // The text behind the ping shows that the ping has been handled, as frames are dispatched in
  // order.
  ASSERT_TRUE(server.SendText("after ping"));
  ASSERT_TRUE(PollUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<Message>{{"after ping", 1}}));
  ws.SendText("still open");
  ASSERT_TRUE(server.WaitForMessageCount(1));
  EXPECT_TRUE(server.Connected());
}

TEST_F(MiniWebSocketStandInTest, ServerCloseEndsTheConnection) {
  ASSERT_TRUE(server.Close());
  ASSERT_TRUE(PollUntil([&] { return ws.GetReadyState() == MiniWebSocket::Closed; }));
  // The server has to see the end as well, which shows that the client closed its side and did not
  // just change its state.
  EXPECT_TRUE(server.WaitForDisconnection());
  ws.SendText("too late");
  EXPECT_EQ(ws.SendBufferSizeForTest(), 0u);
}

}  // namespace
}  // namespace zq
