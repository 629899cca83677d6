// Lock requests woken when the lock may have become free: by another
// process's release, by another thread's, and (when nothing tells them) by
// their pauses as before.
#include "silo/lock/lock_wakeup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/misc_calendar.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_test_support.hpp"
#include "silo/lock/outer_lock.hpp"
#include "support/capture_output.hpp"

namespace tw {
namespace {

using namespace inner_lock::ops;
using namespace inner_lock_states;
using namespace std::chrono_literals;
using testing::Eventually;
using testing::Lock_Silo;
using testing::Worker;

// Limits in force while the guard lives (mostly testing::Slow_Limits: a
// request that gets its lock within 10 s was woken, not timed out).
class Limits_Guard {
 public:
  explicit Limits_Guard(lock_limits::Lock_Limits limits) {
    lock_limits::Set_Lock_Limits_For_Testing(limits);
  }
  ~Limits_Guard() { lock_limits::Reset_Lock_Limits_For_Testing(); }
  Limits_Guard(const Limits_Guard&) = delete;
  Limits_Guard& operator=(const Limits_Guard&) = delete;
};

// Runs Request on a thread of its own; Done tells when it has returned.
class Request_Thread {
 public:
  template <typename F>
  explicit Request_Thread(F request)
      : thread_([this, request] {
          request();
          done_ = true;
        }) {}
  bool done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

TEST(Lock_Wakeup, Waiting_Writer_Is_Woken_By_Another_Thread_Release) {
  Lock_Silo silo;
  lock_limits::Lock_Limits limits = testing::Slow_Limits();
  limits.Watch_Silo = false;  // only the releasing thread can tell
  Limits_Guard guard(limits);
  auto reader = silo.context();
  Lock_Silo_R(*reader, "test");
  auto writer = silo.context();
  Request_Thread request([&] { Lock_Silo_X(*writer, "test"); });
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  EXPECT_FALSE(request.done());

  Unlock_Silo(*reader);
  ASSERT_TRUE(Eventually([&] { return request.done(); }, 10000ms));
  EXPECT_TRUE(Have_X_Lock(*writer));
  Unlock_Silo(*writer);
}

TEST(Lock_Wakeup, Waiters_Are_Woken_By_Another_Process_Release) {
  // A writer in another process waits for this process's reader; a reader
  // there waits for the outer lock file that a third process holds.
  Lock_Silo silo;
  auto reader = silo.context();
  Lock_Silo_R(*reader, "test");
  Worker writer(silo, "writer", {"slow", "X", "U"});
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  Unlock_Silo(*reader);
  EXPECT_EQ(writer.finish(30000ms), 0) << writer.out() << writer.err();

  Worker holder(silo, "holder",
                {"outer", "mark:" + silo.path("held"), "wait:" + silo.path("go"), "release"});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("held")); }));
  Worker waiter(silo, "waiter", {"slow", "mark:" + silo.path("asking"), "R", "U"});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("asking")); }));
  std::this_thread::sleep_for(200ms);  // lets the waiter find the file taken
  misc::Write_Whole_File(silo.path("go"), "");
  EXPECT_EQ(holder.finish(), 0) << holder.out() << holder.err();
  EXPECT_EQ(waiter.finish(30000ms), 0) << waiter.out() << waiter.err();
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

