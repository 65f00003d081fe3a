#include "StreamDeckSDK/HostOutbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ManagerHarness.h"
#include "bridge/ZentriqActions.h"
#include "controller/MiniWebSocket.h"

namespace zq {
namespace {

// Decodes the masked frames of one write; each must be complete and final.
std::vector<std::pair<int, std::string>> DecodeFrames(const std::string& bytes) {
  std::vector<std::pair<int, std::string>> frames;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    websocket::FrameHeader header;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    EXPECT_EQ(websocket::DecodeFrame(data, bytes.size() - offset, &header), websocket::FrameStatus::kComplete);
    EXPECT_TRUE(header.fin);
    EXPECT_TRUE(header.masked);  // a client masks every frame
    std::string payload = bytes.substr(offset + header.headerSize, static_cast<std::size_t>(header.payloadLength));
    websocket::ApplyMask(reinterpret_cast<uint8_t*>(&payload[0]), payload.size(), header.maskingKey);
    frames.emplace_back(header.opcode, payload);
    offset += header.headerSize + static_cast<std::size_t>(header.payloadLength);
  }
  return frames;
}

// An event loop run by hand: tasks wait until the test runs them, and each
// write stays in flight until the test completes it.
class HostOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outbox.Open([this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                [this](const std::string& bytes, std::function<void(bool)> done) {
                  writes.push_back(DecodeFrames(bytes));
                  completions.push_back(std::move(done));
                });
  }

  void RunTasks() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  void CompleteWrite(bool ok = true) {
    ASSERT_FALSE(completions.empty());
    auto done = std::move(completions.front());
    completions.pop_front();
    done(ok);
  }
  static std::vector<std::pair<int, std::string>> Texts(std::initializer_list<const char*> texts) {
    std::vector<std::pair<int, std::string>> frames;
    for (const char* t : texts) frames.emplace_back(websocket::kText, t);
    return frames;
  }

  HostOutbox outbox;
  std::deque<std::function<void()>> tasks;
  std::vector<std::vector<std::pair<int, std::string>>> writes;
  std::deque<std::function<void(bool)>> completions;
};

TEST_F(HostOutboxTest, ABatchIsHandedOverOnceAndWrittenWithOneWrite) {
  {
    HostOutbox::Batch batch(outbox);
    {
      HostOutbox::Batch inner(outbox);  // only the outermost scope hands over
      outbox.Post("one");
    }
    EXPECT_TRUE(tasks.empty());
    outbox.Post("two");
    outbox.Post(std::string(300, 'x'));  // a 16-bit length
  }
  EXPECT_EQ(tasks.size(), 1u);
  RunTasks();
  ASSERT_EQ(writes.size(), 1u);
  std::vector<std::pair<int, std::string>> expected = Texts({"one", "two"});
  expected.emplace_back(websocket::kText, std::string(300, 'x'));
  EXPECT_EQ(writes[0], expected);
}

TEST_F(HostOutboxTest, TextsPostedDuringAWriteGoOutTogetherWhenItEnds) {
  outbox.Post("first");
  RunTasks();
  ASSERT_EQ(writes.size(), 1u);
  outbox.Post("second");
  outbox.Post("third");
  outbox.PostPong("hi");
  EXPECT_TRUE(tasks.empty()) << "a write in flight takes what is pending when it ends";
  CompleteWrite();
  ASSERT_EQ(writes.size(), 2u);
  std::vector<std::pair<int, std::string>> expected = Texts({"second", "third"});
  expected.emplace_back(websocket::kPong, "hi");
  EXPECT_EQ(writes[1], expected);
  CompleteWrite();
  EXPECT_EQ(outbox.QueuedBytesForTest(), 0u);
}

TEST_F(HostOutboxTest, NothingIsWrittenBeforeOpenAfterCloseOrAfterAFailedWrite) {
  HostOutbox unopened;
  unopened.Post("dropped");
  EXPECT_EQ(unopened.QueuedBytesForTest(), 0u);

  outbox.Post("a");
  RunTasks();
  CompleteWrite(/*ok=*/false);
  outbox.Post("after failure");
  RunTasks();
  EXPECT_EQ(writes.size(), 1u);

  outbox.Close();
  outbox.Post("after close");
  EXPECT_EQ(outbox.QueuedBytesForTest(), 0u);
}

