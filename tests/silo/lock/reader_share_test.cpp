// Readers of one process sharing one entry of the reader list: one entry for
// many requests, kept a moment after the last one, and given back at once to
// writers of the process and of other processes.
#include "silo/lock/reader_share.hpp"

#include <gtest/gtest.h>

#include <future>

#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_test_support.hpp"

namespace tw {
namespace {

using namespace inner_lock::ops;
using namespace inner_lock_states;
using namespace std::chrono_literals;
using testing::Eventually;
using testing::Lock_Silo;
using testing::Worker;

// Sharing on, with the given linger time and join window, and slow limits.
class Sharing {
 public:
  explicit Sharing(std::chrono::milliseconds linger, std::chrono::milliseconds window = 10s) {
    lock_limits::Lock_Limits limits = testing::Slow_Limits();
    limits.Share_Linger = linger;
    limits.Share_Join_Window = window;
    lock_limits::Set_Lock_Limits_For_Testing(limits);
    reader_share::Enable();
  }
  ~Sharing() {
    reader_share::Give_Back_All();
    lock_limits::Reset_Lock_Limits_For_Testing();
  }
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;
};

bool granted_soon(std::future<void>& request) {
  return request.wait_for(10s) == std::future_status::ready;
}

TEST(Reader_Share, Readers_Share_One_Entry_That_Lingers_Then_Goes) {
  Lock_Silo silo;
  Sharing sharing(300ms);
  auto a = silo.context(), b = silo.context(), c = silo.context();
  Lock_Silo_R(*a, "test");
  const Inner_Lock_State first = silo.read_state();
  ASSERT_EQ(first.Readers.size(), 1u);
  Lock_Silo_R(*b, "test");
  Lock_Silo_R(*c, "test");
  EXPECT_TRUE(b->R_Lock_Held && c->R_Lock_Held);
  EXPECT_EQ(silo.read_state(), first);  // the joins wrote nothing
  EXPECT_NE(first.Readers[0].LOCK_ID, a->Lock_ID);
  Unlock_Silo(*a);
  Unlock_Silo(*b);
  Unlock_Silo(*c);
  EXPECT_FALSE(a->R_Lock_Held || b->R_Lock_Held || c->R_Lock_Held);
  EXPECT_EQ(silo.read_state(), first);  // lingers for the next request
  Lock_Silo_R(*a, "test");
  EXPECT_EQ(silo.read_state(), first);
  Unlock_Silo(*a);
  EXPECT_TRUE(Eventually([&] { return silo.read_state() == Inner_Lock_State{}; }));
}

TEST(Reader_Share, Writer_Of_The_Process_Waits_Only_For_Members) {
  Lock_Silo silo;
  Sharing sharing(3600s);
  auto reader = silo.context(), late = silo.context(), writer = silo.context();
  Lock_Silo_R(*reader, "test");
  auto write = std::async(std::launch::async, [&] { Lock_Silo_X(*writer, "test"); });
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  // A reader that comes while the writer waits does not join: it queues.
  auto read = std::async(std::launch::async, [&] { Lock_Silo_R(*late, "test"); });
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
  Unlock_Silo(*reader);  // the last member: the entry goes at once
  ASSERT_TRUE(granted_soon(write));
  write.get();
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
  Inner_Lock_State held = silo.read_state();
  EXPECT_TRUE(held.Readers.empty());
  ASSERT_EQ(held.Exclusive.size(), 1u);
  EXPECT_EQ(held.Exclusive[0].LOCK_ID, writer->Lock_ID);
  Unlock_Silo(*writer);
  ASSERT_TRUE(granted_soon(read));
  read.get();
  Unlock_Silo(*late);
}

TEST(Reader_Share, Writers_Take_A_Lingering_Entry_Out_At_Once) {
  Lock_Silo silo;
  Sharing sharing(3600s);
  auto reader = silo.context(), writer = silo.context();
  Lock_Silo_R(*reader, "test");
  Unlock_Silo(*reader);
  ASSERT_EQ(silo.read_state().Readers.size(), 1u);
  // Of the process: no wait at all.
  Lock_Silo_X(*writer, "test");
  EXPECT_TRUE(silo.read_state().Readers.empty());
  Unlock_Silo(*writer);

  // Of another process, which the shared entry's thread sees register.
  Lock_Silo_R(*reader, "test");
  Unlock_Silo(*reader);
  ASSERT_EQ(silo.read_state().Readers.size(), 1u);
  Worker other(silo, "other", {"slow", "X", "U"});
  EXPECT_EQ(other.finish(10000ms), 0) << other.out() << other.err();
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

TEST(Reader_Share, Old_Entry_Takes_No_New_Members_And_Goes_With_The_Last) {
  Lock_Silo silo;
  Sharing sharing(3600s, 0ms);
  auto a = silo.context(), b = silo.context();
  Lock_Silo_R(*a, "test");
  Lock_Silo_R(*b, "test");
  EXPECT_EQ(silo.read_state().Readers.size(), 2u);  // b has an entry of its own
  Unlock_Silo(*b);
  Unlock_Silo(*a);
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

TEST(Reader_Share, Giving_Back_All_Ends_Sharing) {
  Lock_Silo silo;
  Sharing sharing(3600s);
  auto a = silo.context(), b = silo.context();
  Lock_Silo_R(*a, "test");
  Lock_Silo_R(*b, "test");
  reader_share::Give_Back_All();
  EXPECT_EQ(silo.read_state().Readers.size(), 1u);  // still in use
  Unlock_Silo(*a);
  Unlock_Silo(*b);
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
  Lock_Silo_R(*a, "test");
  EXPECT_EQ(silo.read_state().Readers[0].LOCK_ID, a->Lock_ID);
  Unlock_Silo(*a);
}

}  // namespace
}  // namespace tw
