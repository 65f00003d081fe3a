#pragma once
// LinkWorker is the one thread that runs controller links: it waits on every
// link's socket and on one wake-up handle at once (poll, WSAPoll), and gives
// each link a pass before and after every wait (ControllerLink::Prepare and
// AfterWait): its requests, its connection attempts, reading, dispatching and
// its checks. However many controllers there are, they cost this one thread;
// a connection attempt is one more socket in the wait (a short-lived thread
// only while a host name is looked up). A pass serves the links with new
// bytes before those with frames left from their last turn, and hands what
// the first decided to the host before the turns begin: one controller's
// flood never queues another's report behind its backlog.
//
// Threads: Add, Remove and Wake may be called from any thread; Remove not
// from the worker itself (a link's callbacks never remove links). Remove
// returns once the worker no longer touches the link. The links' callbacks
// run on the worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Platform.h"

namespace zq {

class ControllerLink;

class LinkWorker {
 public:
  // Run on the worker around the links' passes after each wait, so that
  // the callbacks of one pass (every report of one read, say) run between
  // begin and end; either may be empty. They run only for a pass that
  // serves a link: once Remove has returned for every link, never again.
  struct PassHooks {
    std::function<void()> begin;
    std::function<void()> end;
  };

  // Throws std::system_error when no thread can be made.
  explicit LinkWorker(PassHooks hooks = {});
  ~LinkWorker();  // detaches every link left and joins the thread
  LinkWorker(const LinkWorker&) = delete;
  LinkWorker& operator=(const LinkWorker&) = delete;

  // Starts serving the link.
  void Add(ControllerLink* link) EXCLUDES(mutex);
  // Stops serving the link: its attempt is joined and its socket closed on
  // the worker, then this returns. Nothing happens for a link not served.
  void Remove(ControllerLink* link) EXCLUDES(mutex);
  // Ends the current wait: every link gets a pass.
  void Wake();

 private:
  void Run() EXCLUDES(mutex);
  // The passes after a wait of the owners whose frames-left flag is
  // withFramesLeft, between one begin and end of the hooks (none when no
  // owner is of the group).
  void ServeGroup(const std::vector<ControllerLink*>& owners, const std::vector<platform::WaitItem>& items,
                  const std::vector<char>& framesLeft, bool withFramesLeft, bool takeTurns,
                  std::chrono::steady_clock::time_point now);
  // Detaches the links asked to go; true when the worker should end.
  bool TakeChanges(std::vector<ControllerLink*>* serving) EXCLUDES(mutex);

  Mutex mutex;
  CondVar detached;
  std::vector<ControllerLink*> links GUARDED_BY(mutex);
  std::vector<ControllerLink*> leaving GUARDED_BY(mutex);
  // How many removals the worker has carried out; Remove waits for its own.
  uint64_t removalsAsked GUARDED_BY(mutex) = 0;
  uint64_t removalsDone GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
  // Bumped whenever links changes; the worker copies links only then.
  uint64_t generation GUARDED_BY(mutex) = 0;
  uint64_t servedGeneration GUARDED_BY(mutex) = ~uint64_t{0};
  const PassHooks hooks;  // set before the thread starts, then read by it alone
  platform::Waker waker;
  std::thread thread;  // made by the constructor, joined by the destructor
};

}  // namespace zq
