/*
 * Checks the formatting of times with strftime-like directives, from civil fields given directly
 * and from a time point converted to local time first. Day and month names are expected in
 * English, and an unknown directive is an error instead of being copied to the output.
 */
#include "core/time_format.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/time_zone.hpp"

namespace tw::time_format {
namespace {

TEST(Time_Format, Formats_The_Forms_In_Use_With_English_Names) {
  local_time::Civil_Time c;
  c.Year = 2024;
  c.Month = 3;
  c.Day = 5;
  c.Hour = 9;
  c.Minute = 7;
  c.Second = 3;
  // Weekdays count from Sunday as 0, so 2 is Tuesday.
  c.Weekday = 2;
  struct Case {
    const char* format;
    const char* out;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2024-03-05 09:07:03"},
      {"%c", "Tue Mar 05 09:07:03 2024"},
      {"%a %d %b %y, %H:%M", "Tue 05 Mar 24, 09:07"},
      {"%a %H:%M:%S", "Tue 09:07:03"},
      {"%Y-%m-%d %a %H:%M", "2024-03-05 Tue 09:07"},
      {"%a %d %b %y", "Tue 05 Mar 24"},
      {"%Y%m%d", "20240305"},
      {"100%% at %H", "100% at 09"},
      {"", ""},
  };
  for (const auto& x : cases) {
    SCOPED_TRACE(x.format);
    EXPECT_EQ(Format_Time(x.format, c), x.out);
  }
  c.Year = 2000;
  c.Month = 12;
  c.Weekday = 0;
  // The day is still 5, and 5 December 2000 was a Tuesday. The output says "Sun" because the
  // weekday is taken from its field and not worked out from the date.
  EXPECT_EQ(Format_Time("%a %b %y", c), "Sun Dec 00");
}

TEST(Time_Format, Uses_Local_Time) {
  // The zone is one hour ahead of UTC in February and two in July, so the second time also covers
  // summer time.
  test::Scoped_Time_Zone zone(test::k_central_europe);
  Time t = Time(std::chrono::seconds(1707091200));  // 2024-02-05 00:00:00 UTC
  EXPECT_EQ(Format_Time("%c", t), "Mon Feb 05 01:00:00 2024");
  EXPECT_EQ(Format_Time("%a %d %b %y", t), "Mon 05 Feb 24");
  Time summer = Time(std::chrono::seconds(1719835200));  // 2024-07-01 12:00:00 UTC
  EXPECT_EQ(Format_Time("%Y-%m-%d %H:%M:%S", summer), "2024-07-01 14:00:00");
}

TEST(Time_Format, Unknown_Directive_Is_A_Program_Error) {
  local_time::Civil_Time c;
  // The last format ends in a lone percent sign, which is refused like an unknown letter.
  for (const char* format : {"%Q", "%e", "50%"}) {
    SCOPED_TRACE(format);
    try {
      Format_Time(format, c);
      FAIL();
    } catch (const Program_Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Unknown time format directive in \xE2\x80\x9C") + format +
                    "\xE2\x80\x9D (ERR620)");
    }
  }
}

}  // namespace
}  // namespace tw::time_format
