// Points in time and their local calendar form. A Time is a point on the
// system clock with microsecond resolution (wide enough for the years 1901 to
// 2399 that dates use). Splitting and joining use the process's local time
// zone as the C library knows it (TZ, or /etc/localtime); a program that
// changes TZ while running must call tzset() afterwards. No state of our own:
// every operation may run on any thread.
#pragma once

#include <chrono>

namespace tw {

using Time = std::chrono::sys_time<std::chrono::microseconds>;

// The current time of the system clock.
Time Clock_Now();

}  // namespace tw

namespace tw::local_time {

// A Time split into its local calendar fields.
struct Civil_Time {
  int Year = 1970;
  int Month = 1;  // 1 .. 12
  int Day = 1;    // 1 .. 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;                         // 0 .. 60
  int Weekday = 4;                        // 0 Sunday .. 6 Saturday
  std::chrono::microseconds Fraction{0};  // below one second
};

// T in local time. Raises Invalid_Date_Error when the C library cannot split it.
Civil_Time Split(Time t);

// The local time Year-Month-Day Hour:Minute:Second plus Fraction. The fields
// must name an existing local day (Day within its month); a wall-clock time
// that a daylight-saving change skips or repeats is resolved by the C
// library's mktime. Raises Invalid_Date_Error when the result is not
// representable.
Time Join(int year, int month, int day, int hour, int minute, int second,
          std::chrono::microseconds fraction = std::chrono::microseconds(0));

// Days from 1970-01-01 to Year-Month-Day of the proleptic Gregorian calendar,
// and back. Pure arithmetic, no time zone.
long long Days_From_Civil(int year, int month, int day);
void Civil_From_Days(long long days, int& year, int& month, int& day);

}  // namespace tw::local_time
