/*
 * Converts between whole numbers and base-2 text by repeated halving and doubling.
 */
#include "core/binary.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw::binary {

UBS Binary_Image(std::int64_t n) {
  if (n < 0) throw Range_Error("Binary_Image: negative value " + std::to_string(n));
  if (n == 0) return "0";
  UBS digits;
  // Remainders come lowest digit first: 6 gives 0, 1, 1, which is reversed below to "110".
  for (; n > 0; n /= 2) digits += static_cast<char>('0' + n % 2);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

UBS Binary_Image_Padded(std::int64_t n, int width) {
  return misc::Pad(Binary_Image(n), width, true, '0');
}

std::int64_t Bits_To_Integer(std::string_view bits) {
  // Leading zeros count towards the limit too; 62 ones give 2^62 - 1, which still fits.
  if (bits.size() > 62) {
    throw Range_Error("Bits_To_Integer: overflow with " + std::to_string(bits.size()) + " digits");
  }
  std::int64_t value = 0;
  for (char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
  return value;
}

}  // namespace tw::binary
