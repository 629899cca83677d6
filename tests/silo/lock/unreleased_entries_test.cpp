// A release whose write of lock_state fails (a full disk) leaves its entry in
// the file; the process keeps it and takes it out in its next lock step,
// which is granted without waiting for it.
#include "silo/lock/unreleased_entries.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_test_support.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"

namespace tw {
namespace {

using namespace inner_lock::ops;
using namespace inner_lock_states;
using namespace std::chrono_literals;
using testing::Fast_Limits;
using testing::Lock_Silo;

void lock(Context_Base_R& ctx, bool exclusive) {
  if (exclusive) {
    Lock_Silo_X(ctx, "test");
  } else {
    Lock_Silo_R(ctx, "test");
  }
}

// Runs Body with the Nth write under the silo failing with ENOSPC; returns
// what it wrote to standard error.
template <typename F>
std::string on_full_disk(const Lock_Silo& silo, int nth_write, F body) {
  test::Failing_File_System disk(silo.root());
  disk.Fail(nth_write, ENOSPC, test::Call_Kind::WRITE);
  std::string err = test::Capture_Stderr(body);
  EXPECT_TRUE(disk.Failed());
  return err;
}

TEST(Unreleased_Entries, Failed_Release_Is_Taken_Out_By_The_Next_Step_Without_Waiting) {
  struct Case {
    const char* name;
    bool held_exclusive;
    bool next_exclusive;
    bool same_context;
  } cases[] = {
      {"the same context asks again", true, true, true},
      {"another context reads", true, false, false},
      {"another context writes after a reader", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock_Silo silo;
    // A request that waited for the entry would give up after a second.
    Fast_Limits fast(1000ms);
    auto holder = silo.context();
    auto other = silo.context();
    Context_Base_R& next = c.same_context ? *holder : *other;
    lock(*holder, c.held_exclusive);
    const std::string held_id = holder->Lock_ID;

    std::string err = on_full_disk(silo, 1, [&] { Unlock_Silo(*holder); });
    EXPECT_NE(err.find("Exception in Unlock_Silo, PROGRAM_ERROR: Write_And_Unlock_State got "
                       "exception"),
              std::string::npos)
        << err;
    EXPECT_EQ(holder->Message_Handler->Take_Messages().at(0).G,
              "tidewell still holding lock on exit from unlock-exception! (WRN263)");
    EXPECT_FALSE(Have_Lock(*holder));
    Inner_Lock_State left = silo.read_state();
    ASSERT_EQ((c.held_exclusive ? left.Exclusive : left.Readers).size(), 1u);
    // A look at the file from this process does not count it.
    EXPECT_EQ(Peek_Would_Grant(silo.root(), true, 60), std::optional<bool>(true));

    // Space is back.
    lock(next, c.next_exclusive);
    Inner_Lock_State now = silo.read_state();
    const Lock_Pair_Vectors& mine = c.next_exclusive ? now.Exclusive : now.Readers;
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].LOCK_ID, next.Lock_ID);
    EXPECT_EQ(now.Readers.size() + now.Exclusive.size() + now.Waiting.size(), 1u);
    Unlock_Silo(next);
    EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
    EXPECT_TRUE(unreleased_entries::Kept().empty());
  }
}

TEST(Unreleased_Entries, Waiting_Entry_Of_A_Writer_That_Gave_Up_On_A_Full_Disk) {
  Lock_Silo silo;
  Fast_Limits fast(300ms);
  auto reader = silo.context();
  auto writer = silo.context();
  Lock_Silo_R(*reader, "test");
  // The writer registers (the first two writes: the text, its line end),
  // waits and gives up; the write that takes its waiting entry out fails.
  on_full_disk(silo, 3, [&] { EXPECT_THROW(Lock_Silo_X(*writer, "test"), Program_Error); });
  ASSERT_EQ(silo.read_state().Waiting.size(), 1u);
  Unlock_Silo(*reader);

  auto late = silo.context();
  Lock_Silo_R(*late, "test");
  Inner_Lock_State now = silo.read_state();
  EXPECT_TRUE(now.Waiting.empty());
  EXPECT_EQ(now.Readers, (Lock_Pair_Vectors{{late->Lock_ID, now.Readers.at(0).TIMESTAMP}}));
  Unlock_Silo(*late);
  EXPECT_TRUE(unreleased_entries::Kept().empty());
}

}  // namespace
}  // namespace tw
