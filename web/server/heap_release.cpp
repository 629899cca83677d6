#include "web/server/heap_release.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tw::heap_release {

namespace {

// About one heap for each thread of a listing on a machine of this size: the
// listing threads and the workers rarely wait on one another, and each heap
// keeps at most the spare room at its top (M_TOP_PAD, set for every program
// at start-up) for good, the rest going back after each large request.
constexpr int k_heaps = 16;

struct Releaser {
  std::mutex mutex;
  std::condition_variable_any wake;
  bool pending = false;
  std::size_t releases = 0;
  std::jthread thread;
};

Releaser& releaser() {
  static Releaser r;
  return r;
}

void run(std::stop_token stop) {
  Releaser& r = releaser();
  std::unique_lock lock(r.mutex);
  for (;;) {
    if (!r.wake.wait(lock, stop, [&] { return r.pending; })) return;
    r.pending = false;
    lock.unlock();
    ::malloc_trim(0);
    lock.lock();
    ++r.releases;
    // Requests that end during the pause are released together after it.
    r.wake.wait_for(lock, stop, Pause, [] { return false; });
    if (stop.stop_requested()) return;
  }
}

}  // namespace

void Set_Up_Server_Heap() { ::mallopt(M_ARENA_MAX, k_heaps); }

void Start_Releasing() {
  Releaser& r = releaser();
  const std::lock_guard lock(r.mutex);
  if (r.thread.joinable()) return;
  r.pending = false;
  r.releases = 0;
  r.thread = std::jthread(run);
}

void Stop_Releasing() {
  Releaser& r = releaser();
  std::jthread thread;
  {
    const std::lock_guard lock(r.mutex);
    thread = std::move(r.thread);
  }
  // The thread is stopped and joined here, outside the lock it takes.
}

void Freed_Much() noexcept {
  Releaser& r = releaser();
  {
    const std::lock_guard lock(r.mutex);
    if (!r.thread.joinable()) return;
    r.pending = true;
  }
  r.wake.notify_one();
}

std::size_t Releases() {
  Releaser& r = releaser();
  const std::lock_guard lock(r.mutex);
  return r.releases;
}

}  // namespace tw::heap_release
