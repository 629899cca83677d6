/*
 * Compares pairs of strings for equality over their full length, covering empty strings, embedded
 * NULs and a difference in the first or last byte.
 */
#include "core/secure_compare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::secure_compare {
namespace {

TEST(Secure_Compare, EqualOnlyWhenEveryByteAndTheLengthMatch) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // Explicit lengths keep the NULs, so "a" plus NUL must differ from "a".
  const std::vector<Case> cases = {
      {"", "", true},
      {"123456789012", "123456789012", true},
      {"123456789012", "123456789013", false},
      {"023456789012", "123456789012", false},
      {"12345678901", "123456789012", false},
      {"123456789012", "1234567890120", false},
      {"", "1", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("a\0", 2), "a", false},
      {"Key", "key", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(Equal_Constant_Time(c.a, c.b), c.equal);
    // Swapped, so a length mismatch is tried with the shorter string on either side.
    EXPECT_EQ(Equal_Constant_Time(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace tw::secure_compare
