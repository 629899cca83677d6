/*
 * Gathers every byte difference into one flag that is tested only after the loop, so a mismatch
 * never ends it early.
 */
#include "core/secure_compare.hpp"

#include <algorithm>

namespace tw::secure_compare {

bool Equal_Constant_Time(std::string_view a, std::string_view b) {
  const std::size_t length = std::max(a.size(), b.size());
  // Unequal lengths start at 1, since zero padding alone would make "a" equal "a" plus a zero
  // byte.
  volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference = difference | static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

}  // namespace tw::secure_compare
