// Base-2 digits of whole numbers, most significant first. No state; any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::binary {

// The digits of N without leading zeros ("0" for zero). N below 0: Range_Error.
UBS Binary_Image(std::int64_t n);

// Binary_Image(N) with zeros in front up to Width digits; never cut when
// longer. N below 0 or Width below 1: Range_Error.
UBS Binary_Image_Padded(std::int64_t n, int width);

// The value of Bits read as base-2 digits, most significant first: every '1'
// counts, every other character counts as 0; the empty text gives 0. More than
// 62 digits: Range_Error (overflow).
std::int64_t Bits_To_Integer(std::string_view bits);

}  // namespace tw::binary
