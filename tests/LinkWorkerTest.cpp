// One LinkWorker serving several controller links: each link's traffic stays
// its own, one that is stopped leaves the others running, and one whose
// controller never answers the handshake holds back no other.

#include "controller/LinkWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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

}  // namespace
}  // namespace zq
