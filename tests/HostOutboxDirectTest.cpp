// The outbox's one-hop path over real loopback connections: the thread that
// hands frames over sends them on the outbox's own handle of the host
// connection, what the socket cannot take queues for the event loop, and a
// connection that closes or is replaced never receives a stray frame.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamDeckSDK/HostOutbox.h"
#include "controller/MiniWebSocket.h"
#include "platform/Platform.h"

namespace zq {
namespace {

using asio::ip::tcp;

// The texts of the client frames in a byte stream. A malformed frame fails
// the test, and so does one cut short at the end, unless the connection was
// closed while a frame was on its way (then it is left out).
std::vector<std::string> TextsOf(const std::string& bytes, bool closedMidFrame = false) {
  std::vector<std::string> texts;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    websocket::FrameHeader header;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    const websocket::FrameStatus status = websocket::DecodeFrame(data, bytes.size() - offset, &header);
    if (status == websocket::FrameStatus::kIncomplete && closedMidFrame) break;
    if (status != websocket::FrameStatus::kComplete) {
      ADD_FAILURE() << "a frame cut short or malformed at byte " << offset;
      break;
    }
    std::string payload = bytes.substr(offset + header.headerSize, static_cast<std::size_t>(header.payloadLength));
    websocket::ApplyMask(reinterpret_cast<uint8_t*>(&payload[0]), payload.size(), header.maskingKey);
    texts.push_back(std::move(payload));
    offset += header.headerSize + static_cast<std::size_t>(header.payloadLength);
  }
  return texts;
}

// "n:<number>", padded to size bytes.
std::string Numbered(int n, std::size_t size = 0) {
  std::string text = "n:" + std::to_string(n);
  if (text.size() < size) text += std::string(size - text.size(), '.');
  return text;
}

int NumberOf(const std::string& text) { return text.rfind("n:", 0) == 0 ? std::stoi(text.substr(2)) : -1; }

// Each number of texts (from `from` on) is the one before plus one.
void ExpectConsecutive(const std::vector<std::string>& texts, std::size_t from, const char* what) {
  for (std::size_t i = from + 1; i < texts.size(); ++i) {
    ASSERT_EQ(NumberOf(texts[i]), NumberOf(texts[i - 1]) + 1) << what << ", text " << i;
  }
}

// A host connection on loopback: the client socket belongs to the event
// loop (as the host library's does), the server side is read by a thread of
// its own until the connection ends.
struct Connection {
  explicit Connection(asio::io_context& loop) : client(loop), server(loop) {
    tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  ~Connection() {
    if (reader.joinable()) reader.join();
  }
  void StartReading() {
    reader = std::thread([this] {
      readerGo.get_future().wait();
      char buffer[65536];
      asio::error_code ec;
      for (;;) {
        const std::size_t n = server.read_some(asio::buffer(buffer), ec);
        if (ec) return;
        received.append(buffer, n);
      }
    });
  }
  // The texts received; waits for the end of the connection.
  std::vector<std::string> Texts(bool closedMidFrame = false) {
    if (reader.joinable()) reader.join();
    return TextsOf(received, closedMidFrame);
  }

  tcp::socket client;
  tcp::socket server;
  std::promise<void> readerGo;
  std::thread reader;
  std::string received;  // reader thread until joined
};

// A worker that relays numbered reports, one batch each, until stopped.
class Flood {
 public:
  explicit Flood(HostOutbox& outbox)
      : worker([this, &outbox] {
          for (int i = 0; !stop; ++i) {
            HostOutbox::Batch batch(outbox);
            outbox.Post(Numbered(i, 200));
          }
        }) {}
  ~Flood() { Stop(); }
  void Stop() {
    stop = true;
    if (worker.joinable()) worker.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::thread worker;
};

class HostOutboxDirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopThread = std::thread([this] { loop.run(); });
  }
  void TearDown() override {
    outbox.Close();
    work.reset();
    loopThread.join();
  }

  std::unique_ptr<Connection> Connect(bool readAtOnce = true) {
    auto connection = std::make_unique<Connection>(loop);
    connection->StartReading();
    if (readAtOnce) connection->readerGo.set_value();
    return connection;
  }

  // Opens the outbox on the connection as the product does: the event
  // loop's writer on the client socket, and a duplicate of it for direct sends.
  void OpenOn(Connection& connection, const std::vector<std::string>& firstTexts = {}) {
    platform::SocketHandle copy =
        platform::DuplicateSocket(static_cast<platform::SocketHandle>(connection.client.native_handle()));
    ASSERT_NE(copy, platform::kInvalidSocket);
    ASSERT_TRUE(platform::SetNonBlocking(copy, true));
    outbox.Open(
        [this](std::function<void()> task) {
          ++handOvers;
          asio::post(loop, std::move(task));
        },
        [&connection](const std::string& bytes, std::function<void(bool)> done) {
          asio::async_write(connection.client, asio::buffer(bytes),
                            [done = std::move(done)](const asio::error_code& ec, std::size_t) { done(!ec); });
        },
        firstTexts, copy);
  }

  // Closes the client socket on the event loop (its owner), as the host
  // library does when the connection ends; without the shutdown, only the
  // handle goes and the connection lives on through the outbox's own.
  void CloseClient(Connection& connection, bool shutdown = true) {
    std::promise<void> closed;
    asio::post(loop, [&] {
      asio::error_code ignored;
      if (shutdown) connection.client.shutdown(tcp::socket::shutdown_both, ignored);
      connection.client.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }

  asio::io_context loop;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work =
      std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(loop.get_executor());
  std::thread loopThread;
  HostOutbox outbox;
  std::atomic<int> handOvers{0};
};

TEST_F(HostOutboxDirectTest, ABatchLeavesOnThePostingThreadWithoutTheEventLoop) {
  auto connection = Connect();
  OpenOn(*connection, {"registration"});
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      HostOutbox::Batch batch(outbox);
      outbox.Post(Numbered(2 * i));
      outbox.Post(Numbered(2 * i + 1));
    }
  });
  worker.join();
  outbox.Close();
  CloseClient(*connection);

