/*
 * Exercises the date code in a Central European time zone, from typed text to calendar steps.
 * Normalise_Date turns input into YYYY-MM-DD relative to a given today, Parse_Relative_Date reads
 * steps such as ++2w, Advance_Date moves a time by a count and unit, and Next_Repeat_Date applies
 * a step to a stored date. Text that Normalise_Date can't read gives false and one message in the
 * fixture's handler, while dates that don't exist or leave the years 1901 to 2399 raise errors.
 * Many cases take 2024-03-05, a Tuesday, as today.
 */
#include "core/dates.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/local_time.hpp"
#include "core/misc_calendar.hpp"
#include "core/time_format.hpp"
#include "support/time_zone.hpp"

namespace tw::dates {
namespace {

using namespace std::chrono_literals;

// Dates are checked in a zone with daylight saving, with a storing handler
// that collects the messages.
class Dates : public ::testing::Test {
 protected:
  Dates() { handler_.Set_Level(Message_Level::DEBUG); }

  // A member, so the zone is already set when a test body fills its table with At(), which works
  // in local time.
  test::Scoped_Time_Zone zone_{test::k_central_europe};
  Message_R handler_;

  // The default time is neither midnight nor noon, so a step that keeps the time of day (09:30)
  // can be told from one that lands on 12:00.
  static Time At(int y, int mo, int d, int h = 9, int mi = 30, int s = 0) {
    return local_time::Join(y, mo, d, h, mi, s);
  }
  static std::string Local(Time t) { return time_format::Format_Time("%Y-%m-%d %H:%M:%S", t); }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    // Taking the messages empties the handler, so a table row doesn't see those of the row before
    // it.
    for (const auto& m : handler_.Take_Messages()) {
      EXPECT_EQ(m.D, Message_Level::ERROR);
      texts.push_back(m.G);
    }
    return texts;
  }
};

// A day given without its year or month means the next one after today, not today itself: on
// 2024-03-05, 0305 is a year ahead, 05 is April 5 and tue is 03-12. A month step is cut to the
// length of the month, so +1m from 2024-01-31 gives 02-29.
TEST_F(Dates, Normalise_Date_Accepts_Every_Form) {
  struct Case {
    Time today;
    std::string in, out;
  } cases[] = {
      {At(2024, 3, 5), ".", "2024-03-05"},
      {At(2024, 3, 5), "20240310", "2024-03-10"},
      {At(2024, 3, 5), "2024-03-10", "2024-03-10"},
      {At(2024, 3, 5), "2024/03/10x", "2024-03-10"},
      {At(2024, 3, 5), "240310", "2024-03-10"},
      {At(2024, 3, 5), "0310", "2024-03-10"},
      {At(2024, 3, 5), "0301", "2025-03-01"},
      {At(2024, 3, 5), "0305", "2025-03-05"},
      {At(2024, 3, 5), "10", "2024-03-10"},
      {At(2024, 3, 5), "05", "2024-04-05"},
      {At(2024, 12, 20), "05", "2025-01-05"},
      {At(2024, 3, 5), "tue", "2024-03-12"},
      {At(2024, 3, 5), "TU", "2024-03-12"},
      {At(2024, 3, 5), "w", "2024-03-06"},
      {At(2024, 3, 5), "mon", "2024-03-11"},
      {At(2024, 3, 5), "su", "2024-03-10"},
      {At(2024, 3, 5), "+1d", "2024-03-06"},
      {At(2024, 3, 5), "+1", "2024-03-06"},
      {At(2024, 3, 5), "-1w", "2024-02-27"},
      {At(2024, 3, 5), "+1m", "2024-04-05"},
      {At(2024, 1, 31), "+1m", "2024-02-29"},
      {At(2024, 1, 31), "+1y", "2025-01-31"},
      {At(2024, 1, 31), "-1m", "2023-12-31"},
      {At(2024, 1, 15), "-13m", "2022-12-15"},
      {At(2024, 3, 5, 0, 0, 1), ".", "2024-03-05"},
      {At(2024, 3, 5, 23, 59, 59), "+1d", "2024-03-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " on " + Local(c.today));
    OLS value = To_OLS(c.in);
    EXPECT_TRUE(Normalise_Date(handler_, value, c.today));
    EXPECT_EQ(value.str(), c.out);
    EXPECT_TRUE(Messages().empty());
  }
}

// These texts fit no accepted form: 20241301 has month 13, 19001231 lies before 1901, and t and s
// each begin two weekday names. The count 2147483648 is one above the largest 32-bit int.
TEST_F(Dates, Normalise_Date_Refuses_With_One_Message_And_Keeps_Value) {
  struct Case {
    std::string in, message;
  } cases[] = {
      {"++1d", "++ not allowed in this context (ERR495)"},
      {".+1d", ".+ not allowed in this context (ERR496)"},
      {"3d", "Can't determine prefix in relative date (ERR497)"},
      {"20241301", "Can't determine prefix in relative date (ERR497)"},
      {"19001231", "Can't determine prefix in relative date (ERR497)"},
      {"123", "Can't determine prefix in relative date (ERR497)"},
      {"t", "Can't determine prefix in relative date (ERR497)"},
      {"s", "Can't determine prefix in relative date (ERR497)"},
      {"monday", "Can't determine prefix in relative date (ERR497)"},
      {"+3x", "Can't determine suffix (d/w/m/y) (ERR498)"},
      {"+", "Can't determine suffix (d/w/m/y) (ERR498)"},
      {"+d", "Expected a whole number for this value (1 or more) (ERR110)"},
      {"+0d", "Expected a whole number for this value (1 or more) (ERR110)"},
      {"+ +3d", "Expected a whole number for this value (1 or more) (ERR110)"},
      {"+2147483648d", "Expected a whole number for this value (1 or more) (ERR110)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OLS value = To_OLS(c.in);
    EXPECT_FALSE(Normalise_Date(handler_, value, At(2024, 3, 5)));
    EXPECT_EQ(value.str(), c.in);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
  }
  OLS empty;
  EXPECT_FALSE(Normalise_Date(handler_, empty, At(2024, 3, 5)));
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Can't determine prefix in relative date (ERR497)"});
}

// The form is accepted here but the result is not, so the call raises instead of leaving a
// message. For example, -124y leads to 1900, one year below the range, and +26091w is 182637 days,
// about 500 years.
TEST_F(Dates, Normalise_Date_Raises_For_Missing_Days_And_Huge_Steps) {
  struct Case {
    Time today;
    std::string in;
    bool invalid_date;  // else a range error
  } cases[] = {
      {At(2024, 3, 5), "20230230", true},   {At(2024, 3, 5), "2023-04-31", true},
      {At(2024, 4, 5), "31", true},    // April has 30 days
      {At(2024, 3, 31), "31", true},   // not after today, so April 31
      {At(2024, 3, 5), "0229", true},  // 2024-02-29 is past, 2025-02-29 does not exist
      {At(2024, 3, 5), "+20240310", false}, {At(2024, 3, 5), "+500y", false},
      {At(2024, 3, 5), "-124y", false},     {At(2024, 3, 5), "+26091w", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OLS value = To_OLS(c.in);
    if (c.invalid_date) {
      EXPECT_THROW(Normalise_Date(handler_, value, c.today), Invalid_Date_Error);
    } else {
      EXPECT_THROW(Normalise_Date(handler_, value, c.today), Range_Error);
    }
    EXPECT_EQ(value.str(), c.in);
  }
}

// Reading also rewrites the value in a normal form: blanks and leading zeros go, the unit becomes
// lower case and a missing unit becomes d, so +03D turns into +3d. A minus is carried by the
// count, so -2W has kind ONCE and count -2.
TEST_F(Dates, Parse_Relative_Date_Reads_Prefix_Count_And_Unit) {
  struct Case {
    std::string in;
    bool forbid, negative;
    Relative_Kind kind;
    int count;
    char unit;
    std::string normal;
  } cases[] = {
      {"++2w", false, false, Relative_Kind::CATCH_UP, 2, 'w', "++2w"},
      {".+1m", false, false, Relative_Kind::FROM_TODAY, 1, 'm', ".+1m"},
      {"+03D", false, false, Relative_Kind::ONCE, 3, 'd', "+3d"},
      {".+ 2", false, false, Relative_Kind::FROM_TODAY, 2, 'd', ".+2d"},
      {"-2W", true, true, Relative_Kind::ONCE, -2, 'w', "-2w"},
      {"+ 10 y", true, false, Relative_Kind::ONCE, 10, 'y', "+10y"},
      {"+2147483647", true, false, Relative_Kind::ONCE, 2147483647, 'd', "+2147483647d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OLS value = To_OLS(c.in);
    Relative_Date r = Parse_Relative_Date(handler_, value, c.forbid, c.negative);
    ASSERT_TRUE(r.Valid);
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.Count, c.count);
    EXPECT_EQ(r.Unit, c.unit);
    EXPECT_EQ(value.str(), c.normal);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(Dates, Check_Repeat_Spec_Refuses_Negative_Values) {
  OLS value = To_OLS("-1d");
  EXPECT_FALSE(Check_Repeat_Spec(handler_, value).Valid);
  EXPECT_EQ(value.str(), "-1d");
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Negative (-) values not permitted in this context (ERR494)"});
  value = To_OLS("++2W");
  EXPECT_TRUE(Check_Repeat_Spec(handler_, value).Valid);
  EXPECT_EQ(value.str(), "++2w");
}

// Unlike the count in a relative date, 0 is allowed here. Blanks around the number and leading
// zeros are dropped, but a sign or a blank inside it is refused.
TEST_F(Dates, Check_Whole_Number_Accepts_Zero_And_Rewrites) {
  struct Case {
    std::string in;
    const char* out;  // nullptr: refused
  } cases[] = {{"007", "7"},   {"0", "0"},       {" 12 ", "12"},  {"-1", nullptr},
               {"x", nullptr}, {"1 2", nullptr}, {"+1", nullptr}, {"2147483648", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OLS value = To_OLS(c.in);
    std::string before = value.str();
    if (c.out) {
      EXPECT_TRUE(Check_Whole_Number(handler_, value));
      EXPECT_EQ(value.str(), c.out);
      EXPECT_TRUE(Messages().empty());
    } else {
      EXPECT_FALSE(Check_Whole_Number(handler_, value));
      EXPECT_EQ(value.str(), before);
      EXPECT_EQ(Messages(), std::vector<std::string>{
                                "Expected a whole number for this value (0 or more) (ERR111)"});
    }
  }
}

// With + one step is taken from the stored date, even if the result is still past. With ++ steps
// repeat until the date lies after today: 2024-01-10 needs eight weeks to reach 03-06, and
// 2023-03-05 with ++1y goes beyond 2024-03-05 because that is today. A ++ date already ahead still
// moves one step. With .+ the step counts from today.
TEST_F(Dates, Next_Repeat_Date_Steps_By_Kind) {
  struct Case {
    std::string stored, spec, out;
  } cases[] = {
      {"2024-01-10", "+1w", "2024-01-17"},  {"2024-01-10", "++1w", "2024-03-06"},
      {"2024-01-10", ".+1w", "2024-03-12"}, {"2024-01-10", "++1m", "2024-03-10"},
      {"20240110", "+2", "2024-01-12"},     {"2024-03-05", "++1d", "2024-03-06"},
      {"2030-01-01", "++1d", "2030-01-02"}, {"2024-01-31", "+1m", "2024-02-29"},
      {"2023-03-05", "++1y", "2025-03-05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " " + c.spec);
    OLS out = Next_Repeat_Date(handler_, To_OLS(c.stored), To_OLS(c.spec), At(2024, 3, 5));
    EXPECT_EQ(out.str(), c.out);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(Dates, Next_Repeat_Date_Failures) {
  OLS stored = To_OLS("next tuesday");
  EXPECT_EQ(Next_Repeat_Date(handler_, stored, To_OLS("+1w"), At(2024, 3, 5)), stored);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Unexpected value passed to Advance_Date (ERR112)"});

  EXPECT_THROW(Next_Repeat_Date(handler_, To_OLS("2024-02-30"), To_OLS("+1d"), At(2024, 3, 5)),
               Invalid_Date_Error);
  // Month 13 is out of range by itself, whereas the parts of February 30 are each in range but
  // name no day, hence the two error types.
  EXPECT_THROW(Next_Repeat_Date(handler_, To_OLS("2024-13-01"), To_OLS("+1d"), At(2024, 3, 5)),
               Range_Error);
  try {
    Next_Repeat_Date(handler_, To_OLS("2024-01-10"), To_OLS("-1w"), At(2024, 3, 5));
    FAIL();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "This is a bug. (ERR010)");
  }
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Negative (-) values not permitted in this context (ERR494)"});
}

// Clocks in this zone go forward on 2024-03-31 and back on 2024-10-27. A day step keeps the local
// time, so the time passed is 23 or 25 hours, and a week across the March change takes 168 - 1 =
// 167. Over the full year both changes cancel out: 365 * 24 = 8760.
TEST_F(Dates, Day_Steps_Keep_Time_Of_Day_Across_Daylight_Saving) {
  struct Case {
    Time from;
    long long n;
    char unit;
    std::string local;
    std::chrono::hours elapsed;
  } cases[] = {
      {At(2024, 3, 30, 10, 15), 1, 'd', "2024-03-31 10:15:00", 23h},
      {At(2024, 3, 31, 10, 15), -1, 'd', "2024-03-30 10:15:00", -23h},
      {At(2024, 3, 28, 10, 15), 1, 'w', "2024-04-04 10:15:00", 167h},
      {At(2024, 10, 26, 22, 0), 1, 'd', "2024-10-27 22:00:00", 25h},
      {At(2024, 3, 5, 9, 30), 365, 'd', "2025-03-05 09:30:00", 8760h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Local(c.from));
    Time to = Advance_Date(c.from, c.n, c.unit);
    EXPECT_EQ(Local(to), c.local);
    EXPECT_EQ(to - c.from, c.elapsed);
  }
  // The fraction of a second must survive: if the step cut it off, the difference would not be
  // exactly 23h.
  Time with_fraction = At(2024, 3, 30, 10, 15) + 250ms;
  EXPECT_EQ(Advance_Date(with_fraction, 1, 'd') - with_fraction, 23h);
}

// Month and year steps drop the time of day. The target month is found first and the day then cut
// to its length: January 2024 less 14 months is November 2022, so 31 becomes 30.
TEST_F(Dates, Month_And_Year_Steps_Land_On_Noon_And_Clamp) {
  EXPECT_EQ(Local(Advance_Date(At(2024, 1, 31, 9, 30), 1, 'm')), "2024-02-29 12:00:00");
  EXPECT_EQ(Local(Advance_Date(At(2024, 1, 31, 9, 30), -14, 'm')), "2022-11-30 12:00:00");
  EXPECT_EQ(Local(Advance_Date(At(2024, 2, 29, 23, 0), 1, 'y')), "2025-02-28 12:00:00");
  EXPECT_EQ(Local(Advance_Date(At(2024, 2, 29, 23, 0), 4, 'y')), "2028-02-29 12:00:00");
}

TEST_F(Dates, Advance_Date_Range_Checks) {
  Time t = At(2024, 3, 5);
  // A large count is fine while the result stays in range: 182000 days is about 498 years, and
  // 26000 weeks is the same number of days.
  EXPECT_EQ(Local(Advance_Date(At(1901, 1, 1), 182000, 'd')), "2399-04-20 09:30:00");
  EXPECT_EQ(Local(Advance_Date(At(2399, 12, 31), -26000, 'w')), "1901-09-13 09:30:00");
  EXPECT_THROW(Advance_Date(t, 182635, 'd'), Range_Error);
  EXPECT_THROW(Advance_Date(t, -182635, 'd'), Range_Error);
  EXPECT_THROW(Advance_Date(t, 26091, 'w'), Range_Error);
  EXPECT_THROW(Advance_Date(At(2399, 12, 31), 1, 'd'), Range_Error);
  EXPECT_THROW(Advance_Date(At(1901, 1, 1), -1, 'm'), Range_Error);
  // 2024 + 376 = 2400 is the first year out of range; 375 gives 2399, the last one in it.
  EXPECT_THROW(Advance_Date(t, 376, 'y'), Range_Error);
  EXPECT_EQ(Local(Advance_Date(t, 375, 'y')), "2399-03-05 12:00:00");
  try {
    Advance_Date(t, 1, 'x');
    FAIL();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "This is a bug. (ERR010)");
  }
}

// 2100 divides by 100 but not by 400, so its February has 28 days; 2000 divides by both and has
// 29. A day that already fits is returned as it is.
TEST_F(Dates, Clamp_Day_Follows_Gregorian_Months) {
  struct Case {
    int y, m, d, out;
  } cases[] = {{2024, 2, 31, 29}, {2023, 2, 29, 28},  {2100, 2, 29, 28},  {2000, 2, 30, 29},
               {2024, 4, 31, 30}, {2024, 11, 31, 30}, {2024, 12, 31, 31}, {2024, 1, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(Clamp_Day(c.y, c.m, c.d), c.out);
  }
}

TEST_F(Dates, Noon_Date_Checks_Its_Parts) {
  EXPECT_EQ(Local(Noon_Date(1901, 1, 1)), "1901-01-01 12:00:00");
  EXPECT_EQ(Local(Noon_Date(2399, 12, 31)), "2399-12-31 12:00:00");
  EXPECT_EQ(Local(Noon_Date(2024, 3, 31)), "2024-03-31 12:00:00");
  // 02:30 happens twice on this day, as the clocks go back from 3 to 2; both readings lead to the
  // same noon.
  EXPECT_EQ(Local(Noon_Of(At(2024, 10, 27, 2, 30))), "2024-10-27 12:00:00");
  struct Case {
    int y, m, d;
  } range_errors[] = {{1900, 12, 31}, {2400, 1, 1}, {2024, 0, 1},
                      {2024, 13, 1},  {2024, 1, 0}, {2024, 1, 32}};
  // Parts outside the fixed limits give a Range_Error; a day from 1 to 31 that its month lacks
  // gives an Invalid_Date_Error, as checked after the loop.
  for (const auto& c : range_errors) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_THROW(Noon_Date(c.y, c.m, c.d), Range_Error);
  }
  EXPECT_THROW(Noon_Date(2023, 2, 29), Invalid_Date_Error);
  EXPECT_THROW(Noon_Date(2024, 6, 31), Invalid_Date_Error);
}

TEST_F(Dates, Day_Comparisons_Ignore_Time_Of_Day) {
  // early and late are nearly 24 hours apart but on the same day; late and next are one second
  // apart but on different days.
  Time early = At(2024, 3, 5, 0, 0, 1);
  Time late = At(2024, 3, 5, 23, 59, 59);
  Time next = At(2024, 3, 6, 0, 0, 0);
  EXPECT_TRUE(Same_Day(early, late));
  EXPECT_FALSE(Day_Before(early, late));
  EXPECT_FALSE(Day_After(late, early));
  EXPECT_TRUE(Day_Before_Or_Same(late, early));
  EXPECT_FALSE(Same_Day(late, next));
  EXPECT_TRUE(Day_Before(late, next));
  EXPECT_TRUE(Day_After(next, late));
  EXPECT_FALSE(Day_Before_Or_Same(next, late));
  EXPECT_TRUE(Day_Before(At(2023, 12, 31), At(2024, 1, 1)));
}

// A 64-bit count of nanoseconds ends on 2262-04-11; dates run to 2399.
TEST_F(Dates, Dates_Past_2262_Stay_Exact) {
  // April 11 and 12 lie on either side of the limit, where a count that overflowed would give a
  // wrong weekday or year.
  struct Case {
    int y, m, d;
    const char* heading;
  } cases[] = {{2262, 4, 11, "Fri 11 Apr 62"},
               {2262, 4, 12, "Sat 12 Apr 62"},
               {2399, 12, 31, "Fri 31 Dec 99"}};
  for (const auto& c : cases) {
    const Time noon = Noon_Date(c.y, c.m, c.d);
    const std::string text = Canonical_Date(noon);
    SCOPED_TRACE(text);
    EXPECT_EQ(time_format::Format_Time("%a %d %b %y", noon), c.heading);
    EXPECT_EQ(Local(noon).substr(11), "12:00:00");
    OLS value = To_OLS(text);
    EXPECT_TRUE(Normalise_Date(handler_, value, At(2024, 3, 5)));
    EXPECT_EQ(value.str(), text);
    EXPECT_TRUE(Same_Day(Noon_Of(At(c.y, c.m, c.d, 23, 59, 59)), noon));
  }
  const Time last = Noon_Date(2399, 12, 31);
  EXPECT_EQ(Canonical_Date(Advance_Date(Noon_Date(2262, 4, 11), 1, 'd')), "2262-04-12");
  EXPECT_EQ(Canonical_Date(Advance_Date(Noon_Date(2262, 4, 11), 50000, 'd')), "2399-03-04");
  // The day is not moved to the month's end: November 30 gives December 30, not 31.
  EXPECT_EQ(Canonical_Date(Advance_Date(Noon_Date(2399, 11, 30), 1, 'm')), "2399-12-30");
  EXPECT_EQ(Next_Repeat_Date(handler_, To_OLS("2399-12-24"), To_OLS("+1w"), At(2024, 3, 5)).str(),
            "2399-12-31");
  EXPECT_TRUE(Day_Before(Noon_Date(2262, 4, 11), Noon_Date(2262, 4, 12)));
  EXPECT_TRUE(Day_After(last, Noon_Date(2262, 4, 12)));
  // No clock change falls at the end of December, so the two noons are exactly 24 * 3600 seconds
  // apart.
  EXPECT_EQ(misc_calendar::Seconds_Since_Epoch(last) -
                misc_calendar::Seconds_Since_Epoch(Advance_Date(last, -1, 'd')),
            86400);
  EXPECT_THROW(Advance_Date(last, 1, 'd'), Range_Error);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace tw::dates
