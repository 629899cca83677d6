/*
 * Converts between clock time, local calendar fields and day counts. Split and Join go through the
 * C library and so depend on the time zone, while the two day-count functions are plain integer
 * arithmetic and undo each other for valid dates. Fractions of a second bypass the C library:
 * Split takes them off first and Join adds them last.
 */
#include "core/local_time.hpp"

#include <cerrno>
#include <ctime>

#include "core/errors.hpp"

namespace tw {

Time Clock_Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace tw

namespace tw::local_time {

Civil_Time Split(Time t) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so Fraction is never negative: a quarter second before the
  // epoch gives whole = -1 and Fraction = 750000.
  auto whole = floor<seconds>(t);
  std::time_t tt = static_cast<std::time_t>(whole.time_since_epoch().count());
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) {
    throw Invalid_Date_Error("time " + std::to_string(tt) + " cannot be split into local time");
  }
  Civil_Time c;
  c.Year = tm.tm_year + 1900;
  c.Month = tm.tm_mon + 1;
  c.Day = tm.tm_mday;
  c.Hour = tm.tm_hour;
  c.Minute = tm.tm_min;
  c.Second = tm.tm_sec;
  c.Weekday = tm.tm_wday;
  c.Fraction = duration_cast<microseconds>(t - whole);
  return c;
}

Time Join(int year, int month, int day, int hour, int minute, int second,
          std::chrono::microseconds fraction) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value leaves it to mktime to find out whether daylight-saving time applies.
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t tt = std::mktime(&tm);
  // -1 is also the valid time one second before the epoch, so errno, cleared above, tells the two
  // apart.
  if (tt == static_cast<std::time_t>(-1) && errno != 0) {
    throw Invalid_Date_Error("local time " + std::to_string(year) + "-" + std::to_string(month) +
                             "-" + std::to_string(day) + " is not representable");
  }
  return Time(std::chrono::seconds(tt)) + fraction;
}

// The civil-calendar conversions of H. Hinnant's "chrono-compatible low-level
// date algorithms".
long long Days_From_Civil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01: y = 1969, era = 4,
  // yoe = 369, mp = 10, doy = 306, doe = 135080, and 584388 + 135080 - 719468 = 0.
  long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void Civil_From_Days(long long days, int& year, int& month, int& day) {
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // The corrections keep yoe within 0 .. 399: the last day of an era, doe = 146096, gives 145999 /
  // 365 = 399.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace tw::local_time
