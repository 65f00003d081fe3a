// One LinkWorker serving several controller links: each link's traffic stays
// its own, one that is stopped leaves the others running, one whose
// controller never answers the handshake holds back no other, and a frame of
// any size is read to its end however its bytes arrive.

#include "controller/LinkWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/ControllerLink.h"
#include "tools/RawTcpPeer.h"
#include "tools/StandInServer.h"

namespace zq {
namespace {

// The texts one link's callback received.
struct Inbox {
  void Add(const uint8_t* payload, int32_t length) {
    std::lock_guard<std::mutex> lock(mu);
    texts.emplace_back(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length));
    changed.notify_all();
  }
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& t : texts) {
        if (t == text) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu);
    return texts;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> texts;
};

void StartOn(LinkWorker& worker, ControllerLink& link, const std::string& url, Inbox& inbox) {
  link.SetUrl(url);
  link.SetRetryTiming({2, 10});
  link.Start([&inbox](const uint8_t* payload, int32_t length, int32_t) { inbox.Add(payload, length); }, &worker);
}

TEST(LinkWorker, EachLinkOfOneWorkerKeepsItsOwnTrafficAndOneStoppedLeavesTheOthers) {
  constexpr int kLinks = 4;
  std::vector<std::unique_ptr<tools::StandInServer>> controllers;
  std::vector<std::unique_ptr<Inbox>> inboxes;
  for (int i = 0; i < kLinks; ++i) {
    controllers.push_back(std::make_unique<tools::StandInServer>());
    inboxes.push_back(std::make_unique<Inbox>());
  }
  LinkWorker worker;
  std::vector<std::unique_ptr<ControllerLink>> links;
  for (int i = 0; i < kLinks; ++i) {
    links.push_back(std::make_unique<ControllerLink>());
    StartOn(worker, *links[i], controllers[i]->Url(), *inboxes[i]);
  }
  for (int i = 0; i < kLinks; ++i) {
    ASSERT_TRUE(controllers[i]->WaitForMessageCount(1)) << "link " << i << " did not authenticate";
    ASSERT_TRUE(controllers[i]->SendText("report-" + std::to_string(i)));
  }
  for (int i = 0; i < kLinks; ++i) {
    EXPECT_TRUE(inboxes[i]->WaitFor("report-" + std::to_string(i)));
    EXPECT_EQ(inboxes[i]->Texts().size(), 1u) << "link " << i;
    EXPECT_TRUE(links[i]->Send(("command-" + std::to_string(i)).c_str()));
    EXPECT_GE(controllers[i]->WaitForMessage([i](const std::string& t) { return t == "command-" + std::to_string(i); }),
              0);
  }

  links[1]->Stop();
  EXPECT_TRUE(controllers[1]->WaitForDisconnection());
  EXPECT_FALSE(links[1]->Send("after stop"));
  ASSERT_TRUE(controllers[2]->SendText("still-2"));
  EXPECT_TRUE(inboxes[2]->WaitFor("still-2"));
}

TEST(LinkWorker, AControllerThatHangsInItsHandshakeHoldsBackNoOtherLink) {
  tools::RawTcpPeer silent;  // accepts and never answers
  tools::StandInServer controller;
  Inbox hangingInbox, inbox;
  LinkWorker worker;
  ControllerLink hanging, answering;
  hanging.SetHandshakeTimeout(60000);
  StartOn(worker, hanging, silent.Url(), hangingInbox);
  ASSERT_TRUE(silent.Accept());
  StartOn(worker, answering, controller.Url(), inbox);
  ASSERT_TRUE(controller.WaitForMessageCount(1));
  ASSERT_TRUE(controller.SendText("report"));
  EXPECT_TRUE(inbox.WaitFor("report"));
  hanging.Stop();  // ends the attempt in its handshake
}

// A controller played byte by byte: it answers the opening, takes the
// link's log-in, and then writes whatever the test gives it.
bool OpenScripted(tools::RawTcpPeer& peer) {
  std::string request;
  tools::RawTcpPeer::Frame login;
  return peer.Accept() && peer.ReadHandshakeRequest(&request) &&
         peer.Write(tools::RawTcpPeer::SwitchingProtocolsResponse()) && peer.ReadFrame(&login);
}

// Writes bytes in pieces of `piece` bytes (0: all at once), pausing between them.
bool WriteInPieces(tools::RawTcpPeer& peer, const std::string& bytes, std::size_t piece,
                   std::chrono::milliseconds pause) {
  if (piece == 0) return peer.Write(bytes);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!peer.Write(bytes.substr(at, piece))) return false;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return true;
}

// A report as large as a venue's media library: JSON text of exactly size bytes.
std::string LargeReport(std::size_t size) {
  std::string text = R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","pad":")";
  const std::string end = "\"}";
  text.append(size - text.size() - end.size(), 'x');
  return text + end;
}

// A frame of any size up to the client's limit is read to its end and
// dispatched, then the report after it, in order; meanwhile another link on
// the same worker is served; and once everything is read the worker sleeps.
// The fault this catches: a frame longer than a pass reads (about 500 KB)
// left the worker waking at once on a ready socket without reading it.
TEST(LinkWorker, AFrameOfAnySizeIsReadToItsEndHoweverItArrives) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;  // 0: in one write
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {
      {"100 KB at once", 100 * 1000, 0, 0ms},
      {"100 KB in 1-byte pieces", 100 * 1000, 1, 0ms},
      {"600 KB at once", 600 * 1000, 0, 0ms},
      {"600 KB in 64 KB pieces with pauses", 600 * 1000, 64 * 1024, 20ms},
      {"4 MB at once", 4 * 1000 * 1000, 0, 0ms},
      {"4 MB in 64 KB pieces with pauses", 4 * 1000 * 1000, 64 * 1024, 5ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::RawTcpPeer scripted;
    tools::StandInServer other;
    Inbox inbox, otherInbox;
    std::atomic<int> passes{0};
    LinkWorker worker(LinkWorker::PassHooks{[&passes] { ++passes; }, nullptr});
    ControllerLink link, otherLink;
    StartOn(worker, link, scripted.Url(), inbox);
    ASSERT_TRUE(OpenScripted(scripted));
    StartOn(worker, otherLink, other.Url(), otherInbox);
    ASSERT_TRUE(other.WaitForMessageCount(1));

    const std::string report = LargeReport(c.size);
    const std::string frame = tools::RawTcpPeer::ServerFrame(1, report);
    const std::size_t half = frame.size() / 2;
    ASSERT_TRUE(WriteInPieces(scripted, frame.substr(0, half), c.piece, c.pause));
    // Half a frame in: the other controller's report still gets through.
    ASSERT_TRUE(other.SendText("other report"));
    EXPECT_TRUE(otherInbox.WaitFor("other report"));
    ASSERT_TRUE(WriteInPieces(scripted, frame.substr(half), c.piece, c.pause));
    ASSERT_TRUE(scripted.Write(tools::RawTcpPeer::ServerFrame(1, "small report")));
    ASSERT_TRUE(inbox.WaitFor("small report"));
    const std::vector<std::string> texts = inbox.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), report.size());
    EXPECT_TRUE(texts[0] == report);
    EXPECT_EQ(texts[1], "small report");

    // Everything is read: the worker waits, it does not spin. Half a second
    // of idle links costs a handful of passes at most (a spinning worker
    // makes thousands); a slow machine only makes fewer.
    const int before = passes.load();
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(passes.load() - before, 20);
    link.Stop();
    otherLink.Stop();
  }
}

}  // namespace
}  // namespace zq
