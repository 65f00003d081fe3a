/*
 * Hands a removed session to a thread that stops and destroys it, and uses a shared flag to tell
 * which threads can be joined without a long wait.
 */
#include "bridge/RetiredSessions.h"

#include "bridge/ControllerSession.h"

namespace zq {

void RetiredSessions::Add(std::unique_ptr<ControllerSession> session) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([session = std::move(session), done]() mutable {
    session->Stop();
    session.reset();
    // Set last, after the destruction, so a join that follows it waits only for the thread to
    // return.
    done->store(true);
  });
  retiring.push_back({std::move(thread), done});
}

void RetiredSessions::JoinFinished() {
  for (auto it = retiring.begin(); it != retiring.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = retiring.erase(it);
  }
}

std::vector<RetiredSessions::Retiring> RetiredSessions::TakeAll() {
  std::vector<Retiring> taken;
  // Leaves the member empty, so no thread can be joined twice.
  taken.swap(retiring);
  return taken;
}

void RetiredSessions::JoinAll(std::vector<Retiring>& taken) {
  for (Retiring& entry : taken) entry.thread.join();
}

}  // namespace zq