  const std::vector<std::string> texts = connection->Texts();
  ASSERT_EQ(texts.size(), 201u);
  EXPECT_EQ(texts[0], "registration");
  EXPECT_EQ(texts[1], Numbered(0));
  ExpectConsecutive(texts, 1, "the worker's texts");
  EXPECT_EQ(handOvers.load(), 0) << "a batch went through the event loop";
}

TEST_F(HostOutboxDirectTest, AWorkerHoldingItsWritesSendsAPassOfReportsAtOnce) {
  auto connection = Connect();
  OpenOn(*connection);
  std::thread worker([&] {
    HostOutbox::HoldWrites();
    for (int i = 0; i < 3; ++i) {
      HostOutbox::Batch batch(outbox);
      outbox.Post(Numbered(i));
    }
    EXPECT_GT(outbox.QueuedBytesForTest(), 0u) << "a batch was written while the worker held its writes";
    outbox.LetWritesGo();
    EXPECT_EQ(outbox.QueuedBytesForTest(), 0u);
    // A pass bigger than the held limit is written as it goes.
    HostOutbox::HoldWrites();
    for (int i = 3; i < 103; ++i) {
      HostOutbox::Batch batch(outbox);
      outbox.Post(Numbered(i, 1024));
    }
    EXPECT_LT(outbox.QueuedBytesForTest(), HostOutbox::kHeldBytes);
    outbox.LetWritesGo();
  });
  worker.join();
  outbox.Close();
  CloseClient(*connection);

  const std::vector<std::string> texts = connection->Texts();
  ASSERT_EQ(texts.size(), 103u);
  EXPECT_EQ(NumberOf(texts[0]), 0);
  ExpectConsecutive(texts, 0, "the passes' texts");
  EXPECT_EQ(handOvers.load(), 0);
}

TEST_F(HostOutboxDirectTest, WhatTheSocketCannotTakeQueuesAndLeavesInOrder) {
  // The host reads nothing at first: the socket fills, the rest queues for
  // the event loop's writer, and direct sends wait behind it.
  auto connection = Connect(/*readAtOnce=*/false);
  OpenOn(*connection);
  constexpr int kTexts = 1000;
  for (int i = 0; i < kTexts; ++i) outbox.Post(Numbered(i, 16 * 1024));
  EXPECT_GT(handOvers.load(), 0) << "the socket took 16 MiB without blocking";
  connection->readerGo.set_value();
  // Once the queue is drained, direct sends resume.
  while (outbox.QueuedBytesForTest() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int handOversWhenDrained = handOvers.load();
  outbox.Post(Numbered(kTexts));
  EXPECT_EQ(handOvers.load(), handOversWhenDrained);
  outbox.Close();
  CloseClient(*connection);

  const std::vector<std::string> texts = connection->Texts();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kTexts + 1));
  EXPECT_EQ(NumberOf(texts[0]), 0);
  ExpectConsecutive(texts, 0, "texts across the queue");
}

TEST_F(HostOutboxDirectTest, AConnectionClosedDuringAFloodGetsWholeFramesInOrder) {
  auto connection = Connect();
  OpenOn(*connection);
  Flood flood(outbox);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  outbox.Close();
  CloseClient(*connection);
  flood.Stop();

  const std::vector<std::string> texts = connection->Texts(/*closedMidFrame=*/true);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(NumberOf(texts[0]), 0);
  ExpectConsecutive(texts, 0, "texts before the close");
}

TEST_F(HostOutboxDirectTest, AReplacedConnectionNeverReceivesAFrameOfTheNextOne) {
  auto first = Connect();
  auto second = Connect();
  OpenOn(*first);
  Flood flood(outbox);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The host library closes the first connection's socket while the worker
  // writes, and a new connection opens the outbox again.
  CloseClient(*first);
  OpenOn(*second, {"registration"});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flood.Stop();
  outbox.Close();
  CloseClient(*second);

  const std::vector<std::string> before = first->Texts(/*closedMidFrame=*/true);
  const std::vector<std::string> after = second->Texts();
  ASSERT_FALSE(before.empty());
  ASSERT_GE(after.size(), 2u) << "nothing reached the second connection";
  ExpectConsecutive(before, 0, "the first connection");
  EXPECT_EQ(after[0], "registration");
  ExpectConsecutive(after, 1, "the second connection");
  EXPECT_LT(NumberOf(before.back()), NumberOf(after[1])) << "a text reached both connections";
}

TEST_F(HostOutboxDirectTest, AHandleClosedAndReusedByAnotherConnectionGetsNoStrayWrite) {
  auto connection = Connect();
  OpenOn(*connection, {"registration"});
  // The host library closes its socket; the system gives its number to the
  // next socket made, here another connection.
  CloseClient(*connection, /*shutdown=*/false);
  auto next = Connect();
  outbox.Post("after the owner closed");
  outbox.Close();  // the last handle of the first connection: it ends
  CloseClient(*next);

  // The outbox's own handle still reached the first connection only.
  EXPECT_EQ(connection->Texts(), (std::vector<std::string>{"registration", "after the owner closed"}));
  EXPECT_TRUE(next->Texts().empty());
}

}  // namespace
}  // namespace zq
