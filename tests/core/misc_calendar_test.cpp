/*
 * Checks the count of whole seconds since an epoch at local midnight of 1 January 1901, which is
 * fixed once and then serves every conversion.
 */
#include "core/misc_calendar.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/local_time.hpp"
#include "support/time_zone.hpp"

namespace tw::misc_calendar {
namespace {

using namespace std::chrono_literals;

// Half a second rounds up: 499999 µs give 0, 500000 µs give 1 and 1.5 s give 2. A time only 1 µs
// before the epoch throws instead of rounding to 0.
TEST(Misc_Calendar, Seconds_Round_To_Nearest_Whole_Second) {
  Lock_Epoch();
  struct Case {
    std::chrono::microseconds after;
    std::int64_t seconds;
  } cases[] = {{0us, 0},
               {499999us, 0},
               {500000us, 1},
               {1500ms, 2},
               {24h, 86400},
               {24h + 400ms, 86400},
               {24h * 365 * 123, 86400LL * 365 * 123}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.count());
    EXPECT_EQ(Seconds_Since_Epoch(Epoch() + c.after), c.seconds);
  }
  EXPECT_THROW(Seconds_Since_Epoch(Epoch() - 1us), Range_Error);
}

TEST(Misc_Calendar, Epoch_Is_Fixed_Once_At_Local_Midnight_1901) {
  // The tests change TZ only inside a Scoped_Time_Zone, so the epoch was
  // fixed in the zone in force now.
  Lock_Epoch();
  Time fixed = Epoch();
  EXPECT_EQ(fixed, local_time::Join(1901, 1, 1, 0, 0, 0));
  // In POSIX notation XYZ-13 lies thirteen hours ahead of UTC, so midnight falls at another
  // instant there, and locking again must not move the epoch.
  test::Scoped_Time_Zone zone("XYZ-13");
  ASSERT_NE(local_time::Join(1901, 1, 1, 0, 0, 0), fixed);
  Lock_Epoch();
  EXPECT_EQ(Epoch(), fixed);
}

TEST(Misc_Calendar, Current_Seconds_Follow_The_Clock) {
  std::int64_t before = Seconds_Since_Epoch(Clock_Now());
  std::int64_t now = Current_Seconds_Since_Epoch();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  EXPECT_GT(now, 86400LL * 365 * 123);  // after 2024
}

}  // namespace
}  // namespace tw::misc_calendar
