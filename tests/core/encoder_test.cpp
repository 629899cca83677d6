/*
 * Checks how a number is spelled as letters and digits by a pattern, and which failure comes first
 * when several apply. Both tests walk a table: one compares results, the other catches the coded
 * error and compares its text and kind.
 */
#include "core/encoder.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw {
namespace {

using encoder::Encode;

// An A takes 4 bits and an N takes 3, with digits starting at 2, so AANANA takes exactly 22. For
// 123456 the groups from the top are 0, 7, 4, 4, 4, 0, which gives AH6E6A.
TEST(Encoder, Default_Pattern_Vectors) {
  struct Case {
    std::int64_t value;
    std::string out;
  } cases[] = {{0, "AA2A2A"},       {1, "AA2A2B"},  {8, "AA2A2J"}, {123456, "AH6E6A"},
               {4194303, "XX9X9X"}, {15, "AA2A2X"}, {16, "AA2A3A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Encode(c.value, 22, "AANANA"), c.out);
  }
  EXPECT_EQ(Encode(5, 7, "AN"), "A7");
  EXPECT_EQ(Encode(127, 7, "AN"), "X9");
  EXPECT_EQ(Encode(0, 3, "N"), "2");
  // 62 bits, the widest allowed.
  EXPECT_EQ(Encode((std::int64_t{1} << 62) - 1, 62, "AAAAAAAAAAAAAANN"), "XXXXXXXXXXXXXX99");
}

// The value is checked against the bit length before the pattern, so 4194304 (2 to the power 22)
// gives ERR011 even with the pattern x. The pattern is then used up from the left: in AANANAN the
// first six characters take the 22 bits and the last N finds none left (ERR013).
TEST(Encoder, Failures_In_Order) {
  struct Case {
    std::int64_t value;
    int bits;
    std::string pattern, message, kind;
  } cases[] = {
      {4194304, 22, "AANANA", "(ERR011)", "INPUT_TOO_LONG_FOR_BIT_LENGTH"},
      {4194304, 22, "x", "(ERR011)", "INPUT_TOO_LONG_FOR_BIT_LENGTH"},
      {0, 22, "AANAN", "(ERR015)", "PATTERN_MISMATCHES_BIT_LENGTH"},
      {0, 22, "AANANAA", "(ERR012)", "PATTERN_MISMATCHES_BIT_LENGTH"},
      {0, 22, "AANANAN", "(ERR013)", "PATTERN_MISMATCHES_BIT_LENGTH"},
      {0, 22, "AANxNA", "(ERR014)", "INVALID_PATTERN_CHARACTER"},
      {0, 22, "aanana", "(ERR014)", "INVALID_PATTERN_CHARACTER"},
      {0, 3, "AN", "(ERR012)", "PATTERN_MISMATCHES_BIT_LENGTH"},
      {0, 22, "", "(ERR015)", "PATTERN_MISMATCHES_BIT_LENGTH"},
      {5, 8, "AN", "(ERR015)", "PATTERN_MISMATCHES_BIT_LENGTH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.message);
    try {
      Encode(c.value, c.bits, c.pattern);
      ADD_FAILURE() << "no failure";
    } catch (const Coded_Error& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.Kind(), c.kind);
    }
  }
  // A negative value, or a bit length outside 1 to 62, is a Range_Error whatever the pattern.
  EXPECT_THROW(Encode(-1, 22, "AANANA"), Range_Error);
  EXPECT_THROW(Encode(0, 0, ""), Range_Error);
  EXPECT_THROW(Encode(0, 63, "A"), Range_Error);
  EXPECT_THROW(Encode(0, 2147483647, "A"), Range_Error);
}

}  // namespace
}  // namespace tw
