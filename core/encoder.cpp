/*
 * Cuts the value's bits, padded to the bit length, into groups that the pattern sets, and uses
 * each group as an index into its letter's alphabet.
 */
#include "core/encoder.hpp"

#include "core/binary.hpp"
#include "core/errors.hpp"

namespace tw::encoder {

namespace {

// Each alphabet must hold as many symbols as its group has values: 16 for 4 bits, 8 for 3.
constexpr std::string_view k_alphabet_a = "ABCDEFGHJKLMPRTX";
constexpr std::string_view k_alphabet_n = "23456789";

}  // namespace

UBS Encode(std::int64_t value, int bit_length, std::string_view pattern) {
  if (value < 0 || bit_length < 1) {
    throw Range_Error("Encode: value " + std::to_string(value) + " or bit length " +
                      std::to_string(bit_length) + " out of range");
  }
  // Checked before the bits are made, so a huge bit length allocates nothing.
  if (bit_length > 62) {
    throw Range_Error("Encode: bit length " + std::to_string(bit_length) + " above 62");
  }
  // With at most 62 bits the shift stays clear of the sign bit.
  if (value >= (std::int64_t{1} << bit_length)) throw Input_Too_Long_For_Bit_Length("(ERR011)");
  UBS bits = binary::Binary_Image_Padded(value, bit_length);

  UBS result;
  std::size_t used = 0;
  for (char c : pattern) {
    std::size_t width;
    std::string_view alphabet;
    if (c == 'A') {
      width = 4;
      alphabet = k_alphabet_a;
      if (bits.size() - used < width) throw Pattern_Mismatches_Bit_Length("(ERR012)");
    } else if (c == 'N') {
      width = 3;
      alphabet = k_alphabet_n;
      if (bits.size() - used < width) throw Pattern_Mismatches_Bit_Length("(ERR013)");
    } else {
      throw Invalid_Pattern_Character("(ERR014)");
    }
    // In 22 bits 123456 is 0000 0111 100 0100 100 0000, read as 0, 7, 4, 4, 4, 0: A, H, 6, E, 6,
    // A.
    result += alphabet[binary::Bits_To_Integer(std::string_view(bits).substr(used, width))];
    used += width;
  }
  if (used != static_cast<std::size_t>(bit_length)) throw Pattern_Mismatches_Bit_Length("(ERR015)");
  return result;
}

}  // namespace tw::encoder
