/*
 * Turns what a user types as a date into the text YYYY-MM-DD and steps dates forward or back.
 * Normalise_Date tries its forms in a fixed order: the single dot, a run of digits, a weekday
 * name, then a distance, which Parse_Relative_Date splits into kind, count and unit for
 * Advance_Date. Next_Repeat_Date uses the same parser and the same stepping, so both read a
 * distance alike. Values are assigned only after the work has succeeded.
 */
#include "core/dates.hpp"

#include <climits>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/time_format.hpp"

namespace tw::dates {

namespace {

// The fields must stay in the order year, month, day: the defaulted comparison goes through them
// in that order, which is what makes one Day earlier than another.
struct Day {
  int year, month, day;
  auto operator<=>(const Day&) const = default;
};

Day day_of(Time t) {
  auto c = local_time::Split(t);
  return {c.Year, c.Month, c.Day};
}

void report(Message_R& handler, std::string_view text) {
  handler.Handler_Message(Message_Level::ERROR, text, Message_Mode::NONE);
}

// A text of decimal digits only, blanks around it ignored, read as a number
// not above INT_MAX; nothing otherwise.
std::optional<int> whole_number(std::string_view s) {
  std::string t = misc::Trim(s);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v at most INT_MAX before the next multiplication, so a text
    // of any length cannot overflow long long.
    if (v > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(v);
}

int number_at(const std::string& digits, std::size_t pos, std::size_t len) {
  return std::stoi(digits.substr(pos, len));
}

bool in_ranges(const Day& d) {
  return d.year >= First_Year && d.year <= Last_Year && d.month >= 1 && d.month <= 12 &&
         d.day >= 1 && d.day <= 31;
}

std::string date_text(const Day& d) {
  return misc::Pad(std::to_string(d.year), 4, true, '0') + "-" +
         misc::Pad(std::to_string(d.month), 2, true, '0') + "-" +
         misc::Pad(std::to_string(d.day), 2, true, '0');
}

// Tells a missing day such as 31 April from a number out of range. The caller must have checked
// the month, since Clamp_Day allows 31 days for a month it does not know.
void check_exists(const Day& d) {
  if (d.day > Clamp_Day(d.year, d.month, d.day)) {
    throw Invalid_Date_Error("There is no day " + date_text(d));
  }
}

void check_year(long long year) {
  if (year < First_Year || year > Last_Year) {
    throw Range_Error("Year " + std::to_string(year) + " is outside 1901 .. 2399");
  }
}

// The date that a text of digits names, relative to Today for the short
// forms; nothing when the digits match no form or a part leaves its range.
std::optional<Day> digit_date(const std::string& digits, const Day& today) {
  Day d{};
  bool roll_year = false;
  bool roll_month = false;
  switch (digits.size()) {
    case 8:
      d = {number_at(digits, 0, 4), number_at(digits, 4, 2), number_at(digits, 6, 2)};
      break;
    case 6:
      // Two-digit years mean 2000 to 2099: 240305 gives 2024-03-05.
      d = {2000 + number_at(digits, 0, 2), number_at(digits, 2, 2), number_at(digits, 4, 2)};
      break;
    case 4:
      d = {today.year, number_at(digits, 0, 2), number_at(digits, 2, 2)};
      roll_year = true;
      break;
    case 2:
      d = {today.year, today.month, number_at(digits, 0, 2)};
      roll_month = true;
      break;
    default:
      return std::nullopt;
  }
  while (true) {
    if (!in_ranges(d)) return std::nullopt;
    check_exists(d);
    // Full dates return at once, even when past. Short forms must lie strictly after today, so on
    // 2024-12-15 the text 15 moves past month 12 to 2025-01-15. Each candidate is checked anew: a
    // rolled day that its month lacks raises, and a year rolled beyond Last_Year gives nothing.
    if (!(roll_year || roll_month) || d > today) return d;
    if (roll_year) {
      ++d.year;
    } else if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
}

// tm_wday of a weekday name, or -1.
int weekday_of(std::string_view name) {
  struct Name {
    std::string_view text;
    int weekday;
  };
  static constexpr Name names[] = {{"m", 1},  {"mo", 1}, {"mon", 1}, {"tu", 2}, {"tue", 2},
                                   {"w", 3},  {"we", 3}, {"wed", 3}, {"th", 4}, {"thu", 4},
                                   {"f", 5},  {"fr", 5}, {"fri", 5}, {"sa", 6}, {"sat", 6},
                                   {"su", 0}, {"sun", 0}};
  for (const auto& n : names) {
    if (n.text == name) return n.weekday;
  }
  return -1;
}

}  // namespace

std::string Canonical_Date(Time t) { return time_format::Format_Time("%Y-%m-%d", t); }

bool Normalise_Date(Message_R& handler, OLS& value) {
  return Normalise_Date(handler, value, Clock_Now());
}

bool Normalise_Date(Message_R& handler, OLS& value, Time today) {
  const std::string& v = value.str();
  if (v == ".") {
    value = To_OLS(Canonical_Date(today));
    return true;
  }
  // A leading sign marks a distance, so +10 must not reach the digit rule, which would drop the
  // sign and read day 10.
  if (v.empty() || (v[0] != '+' && v[0] != '-')) {
    Day t = day_of(today);
    if (auto d = digit_date(misc::Keep_Characters(v, "0123456789"), t)) {
      value = To_OLS(date_text(*d));
      return true;
    }
    int weekday = weekday_of(misc::To_Lower(misc::Trim(v)));
    if (weekday >= 0) {
      // Adding 7 keeps the remainder from being negative: from Friday (5) to mon (1) is (1 - 5 +
      // 7) % 7 = 3 days. Today's own weekday gives 0, which becomes 7, a week ahead.
      int ahead = (weekday - local_time::Split(today).Weekday + 7) % 7;
      value = To_OLS(Canonical_Date(Advance_Date(today, ahead == 0 ? 7 : ahead, 'd')));
      return true;
    }
  }
  // The parser rewrites its argument, so it gets a copy; value stays as typed if parsing fails or
  // Advance_Date raises.
  OLS relative = value;
  Relative_Date r = Parse_Relative_Date(handler, relative, true, true);
  if (!r.Valid) return false;
  value = To_OLS(Canonical_Date(Advance_Date(today, r.Count, r.Unit)));
  return true;
}

Relative_Date Parse_Relative_Date(Message_R& handler, OLS& value, bool forbid_repeat_prefixes,
                                  bool allow_negative) {
  std::string s = misc::Trim(misc::To_Lower(value.str()));
  if (s.empty()) {
    report(handler, "Can't determine prefix in relative date (ERR497)");
    return {};
  }
  Relative_Date r;
  std::string_view prefix;
  bool negate = false;
  // The longer prefix must be tested first, since ++1w also starts with +.
  if (s.starts_with("++")) {
    if (forbid_repeat_prefixes) {
      report(handler, "++ not allowed in this context (ERR495)");
      return {};
    }
    r.Kind = Relative_Kind::CATCH_UP;
    prefix = "++";
  } else if (s.starts_with("+")) {
    r.Kind = Relative_Kind::ONCE;
    prefix = "+";
  } else if (s.starts_with(".+")) {
    if (forbid_repeat_prefixes) {
      report(handler, ".+ not allowed in this context (ERR496)");
      return {};
    }
    r.Kind = Relative_Kind::FROM_TODAY;
    prefix = ".+";
  } else if (s.starts_with("-")) {
    if (!allow_negative) {
      report(handler, "Negative (-) values not permitted in this context (ERR494)");
      return {};
    }
    r.Kind = Relative_Kind::ONCE;
    prefix = "-";
    negate = true;
  } else {
    report(handler, "Can't determine prefix in relative date (ERR497)");
    return {};
  }
  char last = s.back();
  std::string_view number(s);
  number.remove_prefix(prefix.size());
  if (last == 'd' || last == 'w' || last == 'm' || last == 'y') {
    r.Unit = last;
    number.remove_suffix(1);
  } else if (last >= '0' && last <= '9') {
    r.Unit = 'd';
  } else {
    report(handler, "Can't determine suffix (d/w/m/y) (ERR498)");
    return {};
  }
  std::optional<int> count = whole_number(number);
  // An empty count, as in +d, and 0 are both refused. The count is 1 to INT_MAX from here on, so
  // negating it cannot overflow and Next_Repeat_Date can rely on moving forward.
  if (!count || *count < 1) {
    report(handler, "Expected a whole number for this value (1 or more) (ERR110)");
    return {};
  }
  r.Count = negate ? -*count : *count;
  r.Valid = true;
  value = To_OLS(std::string(prefix) + std::to_string(*count) + r.Unit);
  return r;
}

Relative_Date Check_Repeat_Spec(Message_R& handler, OLS& value) {
  return Parse_Relative_Date(handler, value, false, false);
}

bool Check_Whole_Number(Message_R& handler, OLS& value) {
  std::optional<int> n = whole_number(value.str());
  if (!n) {
    report(handler, "Expected a whole number for this value (0 or more) (ERR111)");
    return false;
  }
  value = To_OLS(std::to_string(*n));
  return true;
}

OLS Next_Repeat_Date(Message_R& handler, const OLS& date_value, const OLS& spec) {
  return Next_Repeat_Date(handler, date_value, spec, Clock_Now());
}

OLS Next_Repeat_Date(Message_R& handler, const OLS& date_value, const OLS& spec, Time now) {
  std::string digits = misc::Keep_Characters(date_value.str(), "0123456789");
  if (digits.size() != 8) {
    report(handler, "Unexpected value passed to Advance_Date (ERR112)");
    return date_value;
  }
  Time d = Noon_Date(number_at(digits, 0, 4), number_at(digits, 4, 2), number_at(digits, 6, 2));
  OLS rule = spec;
  Relative_Date r = Parse_Relative_Date(handler, rule, false, false);
  // The specification is expected to have passed Check_Repeat_Spec, which parses with the same
  // flags, so failing here is a program error and not a user's mistake.
  if (!r.Valid) throw Program_Error("This is a bug. (ERR010)");
  switch (r.Kind) {
    case Relative_Kind::ONCE:
      d = Advance_Date(d, r.Count, r.Unit);
      break;
    case Relative_Kind::CATCH_UP:
      // Steps at least once, even when the stored date is already ahead. From 2024-03-01 with ++1w
      // and now on 2024-03-20 it passes 03-08 and 03-15 and stops at 03-22. The loop ends because
      // the count is positive; a date running past Last_Year raises.
      do {
        d = Advance_Date(d, r.Count, r.Unit);
      } while (!Day_After(d, now));
      break;
    case Relative_Kind::FROM_TODAY:
      d = Advance_Date(now, r.Count, r.Unit);
      break;
  }
  return To_OLS(Canonical_Date(d));
}

Time Advance_Date(Time t, long long n, char unit) {
  switch (unit) {
    case 'd':
    case 'w': {
      // Bounding n before multiplying keeps 7 * n from overflowing; the second check then bounds
      // the days, so 30000 weeks pass the first and fail as 210000 days.
      if (n < -Max_Day_Step || n > Max_Day_Step) {
        throw Range_Error("Advance_Date: step of " + std::to_string(n) + " is too large");
      }
      long long days = unit == 'w' ? 7 * n : n;
      if (days < -Max_Day_Step || days > Max_Day_Step) {
        throw Range_Error("Advance_Date: step of " + std::to_string(n) + " weeks is too large");
      }
      auto c = local_time::Split(t);
      Day d{};
      local_time::Civil_From_Days(local_time::Days_From_Civil(c.Year, c.Month, c.Day) + days,
                                  d.year, d.month, d.day);
      check_year(d.year);
      return local_time::Join(d.year, d.month, d.day, c.Hour, c.Minute, c.Second, c.Fraction);
    }
    case 'm': {
      auto c = local_time::Split(t);
      // Months are counted from year 0, so carrying over a year end is plain division: 2024-01-31
      // plus 1 is 24289, which is year 2024 with remainder 1, February, and the day is clamped to
      // 29.
      long long months = static_cast<long long>(c.Year) * 12 + (c.Month - 1) + n;
      // Integer division cuts towards zero, so negative totals are shifted to round down: -1 gives
      // year -1 and month 12, which check_year then refuses.
      long long year = months >= 0 ? months / 12 : (months - 11) / 12;
      int month = static_cast<int>(months - year * 12) + 1;
      check_year(year);
      int y = static_cast<int>(year);
      return Noon_Date(y, month, Clamp_Day(y, month, c.Day));
    }
    case 'y': {
      auto c = local_time::Split(t);
      long long year = static_cast<long long>(c.Year) + n;
      check_year(year);
      int y = static_cast<int>(year);
      return Noon_Date(y, c.Month, Clamp_Day(y, c.Month, c.Day));
    }
    default:
      throw Program_Error("This is a bug. (ERR010)");
  }
}

int Clamp_Day(int year, int month, int day) {
  int length = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) {
    length = 30;
  } else if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    length = leap ? 29 : 28;
  }
  return day < length ? day : length;
}

Time Noon_Date(int year, int month, int day) {
  // The order decides the failure kind: 32 April is a Range_Error, while 31 April passes the range
  // tests and is an Invalid_Date_Error.
  check_year(year);
  if (month < 1 || month > 12) throw Range_Error("Month " + std::to_string(month) + " is invalid");
  if (day < 1 || day > 31) throw Range_Error("Day " + std::to_string(day) + " is invalid");
  check_exists({year, month, day});
  return local_time::Join(year, month, day, 12, 0, 0);
}

// Applies no year limit of its own, unlike Noon_Date.
Time Noon_Of(Time t) {
  Day d = day_of(t);
  return local_time::Join(d.year, d.month, d.day, 12, 0, 0);
}

bool Same_Day(Time a, Time b) { return day_of(a) == day_of(b); }
bool Day_Before(Time a, Time b) { return day_of(a) < day_of(b); }
bool Day_After(Time a, Time b) { return Day_Before(b, a); }
bool Day_Before_Or_Same(Time a, Time b) { return day_of(a) <= day_of(b); }

}  // namespace tw::dates
