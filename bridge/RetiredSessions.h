#pragma once
// RetiredSessions stops and destroys the sessions of controllers removed
// from the list, each on a thread of its own: its link worker may be
// waiting for the plugin's lock that the host event thread holds while it
// removes the controller. It owns those threads: the finished ones are joined
// at the next removal, the rest when the plugin stops.
//
// Threads: Add and JoinFinished run on the host event thread under the
// plugin's lock; TakeAll runs under it too, and the caller joins what it took
// without the lock (JoinAll). Each thread sets its own atomic flag when done.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zq {

class ControllerSession;

class RetiredSessions {
 public:
  struct Retiring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Stops and destroys the session on a thread of its own.
  void Add(std::unique_ptr<ControllerSession> session);
  void JoinFinished();
  std::vector<Retiring> TakeAll();
  static void JoinAll(std::vector<Retiring>& taken);

 private:
  std::vector<Retiring> retiring;
};

}  // namespace zq
