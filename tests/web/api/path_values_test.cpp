// Numbers read from API path segments.
#include "web/api/path_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

TEST(Path_Values, StrictIntegerTakesASignAndDigitsWithinThirtyTwoBitsAndNothingElse) {
  struct Case {
    std::string segment;
    // Empty means the segment is refused, which keeps it apart from a valid zero such as "0" or
    // "-0".
    std::optional<std::int32_t> value;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // before the minus applies. The explicit length in std::string("1\0", 2) keeps the NUL byte,
  // which a plain literal would lose, turning the case into a valid "1".
  const Case cases[] = {
      {"1", 1},
      {"+1", 1},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"000000000002147483647", 2147483647},  // leading zeros do not count toward the range
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1abc", std::nullopt},
      {"abc1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is no decimal digit here
  };
  for (const Case& c : cases) {
    // The quotes make blanks and the empty segment visible in a failure's trace.
    SCOPED_TRACE("\"" + c.segment + "\"");
    EXPECT_EQ(path_values::Strict_Integer(c.segment), c.value);
  }
}

// Punctuation and letter case do not matter: "00-01" equals "0001" and "ab12" equals "AB12".
TEST(Path_Values, TicketNumberNeedsALetterOrDigit) {
  EXPECT_EQ(path_values::Ticket_Number("00-01"), To_TNS("0001"));
  EXPECT_EQ(path_values::Ticket_Number("ab12"), To_TNS("AB12"));
  // The last segment is "é" in UTF-8, so a letter outside ASCII does not count.
  for (const std::string segment : {"", "-", " ./", "\xc3\xa9"}) {
    SCOPED_TRACE(segment);
    EXPECT_EQ(path_values::Ticket_Number(segment), std::nullopt);
  }
}

}  // namespace
}  // namespace tw
