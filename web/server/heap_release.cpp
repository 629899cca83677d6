#include "web/server/heap_release.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

// jemalloc's configuration, read when it starts. Its background threads
// give freed pages back (no request purges), dirty pages go within about a
// second of being freed (the default ten seconds let a burst of large
// listings keep hundreds of MiB for a while) and straight to the system
// (nothing kept in between), and sixteen arenas keep the threads apart
// (each has its own cache as well) while bounding what freed memory the
// arenas hold between purges.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:16";
}

namespace tw::heap_release {

namespace {

// Enough heaps that one listing's threads and the workers each have their
// own (sharing heaps made a listing of 100,000 tickets 40 % slower), few
// enough that what they keep stays bounded: each heap keeps at most the
// spare room at its top for good (the release below leaves the tops of the
// threads' heaps alone), the rest goes back at the next release. The
// programs' 32 MiB of spare room (core/startup.cpp) saves the listing
// threads page faults, but on a server it let every heap a thread had
// touched stay that large, and a soak of mixed requests grew by the number
// of heaps times the spare room over its run: 4 MiB grew a 10-minute soak
// by 12 MiB in its last half, and with 1 MiB twhall (whose 25 workers and
// listing threads touch some 40 heaps) still held three times its 12 MiB in
// use and grew by 8 MiB. Fifteen concurrent polls of a 100,000-ticket silo
// answer some 20 % fewer requests with 1 MiB than with 4 MiB; 256 KiB and
// no spare room at all were not told apart from 1 MiB on a busy machine.
constexpr int k_heaps = 48;
constexpr int k_top_pad = 256 << 10;

struct Releaser {
  std::mutex mutex;
  std::condition_variable_any wake;
  bool pending = false;
  std::atomic<bool> served = false;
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
    r.wake.wait_for(lock, stop, Settle, [&] { return r.pending; });
    if (stop.stop_requested()) return;
    const bool served = r.served.exchange(false, std::memory_order_relaxed);
    if (!r.pending && !served) continue;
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

bool C_Library_Heap() {
  static const bool own = [] {
    void* const library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return true;
    const bool same = ::dlsym(library, "malloc") == ::dlsym(RTLD_DEFAULT, "malloc");
    ::dlclose(library);
    return same;
  }();
  return own;
}

void Set_Up_Server_Heap() {
  if (!C_Library_Heap()) return;
  ::mallopt(M_ARENA_MAX, k_heaps);
  ::mallopt(M_TOP_PAD, k_top_pad);
}

void Start_Releasing() {
  Releaser& r = releaser();
  const std::lock_guard lock(r.mutex);
  if (r.thread.joinable() || !C_Library_Heap()) return;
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

void Request_Ended() noexcept { releaser().served.store(true, std::memory_order_relaxed); }

std::size_t Releases() {
  Releaser& r = releaser();
  const std::lock_guard lock(r.mutex);
  return r.releases;
}

}  // namespace tw::heap_release
