// The process's worker threads: every call of a run is made once, also
// with many runs at once and runs inside calls, and the threads are
// reused rather than started for every run.
#include "core/thread_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tw::thread_pool {
namespace {

std::size_t threads_of_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Runs Count calls and checks that each was made exactly once.
void run_checked(std::size_t count, bool nested) {
  std::vector<std::atomic<int>> made(count);
  Run(count, [&](std::size_t n) {
    ++made.at(n);
    if (nested && n % 3 == 0) run_checked(4, false);
  });
  for (std::size_t n = 0; n < count; ++n) ASSERT_EQ(made[n].load(), 1) << n << " of " << count;
}

TEST(Thread_Pool, EveryCallOnceWithManyRunsAtOnceAndRunsInsideCalls) {
  for (const std::size_t count : {0, 1, 2, 17, 100}) run_checked(count, true);
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([] {
      for (int r = 0; r < 200; ++r) run_checked(16, r % 5 == 0);
    });
  }
  for (std::thread& caller : callers) caller.join();
}

// However many runs, the calls are made on the caller and at most the
// pool's most threads: none is started for a run (a started thread gets a
// new kernel thread ID), and the process holds no more threads afterwards.
TEST(Thread_Pool, ThreadsAreReused) {
  const std::size_t before = threads_of_process();
  std::mutex mutex;
  std::set<pid_t> ids;
  for (int r = 0; r < 2000; ++r) {
    thread_pool::Run(8, [&](std::size_t) {
      std::lock_guard lock(mutex);
      ids.insert(::gettid());
    });
  }
  EXPECT_LE(ids.size(), Max_Threads() + 1);
  EXPECT_LE(threads_of_process(), before + Max_Threads());
}

// Calls started for later make every call once, on pool threads while the
// caller does something else, or on the caller's when it waits; a batch let
// go of unwaited, or replaced, is waited for first.
TEST(Thread_Pool, StartedCallsEndByTheirWait) {
  for (const std::size_t count : {0u, 1u, 3u, 64u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> made(count);
    Started started(count, [&](std::size_t n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++made[n];
    });
    EXPECT_EQ(started.Running(), count > 0);
    started.Wait();
    EXPECT_FALSE(started.Running());
    for (const std::atomic<int>& calls : made) EXPECT_EQ(calls.load(), 1);
  }
  std::atomic<int> made{0};
  {
    Started first(16, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++made;
    });
    first = Started(16, [&](std::size_t) { ++made; });
    EXPECT_GE(made.load(), 16);  // the first has ended; the second may have too
  }
  EXPECT_EQ(made.load(), 32);
}

}  // namespace
}  // namespace tw::thread_pool
