// One background thread of the search cache with a rendezvous stop: the
// thread's body waits between its cycles with Wait_For_Stop, and Stop returns
// once the thread has taken the stop request there (not when the thread has
// ended; the body may still do its closing work). Built on std::jthread, its
// stop token and a condition variable. Start, Stop and Join are called by the
// owner's thread; Wait_For_Stop only by the body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tw::search_cache {

class Cache_Task {
 public:
  Cache_Task() = default;
  Cache_Task(const Cache_Task&) = delete;
  Cache_Task& operator=(const Cache_Task&) = delete;
  // Stops and joins the thread when it runs.
  ~Cache_Task();

  // Runs Body on a new thread. A task runs one thread in its life; a second
  // Start does nothing.
  void Start(std::function<void(Cache_Task&)> body);
  // Asks the body to stop and waits until it has taken the request or ended.
  // Nothing when the thread was never started or has been stopped.
  void Stop();
  // Stop in two halves, so that several tasks are asked at once and then
  // waited for: the request, which does not wait, and the wait.
  void Ask_To_Stop();
  void Wait_Until_Stopped();
  // Stop, but only when the body waits between its cycles (in
  // Wait_For_Stop) now: true once it has taken the request; false, with
  // nothing asked, when it is in a cycle, has not reached its first wait or
  // was stopped before.
  bool Stop_If_Waiting();
  // Waits for the thread's end (nothing when it never started).
  void Join();
  bool Started() const { return thread_.joinable(); }

  // For the body: waits up to Period. True when a stop was requested (the
  // request is then taken and Stop's caller released), false after Period.
  bool Wait_For_Stop(std::chrono::milliseconds period);

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable taken_;
  bool stop_taken_ = false;
  bool started_ = false;
  bool waiting_ = false;  // the body is inside Wait_For_Stop
  std::stop_token token_;
  std::jthread thread_;
};

}  // namespace tw::search_cache
