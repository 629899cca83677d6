// The process's pool of worker threads, for work cut into independent
// calls (a selection's parts, a listing's parts, freeing rows): the calls
// run on the calling thread and on pool threads that live as long as the
// process, so that a request that spreads its work over many processors
// neither starts nor ends a thread (each start and end of a thread maps and
// unmaps its stack, which every processor then hears of).
//
// The calling thread takes calls of its own work like any pool thread and
// waits only once none is left to take, so a call that runs work of its own
// (nested) or a pool busy with other work never holds anything up: at
// worst the caller makes every call itself. A batch gets as many pool
// threads as it has calls beyond the caller's, but no more than the
// processors left beside the threads making calls already (callers and pool
// threads): under load the callers make their own calls. Threads are
// started when work finds none idle, up to Max_Threads, and never end.
//
// Any thread; the pool is a monitor.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tw::thread_pool {

// The processors the process may run on, at least one, read once: asking
// the system reads a file each time.
std::size_t Processors();

// The most threads the pool starts: twice the processors, at least eight.
std::size_t Max_Threads();

// Runs Work(0) .. Work(Count - 1), each once, at the same time on the
// calling thread and on pool threads (which call runs where is not fixed),
// and returns when every call has ended. Work must not throw.
void Run(std::size_t count, const std::function<void(std::size_t)>& work);

// Work(0) .. Work(Count - 1) started on pool threads, for a caller that does
// something else meanwhile: Wait makes the calls that no pool thread has
// taken yet and returns when every call has ended. A batch that is
// destroyed unwaited is waited for first. One thread uses a batch; Work
// must not throw.
class Started {
 public:
  Started() = default;
  Started(std::size_t count, std::function<void(std::size_t)> work);
  ~Started() { Wait(); }
  Started(Started&& other) noexcept = default;
  Started& operator=(Started&& other) noexcept;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Whether calls were started and not waited for.
  bool Running() const { return static_cast<bool>(batch_); }
  void Wait();

 private:
  std::shared_ptr<void> batch_;
};

}  // namespace tw::thread_pool
