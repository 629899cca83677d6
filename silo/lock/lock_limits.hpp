// The times and counts that govern the silo lock: how old a lock entry or a
// lock file must be before it is broken, how long and how often a request
// waits, and when it warns and gives up. The built-in values are the ones the
// delivered programs use; tests (and only tests) shorten them through
// Set_Lock_Limits_For_Testing so that waiting and giving up can be tried in
// a few seconds. The setting is process-wide and guarded by its own mutex; it
// is read once at the start of every lock step.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::lock_limits {

using std::chrono::milliseconds;

struct Lock_Limits {
  // A lock_state entry older than this many seconds (or this far ahead of the
  // clock) is stale.
  std::int64_t Stale_Entry_Age = 60;
  // A lock_state.lock file older than this many seconds is stale.
  std::int64_t Stale_Outer_Age = 4;
  // Back-offs of one outer-lock request before it gives up.
  int Max_Back_Offs = 50;
  // One back-off waits Back_Off_Base + Back_Off_Spread × a random fraction.
  milliseconds Back_Off_Base{100};
  milliseconds Back_Off_Spread{300};
  // A refused silo-lock attempt waits Retry_Base + Retry_Spread × a random
  // fraction before the next attempt.
  milliseconds Retry_Base{200};
  milliseconds Retry_Spread{400};
  milliseconds Reader_Warn_After{20000};
  milliseconds Reader_Give_Up_After{80000};
  milliseconds Writer_Warn_After{15000};
  milliseconds Writer_Give_Up_After{80000};
  // A waiter is woken when the lock it waits for may have become free
  // (silo/lock/lock_wakeup.hpp); false makes it sleep out every pause, as a
  // program that is told nothing would.
  bool Wake_Ups = true;
  // Whether the silo's meta directory is watched, so that other processes'
  // releases wake this process's waiters; false leaves only the process's
  // own threads to wake them.
  bool Watch_Silo = true;
  // A woken waiter retries after at most this long (a random part of it), so
  // that waiters woken together do not retry in step.
  std::chrono::microseconds Wake_Spread{500};
  // The shared reader entry of a server process (silo/lock/reader_share.hpp):
  // requests join it for this long after it was taken, and it stays this
  // long after its last member left.
  milliseconds Share_Join_Window{10000};
  milliseconds Share_Linger{300};
};

// The limits in force.
Lock_Limits Current_Lock_Limits();

// TEST ONLY: replaces the limits in force for the whole process. The
// delivered programs never call it.
void Set_Lock_Limits_For_Testing(const Lock_Limits& limits);

// TEST ONLY: puts back the built-in limits.
void Reset_Lock_Limits_For_Testing();

}  // namespace tw::lock_limits
