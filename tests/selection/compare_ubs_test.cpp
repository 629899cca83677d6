/*
 * Runs a table of match modes, patterns and values through Compare_UBS and compares each answer
 * with the expected one. The patterns are all written in lower case while some values are not, so
 * the rows show that letter case in the value does not count, Latin-1 letters included. A second
 * test covers the calls that must throw, and checks the exact message text as well as the
 * exception type.
 */
#include "selection/compare_ubs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace tw {
namespace {

using SM = Search_Match;

TEST(Compare_UBS, Each_Mode_On_Lower_Cased_Value) {
  struct Case {
    SM match;
    std::string pattern, value;
    bool expected;
  } cases[] = {
      {SM::SUBSTRING, "crash", "Printer CRASHES", true},
      {SM::SUBSTRING, "crash", "Printer fine", false},
      {SM::PREFIX, "ab", "ABc", true},
      {SM::PREFIX, "ab", "ab", true},
      {SM::PREFIX, "ab", "xab", false},
      {SM::PREFIX, "ab", "xabab", false},
      {SM::EXACT, "ab", "AB", true},
      {SM::EXACT, "ab", "abc", false},
      {SM::EXACT, "", "", true},
      {SM::EXACT, "", "a", false},
      {SM::GTE, "2024-05-06", "2024-05-06", true},
      {SM::GTE, "2024-05-06", "2024-12-01", true},
      {SM::GTE, "2024-05-06", "2024-05-05", false},
      {SM::GTE, "2024-05-06", "2024-5-7", true},  // text order, not date order
      {SM::GTE, "", "", true},
      {SM::GTE, "", "anything", true},
      {SM::LTE, "2024-05-06", "2024-05-05", true},
      {SM::LTE, "2024-05-06", "2024-05-06", true},
      {SM::LTE, "2024-05-06", "2024-05-07", false},
      {SM::LTE, "abc", "ab", true},  // a beginning is less
      {SM::LTE, "", "", true},
      {SM::LTE, "", "a", false},
      // Latin-1: capital E acute (0xC9) lowers to 0xE9; bytes compare unsigned.
      {SM::EXACT, "caf\xE9", "CAF\xC9", true},
      {SM::GTE, "z", "\xE9", true},
      {SM::LTE, "\xE9", "z", true},
      // 0xD7 (multiplication sign) is not a letter and is not lowered.
      {SM::EXACT, "\xF7", "\xD7", false},
  };
  for (const Case& c : cases) {
    // Names the mode, pattern and value in a failure message, since all rows share the one
    // expectation below.
    SCOPED_TRACE(std::string(Search_Match_Name(c.match)) + " '" + c.pattern + "' '" + c.value +
                 "'");
    // The pattern comes before the value, and the ordering modes ask about the value: GTE with
    // pattern "2024-05-06" and value "2024-12-01" is true because the value is the greater text.
    EXPECT_EQ(Compare_UBS(c.match, c.pattern, c.value), c.expected);
  }
}

TEST(Compare_UBS, Refuses_Unset_And_Empty_Search_Pattern) {
  try {
    Compare_UBS(SM::UNSET, "a", "a");
    FAIL() << "UNSET must be refused";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Shouldn't be here!  This is a bug (ERR041)");
  }
  // Only these two modes refuse an empty pattern; in the table above EXACT, GTE and LTE take one
  // and give an ordinary answer.
  for (SM match : {SM::SUBSTRING, SM::PREFIX}) {
    SCOPED_TRACE(std::string(Search_Match_Name(match)));
    try {
      Compare_UBS(match, "", "abc");
      FAIL() << "empty pattern must be refused";
    } catch (const Constraint_Error& e) {
      EXPECT_STREQ(e.what(), "Can't search for an empty pattern (ERR660)");
    }
  }
}

}  // namespace
}  // namespace tw
