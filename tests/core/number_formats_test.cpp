/*
 * Pins the exact text and numbers the formatting helpers return, mostly by running tables of
 * inputs through them. Digits_Before_Point locates the leading digit of a value, and the
 * significant-digit and duration cases show how many decimals such a position leaves.
 */
#include "core/number_formats.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw::number_formats {
namespace {

using namespace std::chrono_literals;

// Only exactly 1 takes the singular, so both 0 and -1 use the plural word.
TEST(Number_Formats, Plural_Uses_Singular_Only_For_One) {
  EXPECT_EQ(Plural(1, "file", "files"), "1 file");
  EXPECT_EQ(Plural(0, "file", "files"), "0 files");
  EXPECT_EQ(Plural(12, "file", "files"), "12 files");
  EXPECT_EQ(Plural(-1, "file", "files"), "-1 files");
}

TEST(Number_Formats, Digits_Before_Point) {
  // The result equals floor(log10(|x|)) + 1, so fractions give zero or less: 0.05 has floor(-1.3)
  // = -2, hence -1. The sign of x plays no part, and 0.01 appears as double and long double
  // because neither holds it exactly.
  struct Case {
    long double x;
    int digits;
  } cases[] = {{123.4L, 3},      {100, 3},    {1, 1},         {0.5L, 0},   {0.05L, -1},
               {0.01, -1},       {0.01L, -1}, {-250, 3},      {9.999L, 1}, {1e-7L, -6},
               {0.0099999L, -2}, {99.99L, 2}, {1000.001L, 4}, {1e12L, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    EXPECT_EQ(Digits_Before_Point(c.x), c.digits);
  }
}

TEST(Number_Formats, Image_Significant) {
  // With keep_whole, digits before the point survive even beyond the requested count: 12345.6 at 3
  // gives 12346, otherwise 12300. Decimals must fit the rounded value, so 9.996 at 3 becomes 10.0,
  // not 10.00.
  struct Case {
    int significant;
    bool keep_whole;
    long double x;
    const char* text;
  } cases[] = {
      {3, true, 1.234567L, "1.23"},
      {3, true, 0.0123456L, "0.0123"},
      {3, true, 0.01L, "0.0100"},
      {3, true, 0, "0.00"},
      {3, true, -0.0L, "0.00"},
      {3, true, 9.996L, "10.0"},
      {3, true, 99.96L, "100"},
      {3, true, 123.4L, "123"},
      {3, true, 12345.6L, "12346"},
      {3, false, 12345.6L, "12300"},
      {3, true, -1.235L, "-1.24"},
      {1, true, 0.25L, "0.3"},
      {2, true, 1.5L, "1.5"},
      {2, true, 250, "250"},
      {1, true, 0.96L, "1"},
      {4, true, 0.99996L, "1.000"},
      {2, false, -0.0049999L, "-0.0050"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<double>(c.x)) + " sig " +
                 std::to_string(c.significant));
    EXPECT_EQ(Image_Significant(c.significant, c.keep_whole, c.x), c.text);
  }
}

TEST(Number_Formats, Image_Significant_Limits) {
  EXPECT_THROW(Image_Significant(0, true, 1), Range_Error);
  EXPECT_THROW(Image_Significant(3, true, 3e9L), Range_Error);  // beyond 32 bits
  EXPECT_EQ(Image_Significant(3, true, 2147483647.0L), "2147483647");
  // One digit before the point leaves 24 decimals, 26 characters with the point.
  EXPECT_THROW(Image_Significant(25, true, 1), Range_Error);  // longer than 20 characters
  EXPECT_THROW(Image_Significant(300, true, 1), Range_Error);
}

TEST(Number_Formats, Duration_Image_Shows_Seconds) {
  EXPECT_EQ(Duration_Image(1500ms, 2), "1.5");
  EXPECT_EQ(Duration_Image(250ms, 1), "0.3");
  EXPECT_EQ(Duration_Image(250s, 2), "250");
  EXPECT_EQ(Duration_Image(1234567ns, 3), "0.00123");
  EXPECT_EQ(Duration_Image(0ns, 2), "0.0");
}

}  // namespace
}  // namespace tw::number_formats