TEST_F(HostOutboxTest, WaitForRoomHoldsAProducerUntilTheQueueIsWritten) {
  outbox.Post(std::string(HostOutbox::kRoomBytes + 1, 'z'));
  RunTasks();  // in flight now
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    outbox.WaitForRoom();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "the queue is over its room";
  CompleteWrite();
  producer.join();
  EXPECT_TRUE(returned.load());

  outbox.Post(std::string(HostOutbox::kRoomBytes + 1, 'z'));
  outbox.ReleaseWaiters();
  outbox.WaitForRoom();  // returns at once once waiters are released
}

// Two threads decide under one lock. Whatever the first decided must reach
// the host before what the second decided after it: the first hands its
// batch over before it lets go of the lock. The seam holds the first thread
// at its hand-over while a second thread tries to decide.
TEST_F(HostOutboxTest, LockedBatchesLeaveInTheOrderOfTheirLock) {
  Mutex decisions;
  std::atomic<int> handOvers{0};
  std::atomic<bool> overtook{false};
  const std::function<void()> seam = [&] {
    if (handOvers++ != 0) return;
    std::thread second([&]() NO_THREAD_SAFETY_ANALYSIS {
      if (!decisions.TryLock()) return;  // still held by the first: nothing can overtake
      {
        HostOutbox::Batch batch(outbox);
        outbox.Post("second");
      }
      decisions.Unlock();
      overtook = true;
    });
    second.join();
  };
  outbox.SetHandOverSeamForTest(&seam);
  std::thread first([&] {
    HostOutbox::LockedBatch decision(outbox, &decisions);
    outbox.Post("first");
  });
  first.join();
  if (!overtook) {
    HostOutbox::LockedBatch decision(outbox, &decisions);
    outbox.Post("second");
  }
  outbox.SetHandOverSeamForTest(nullptr);
  RunTasks();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], Texts({"first", "second"}));
}

// An outbox opened by hand, after the test has prepared what races the open.
class HostOutboxOpeningTest : public HostOutboxTest {
 protected:
  void SetUp() override {}
  void OpenWith(const std::vector<std::string>& firstTexts) {
    outbox.Open([this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                [this](const std::string& bytes, std::function<void(bool)> done) {
                  writes.push_back(DecodeFrames(bytes));
                  completions.push_back(std::move(done));
                },
                firstTexts);
  }
};

TEST_F(HostOutboxOpeningTest, TheFirstTextsComeBeforeABatchFilledBeforeTheOpen) {
  // A worker fills a batch while the connection is still opening and closes
  // it once the outbox is open.
  std::promise<void> filled;
  std::promise<void> opened;
  std::thread worker([&] {
    HostOutbox::Batch batch(outbox);
    outbox.Post("a log line of the worker");
    filled.set_value();
    opened.get_future().wait();
  });
  filled.get_future().wait();
  OpenWith({"registration", "second of the first"});
  opened.set_value();
  worker.join();
  outbox.Post("later");
  RunTasks();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], Texts({"registration", "second of the first", "a log line of the worker", "later"}));
}

// One controller report that sets 100 keys reaches a reading host as one
// burst: no write of its own per message and no small-segment stall
// (Nagle's algorithm meeting a delayed acknowledgement holds the rest for
// 40 ms or more). Several bursts are sent so that one slow moment of a
// loaded machine cannot decide the result.
TEST(HostBurst, OneReportSettingAHundredKeysArrivesWithoutAStall) {
  testing::ManagerHarness h(/*withController=*/false);
  ASSERT_TRUE(h.registered);
  for (int i = 0; i < 100; ++i) {
    h.host.SendText(testing::Event("willAppear", actions::kGlobalPlay, "play-" + std::to_string(i)));
  }
  h.Barrier(0);

  std::vector<double> spansMs;
  for (int burst = 0; burst < 5; ++burst) {
    const std::size_t from = h.host.MessageCount();
    const std::string report =
        R"({"ZentriqMsg":"ZentriqMsg_GetGlobalState","data":{"state":)" + std::to_string(burst % 3) + "}}";
    h.Session().OnControllerMessage(reinterpret_cast<const uint8_t*>(report.data()),
                                   static_cast<int32_t>(report.size()), 1);
    ASSERT_TRUE(h.host.WaitForMessageCount(from + 100));
    const auto times = h.host.MessageTimes();
    spansMs.push_back(std::chrono::duration<double, std::milli>(times[from + 99] - times[from]).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past any delayed acknowledgement
  }
  std::sort(spansMs.begin(), spansMs.end());
  EXPECT_LT(spansMs[spansMs.size() / 2], 40.0) << "the median burst took " << spansMs[spansMs.size() / 2] << " ms";
}

}  // namespace
}  // namespace zq
