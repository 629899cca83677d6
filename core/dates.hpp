// Dates and relative dates. Users write dates in many short forms (a full
// date with or without separators, month and day, day of the month, a weekday
// name, "." for today, or a distance such as +3d); Normalise_Date turns each
// into the canonical text "%Y-%m-%d". The module also advances dates by days,
// weeks, months and years, compares calendar days, and computes the next date
// of a repeating property from a repeat specification such as ++1w.
//
// All dates are local time. Years are limited to 1901 .. 2399. Day and week
// steps are calendar steps: the local time of day stays, also across a
// daylight-saving change. Month and year steps land on 12:00 noon.
//
// The checks that report a problem send one message at level ERROR, mode NONE
// to the given handler and return a failure indication; they leave the value
// unchanged then. Operations that need "today" have an overload taking it, for
// tests; the others read the clock once per call. No state: any thread.
#pragma once

#include <string>

#include "core/local_time.hpp"
#include "core/message_handler.hpp"
#include "core/string_types.hpp"

namespace tw::dates {

inline constexpr int First_Year = 1901;
inline constexpr int Last_Year = 2399;
// The widest day (and week × 7) step that Advance_Date takes.
inline constexpr long long Max_Day_Step = 182634;

enum class Relative_Kind { ONCE, CATCH_UP, FROM_TODAY };

// A parsed relative date; the other fields mean nothing when Valid is false.
struct Relative_Date {
  bool Valid = false;
  Relative_Kind Kind = Relative_Kind::ONCE;
  int Count = 0;    // negative only for the prefix "-"
  char Unit = 'd';  // 'd', 'w', 'm' or 'y'
};

// The canonical text "%Y-%m-%d" of T's local day.
std::string Canonical_Date(Time t);

// Accepts ".", YYYYMMDD, YYMMDD, MMDD (next such day after today), DD (next
// such day after today), weekday names (next such weekday after today) and
// relative dates (+N, -N with unit d, w, m, y; "++" and ".+" refused). On
// success Value becomes the canonical text and the result is true; otherwise
// the parser's message is sent and the result is false. A day that its month
// does not have raises Invalid_Date_Error; a relative step too large raises
// Range_Error; Value is unchanged when anything is raised.
bool Normalise_Date(Message_R& handler, OLS& value);
bool Normalise_Date(Message_R& handler, OLS& value, Time today);

// Parses "+N", "-N" (only when Allow_Negative), "++N", ".+N" (both refused
// when Forbid_Repeat_Prefixes) with an optional unit letter (d when none).
// On success Value is rewritten in normal form (+03D becomes +3d). Messages:
// ERR110, ERR494 .. ERR498.
Relative_Date Parse_Relative_Date(Message_R& handler, OLS& value, bool forbid_repeat_prefixes,
                                  bool allow_negative);

// Parse_Relative_Date with both flags false.
Relative_Date Check_Repeat_Spec(Message_R& handler, OLS& value);

// True when Value reads as a whole number of 0 or more (blanks around it
// ignored); Value is then that number in decimal. Else message ERR111.
bool Check_Whole_Number(Message_R& handler, OLS& value);

// The next date of a repeating property, in canonical text. Date_Value must
// hold exactly 8 digits (YYYYMMDD in any layout), else message ERR112 and
// Date_Value is returned. Spec "+N<u>" steps once from the stored date,
// "++N<u>" steps until the day is after Now's day, ".+N<u>" steps once from
// Now. A stored date part out of range raises Range_Error, a day that its
// month lacks Invalid_Date_Error; an unreadable Spec sends the parser's
// message and raises Program_Error "This is a bug. (ERR010)".
OLS Next_Repeat_Date(Message_R& handler, const OLS& date_value, const OLS& spec);
OLS Next_Repeat_Date(Message_R& handler, const OLS& date_value, const OLS& spec, Time now);

// T advanced by N units: 'd' days and 'w' weeks keep the local time of day
// (|N| and |7 × N| at most Max_Day_Step, else Range_Error); 'm' months and
// 'y' years land on noon with the day clamped to the month's length. A
// resulting year outside 1901 .. 2399 raises Range_Error; any other unit
// raises Program_Error "This is a bug. (ERR010)".
Time Advance_Date(Time t, long long n, char unit);

// Day, or the last day of Year-Month when Day is beyond it (Gregorian rule).
int Clamp_Day(int year, int month, int day);

// 12:00 local time of Year-Month-Day. Year outside 1901 .. 2399, Month outside
// 1 .. 12 or Day outside 1 .. 31 raise Range_Error; a day the month does not
// have raises Invalid_Date_Error.
Time Noon_Date(int year, int month, int day);

// 12:00 local time on T's day.
Time Noon_Of(Time t);

// Comparisons of local calendar days; the time of day never matters.
bool Same_Day(Time a, Time b);
bool Day_Before(Time a, Time b);
bool Day_After(Time a, Time b);
bool Day_Before_Or_Same(Time a, Time b);

}  // namespace tw::dates
