/*
 * Feeds texts to integer_32_value and expects either the 32-bit number or no value at all. The
 * accepted forms include surrounding blanks, a sign, single underscores between digits, a base
 * from 2 to 16 written before "#", and an exponent that is not negative.
 */
#include "selection/integer_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(Integer_Value, Reads_The_Written_Forms_Of_A_Whole_Number) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> expected;
  };
  // An exponent scales by the base, not always by ten: "2#1#E4" is 1 * 2^4 = 16, and "2#1#E31" is
  // 2^31, one above the largest value. In "-8#17#" the sign applies to the whole number: -(1 * 8 +
  // 7) = -15. The lowest value is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit
  // int.
  const std::vector<Case> cases = {
      {"42", 42},
      {"  -5 ", -5},
      {"+7", 7},
      {"\t12\t", 12},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"1_000_000", 1000000},
      {"16#FF#", 255},
      {"16#ff#", 255},
      {"2#1010#", 10},
      {"-8#17#", -15},
      {"16#F_F#", 255},
      {"1E3", 1000},
      {"1e+3", 1000},
      {"2#1#E4", 16},
      {"0E999999999999", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2#1111111111111111111111111111111#", 2147483647},
      // Not numbers, or not 32-bit ones.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"- 5", std::nullopt},
      {"5 5", std::nullopt},
      {"1.5", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1E-3", std::nullopt},
      {"1E", std::nullopt},
      {"12abc", std::nullopt},
      {"17#1#", std::nullopt},
      {"1#0#", std::nullopt},
      {"8#8#", std::nullopt},
      {"16#FF", std::nullopt},
      {"16##", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1E10", std::nullopt},
      {"2#1#E31", std::nullopt},
      {"--5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(integer_32_value(c.text), c.expected);
  }
}

}  // namespace
}  // namespace tw
