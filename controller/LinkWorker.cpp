#include "controller/LinkWorker.h"

#include <utility>

#include <algorithm>
#include <chrono>

#include "controller/ControllerLink.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait never ends just before its deadline and spins.
int MillisUntil(Clock::time_point now, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

}  // namespace

LinkWorker::LinkWorker(PassHooks hooks) : hooks(std::move(hooks)) {
  // Without a waker the worker still works: its waits then end only by time.
  platform::CreateWaker(&waker);
  thread = std::thread([this] { Run(); });
}

LinkWorker::~LinkWorker() {
  {
    MutexLock lock(&mutex);
    stopping = true;
  }
  Wake();
  if (thread.joinable()) thread.join();
  platform::CloseWaker(&waker);
}

void LinkWorker::Add(ControllerLink* link) {
  {
    MutexLock lock(&mutex);
    links.push_back(link);
    ++generation;
  }
  Wake();
}

void LinkWorker::Remove(ControllerLink* link) {
  MutexLock lock(&mutex);
  if (std::find(links.begin(), links.end(), link) == links.end()) return;
  links.erase(std::remove(links.begin(), links.end(), link), links.end());
  ++generation;
  leaving.push_back(link);
  const uint64_t mine = ++removalsAsked;
  platform::SignalWaker(waker);
  while (removalsDone < mine) detached.Wait(&mutex);
}

void LinkWorker::Wake() { platform::SignalWaker(waker); }

bool LinkWorker::TakeChanges(std::vector<ControllerLink*>* serving) {
  std::vector<ControllerLink*> gone;
  bool stop = false;
  uint64_t carriedOut = 0;
  {
    MutexLock lock(&mutex);
    // The usual pass: nothing to detach, and the links served are copied
    // only when they changed.
    if (leaving.empty() && !stopping) {
      if (servedGeneration != generation) {
        *serving = links;
        servedGeneration = generation;
      }
      return false;
    }
    // The removals asked for until now are the ones taken here: one asked
    // for after this waits for the next pass.
    carriedOut = removalsAsked;
    gone.swap(leaving);
    *serving = links;
    servedGeneration = generation;
    stop = stopping;
    if (stop) {
      // Links still served when the worker ends are detached with it.
      gone.insert(gone.end(), links.begin(), links.end());
      links.clear();
      serving->clear();
    }
  }
  // Outside the lock: detaching joins an attempt and closes a socket.
  for (ControllerLink* link : gone) link->Detach();
  {
    MutexLock lock(&mutex);
    removalsDone = carriedOut;
  }
  detached.NotifyAll();
  return stop;
}

void LinkWorker::Run() {
  std::vector<ControllerLink*> serving;
  std::vector<platform::WaitItem> items;
  std::vector<ControllerLink*> owners;
  std::vector<char> framesLeft;  // per owner: frames left from its last turn
  while (!TakeChanges(&serving)) {
    Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    items.clear();
    owners.clear();
    framesLeft.clear();
    for (ControllerLink* link : serving) {
      const ControllerLink::PassWait wait = link->Prepare(now);
      deadline = std::min(deadline, wait.deadline);
      if (!wait.serve) continue;
      platform::WaitItem item;
      item.socket = wait.socket;
      item.event = wait.event;
      item.interest = wait.forWrite ? platform::Interest::kReadOrWrite : platform::Interest::kRead;
      items.push_back(item);
      owners.push_back(link);
      framesLeft.push_back(wait.framesLeft ? 1 : 0);
    }
    const platform::WaitResult result = platform::WaitMany(items.data(), items.size(), waker, MillisUntil(Clock::now(), deadline));
    // Drained before the next passes read the requests: a request made
    // after this signals again.
    if (result == platform::WaitResult::kWoken) platform::DrainWaker(waker);
    now = Clock::now();
    const bool takeTurns = serving.size() > 1;
    if (owners.empty()) continue;
    // Links with new bytes first, and what they decided goes to the host at
    // once: then the turns of links that still have frames left (a flood),
    // so that a flood holds back another link's report by one turn at most,
    // and its backlog comes after that report.
    ServeGroup(owners, items, framesLeft, /*withFramesLeft=*/false, takeTurns, now);
    ServeGroup(owners, items, framesLeft, /*withFramesLeft=*/true, takeTurns, now);
  }
}

void LinkWorker::ServeGroup(const std::vector<ControllerLink*>& owners, const std::vector<platform::WaitItem>& items,
                            const std::vector<char>& framesLeft, bool withFramesLeft, bool takeTurns,
                            std::chrono::steady_clock::time_point now) {
  bool begun = false;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if ((framesLeft[i] != 0) != withFramesLeft) continue;
    if (!begun && hooks.begin) hooks.begin();
    begun = true;
    owners[i]->AfterWait(items[i].ready, takeTurns, now);
  }
  if (begun && hooks.end) hooks.end();
}

}  // namespace zq
