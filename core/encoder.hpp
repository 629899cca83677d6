// Ticket numbers of letters and digits made from a value: the value is written
// as Bit_Length bits, most significant first, and read back in groups, one
// group per pattern letter:
//   A  4 bits, symbol from "ABCDEFGHJKLMPRTX" (index 0 first)
//   N  3 bits, symbol from "23456789"
// With the pattern "AANANA" and 22 bits, 123456 becomes AH6E6A.
// No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::encoder {

// One symbol per pattern character, the first for the most significant bits.
// The first failing check, in this order, is raised:
// - Value below 0 or Bit_Length below 1, then Bit_Length above 62: Range_Error;
// - Value not below 2^Bit_Length: Input_Too_Long_For_Bit_Length "(ERR011)";
// - walking the pattern: an A with fewer than 4 bits left:
//   Pattern_Mismatches_Bit_Length "(ERR012)"; an N with fewer than 3 bits
//   left: "(ERR013)"; any other character (lower case too):
//   Invalid_Pattern_Character "(ERR014)";
// - bits left over at the end (an empty pattern too):
//   Pattern_Mismatches_Bit_Length "(ERR015)".
UBS Encode(std::int64_t value, int bit_length, std::string_view pattern);

}  // namespace tw::encoder
