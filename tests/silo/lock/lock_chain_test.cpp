// Lock steps of many threads of one process on one silo, passed on in
// memory: what each step did is on disk when it returns, the exclusive lock
// still excludes, and a failure reaches every waiting step without leaving
// the outer lock behind.
#include "silo/lock/lock_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_test_support.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"

namespace tw {
namespace {

using namespace inner_lock::ops;
using namespace inner_lock_states;
using testing::Lock_Silo;
using namespace std::chrono_literals;

// Only the ID is compared, not the timestamp, and an empty list gives false.
bool listed(const Lock_Pair_Vectors& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const Lock_Pair& p) { return p.LOCK_ID == id; });
}

TEST(Lock_Chain, Steps_Of_Many_Threads_Are_On_Disk_When_They_Return) {
  Lock_Silo silo;
  // With a minute to wait, a step queued behind the other threads should not give up; an exception
  // leaving a thread function would end the whole test program.
  testing::Fast_Limits fast(60000ms, 60000ms);
  const std::string counter = silo.path("counter");
  misc::Write_Whole_File(counter, "0");
  const int readers = 6, writers = 3, rounds = 30;
  std::atomic<int> faults{0};
  {
    // The jthread destructors join at the end of this block, so the checks after it see the
    // finished work of all threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < readers + writers; ++t) {
      // t is copied because the loop changes it while the threads run; 0 to 5 become readers and 6
      // to 8 writers.
      threads.emplace_back([&, t] {
        auto ctx = silo.context();
        for (int i = 0; i < rounds; ++i) {
          if (t < readers) {
            Lock_Silo_R(*ctx, "test");
            if (!listed(silo.read_state().Readers, ctx->Lock_ID)) ++faults;
          } else {
            Lock_Silo_X(*ctx, "test");
            Inner_Lock_State state = silo.read_state();
            // Read back while the lock is still held: the writer's own entry must be on disk
            // already, and no reader may be listed beside it.
            if (!listed(state.Exclusive, ctx->Lock_ID) || Has_Readers(state)) ++faults;
            // This read, add and write is not atomic. Two writers inside together could both read
            // 7 and both write 8, leaving the total below 3 * 30 = 90.
            const long value = std::stol(misc::Read_Whole_File(counter, true));
            std::this_thread::sleep_for(1ms);  // widens the window for a lost update
            misc::Write_Whole_File(counter, std::to_string(value + 1));
          }
          Unlock_Silo(*ctx);
          // Other threads may hold the lock again by now, so only this context's own ID must be
          // gone, not every entry.
          Inner_Lock_State state = silo.read_state();
          if (listed(state.Readers, ctx->Lock_ID) || listed(state.Exclusive, ctx->Lock_ID)) {
            ++faults;
          }
        }
      });
    }
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(misc::Read_Whole_File(counter, true), std::to_string(writers * rounds));
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
}

TEST(Lock_Chain, Damaged_State_File_Fails_Every_Waiting_Thread) {
  Lock_Silo silo;
  misc::Write_Whole_File(silo.state_file(), " 1\nid\nnot a time\n 0\n 0");
  std::atomic<int> refused{0};
  std::string err = test::Capture_Stderr([&] {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        auto ctx = silo.context();
        try {
          Lock_Silo_R(*ctx, "test");
        } catch (const Program_Error& e) {
          // An error with another code is swallowed uncounted, so it shows as a total below 6.
          if (std::string(e.what()).find("(ERR269)") != std::string::npos) ++refused;
        }
        // After -100 the few increments still to come cannot bring the count back to 6, so one
        // leftover lock fails the test.
        if (ctx->Outer_Lock_Held || Have_Lock(*ctx)) refused = -100;
      });
    }
  });
  EXPECT_EQ(refused, 6) << err;
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  // Apart from the final newline this is the text planted above: no failed step may have replaced
  // the damaged state.
  EXPECT_EQ(misc::Read_Whole_File(silo.state_file()), " 1\nid\nnot a time\n 0\n 0\n");
}

TEST(Lock_Chain, Failed_Write_Fails_The_Steps_It_Would_Have_Written) {
  // Whether the threads' steps form a chain or not, each one either got its
  // reader lock and is on disk, or failed and holds nothing.
  Lock_Silo silo;
  test::Failing_File_System fs(silo.root());
  fs.Fail(1, EIO, test::Call_Kind::RENAME);
  const int n = 8;
  std::vector<std::unique_ptr<Client_Context_R>> contexts;
  // The contexts outlive the threads, so what each one believes it holds can be compared with the
  // file afterwards.
  for (int t = 0; t < n; ++t) contexts.push_back(silo.context());
  std::atomic<int> failed{0};
  std::string err = test::Capture_Stderr([&] {
    std::vector<std::jthread> threads;
    for (int t = 0; t < n; ++t) {
      threads.emplace_back([&, t] {
        try {
          Lock_Silo_R(*contexts[t], "test");
        } catch (const Program_Error& e) {
          if (std::string(e.what()).find("(ERR270)") != std::string::npos) ++failed;
        }
      });
    }
  });
  EXPECT_TRUE(fs.Failed());
  // The number depends on how many steps shared the failed write: one alone gives 1 failed and 7
  // holding, a chain of all gives 8 and 0.
  EXPECT_GE(failed, 1) << err;
  Inner_Lock_State state = silo.read_state();
  int holding = 0;
  for (auto& ctx : contexts) {
    EXPECT_FALSE(ctx->Outer_Lock_Held);
    // This catches both a lock believed held but not on disk and an entry left behind by a failed
    // step.
    EXPECT_EQ(Have_Lock(*ctx), listed(state.Readers, ctx->Lock_ID)) << ctx->Lock_ID;
    if (Have_Lock(*ctx)) ++holding;
  }
  EXPECT_EQ(holding + failed, n);
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  for (auto& ctx : contexts) Unlock_Silo(*ctx);
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

}  // namespace
}  // namespace tw