TEST(Lock_Wakeup, Waiter_That_Is_Told_Nothing_Gets_The_Lock_By_Its_Pauses) {
  struct Case {
    const char* name;
    bool wake_ups;
    bool release_by_hand;  // lock_state rewritten in place, as no release of ours does
  } cases[] = {
      {"wake-ups off, normal release", false, false},
      {"wake-ups on, holder that does not notify", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock_Silo silo;
    lock_limits::Lock_Limits limits;
    limits.Retry_Base = 20ms;
    limits.Retry_Spread = 20ms;
    limits.Wake_Ups = c.wake_ups;
    Limits_Guard guard(limits);
    auto holder = silo.context();
    if (c.release_by_hand) {
      Inner_Lock_State elsewhere;
      Add_Exclusive(elsewhere, "tidewell __ u __ other-host __ 1 __ 0123456789AB",
                    misc_calendar::Current_Seconds_Since_Epoch());
      silo.write_state(elsewhere);
    } else {
      Lock_Silo_X(*holder, "test");
    }
    auto reader = silo.context();
    Request_Thread request([&] { Lock_Silo_R(*reader, "test"); });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(request.done());
    if (c.release_by_hand) {
      std::ofstream(silo.state_file(), std::ios::in | std::ios::out) << " 0\n 0\n 0\n";
      std::filesystem::resize_file(silo.state_file(), 9);
    } else {
      Unlock_Silo(*holder);
    }
    ASSERT_TRUE(Eventually([&] { return request.done(); }, 30000ms));
    EXPECT_TRUE(Have_Lock(*reader));
  }
}

TEST(Lock_Wakeup, Woken_Waiters_That_Lose_The_Race_Keep_Their_Back_Offs) {
  // Another process keeps the lock file while swapping it with a spare file
  // (each swap reports the lock file's name as gone, but the name is never
  // free). Counted as back-offs, the wake-ups would use up the two allowed in
  // a few milliseconds.
  Lock_Silo silo;
  lock_limits::Lock_Limits limits;
  limits.Max_Back_Offs = 2;
  limits.Back_Off_Base = 1000ms;
  limits.Back_Off_Spread = 0ms;
  limits.Stale_Outer_Age = 3600;
  Limits_Guard guard(limits);
  misc::Write_Whole_File(silo.lock_file(), "");
  const std::string spare = silo.meta() + "/spare";
  misc::Write_Whole_File(spare, "");
  auto swap = [&] {
    return ::renameat2(AT_FDCWD, silo.lock_file().c_str(), AT_FDCWD, spare.c_str(),
                       RENAME_EXCHANGE) == 0;
  };
  if (!swap()) GTEST_SKIP() << "no atomic exchange of names on this file system";

  auto ctx = silo.context();
  std::string err;
  Request_Thread request([&] { err = test::Capture_Stderr([&] { outer_lock::ops::Lock(*ctx); }); });
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(swap());
  }
  EXPECT_FALSE(request.done());
  std::filesystem::remove(silo.lock_file());
  ASSERT_TRUE(Eventually([&] { return request.done(); }, 30000ms));
  EXPECT_TRUE(outer_lock::ops::Have_Outer_Lock(*ctx)) << err;
  EXPECT_EQ(err, "");
  outer_lock::ops::Unlock(*ctx);
}

TEST(Lock_Wakeup, Leftovers_Of_A_Killed_Holder_Are_Still_Broken) {
  struct Case {
    const char* hold;
    const char* code;
  } cases[] = {{"X", "(WRN255)"}, {"outer", "(WRN256)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    Lock_Silo silo;
    lock_limits::Lock_Limits limits;
    limits.Stale_Entry_Age = 1;
    limits.Stale_Outer_Age = 1;
    limits.Retry_Base = limits.Back_Off_Base = 100ms;
    limits.Retry_Spread = limits.Back_Off_Spread = 50ms;
    Limits_Guard guard(limits);
    {
      Worker holder(silo, "holder", {c.hold, "mark:" + silo.path("held"), "sleep:60000"});
      ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("held")); }));
    }  // killed (SIGKILL)

    auto ctx = silo.context();
    Lock_Silo_R(*ctx, "test");
    EXPECT_TRUE(Have_Lock(*ctx));
    bool broken = false;
    for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) {
      if (m.G.find(c.code) != std::string::npos) broken = true;
    }
    EXPECT_TRUE(broken);
    Unlock_Silo(*ctx);
  }
}

}  // namespace
}  // namespace tw
