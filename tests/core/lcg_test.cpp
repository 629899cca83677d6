/*
 * Checks one step of a linear congruential generator, (a * x + c) % m over signed 64-bit integers
 * passed in the order m, c, a, x, and the Range_Error for arguments it refuses.
 */
#include "core/lcg.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.hpp"

namespace tw {
namespace {

using lcg::LCG_Next;

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

TEST(LCG, Next_Value) {
  EXPECT_EQ(LCG_Next(17, 3, 5, 7), 4);
  EXPECT_EQ(LCG_Next(4194304, 0, 1, 4194303), 4194303);
  EXPECT_EQ(LCG_Next(10, 0, 0, 99), 0);
  EXPECT_EQ(LCG_Next(k_max, 0, 1, k_max), 0);
  // 3037000499 is the largest integer whose square fits in a signed 64-bit value, and adding 7
  // still fits; one more, 3037000500, overflows in the cases below.
  EXPECT_EQ(LCG_Next(1000, 7, 3037000499, 3037000499), (9223372030926249001 + 7) % 1000);
}

TEST(LCG, Range_Overflow_And_Division_Errors) {
  struct Case {
    std::int64_t m, c, a, x;
    const char* why;
  } cases[] = {
      {0, 1, 1, 1, "modulus 0"},
      {-1, 1, 1, 1, "negative modulus"},
      {17, -1, 1, 1, "negative increment"},
      {17, 1, -1, 1, "negative multiplier"},
      {17, 1, 1, -1, "negative previous"},
      {17, 0, 3037000500, 3037000500, "product overflow"},
      {17, 0, k_max, 2, "product overflow"},
      {17, 1, 1, k_max, "sum overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(LCG_Next(c.m, c.c, c.a, c.x), Range_Error);
  }
}

}  // namespace
}  // namespace tw
