// Reading a property value as a signed 32-bit whole number, in the forms that
// a person may write one: "42", " -5 ", "+7", "1_000", "16#FF#", "2#1010#",
// "1E3", "16#F#E1". No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// The number Text holds, or nothing when it holds none or one outside the
// signed 32-bit range. Accepted: blanks (space, tab) around; an optional
// sign '+' or '-' directly before the number; decimal digits with single
// underscores between digits; or a based number base#digits# with a decimal
// base from 2 to 16 and digits 0-9 a-f (either case) below the base; either
// form optionally followed by an exponent E or e, an optional '+' and decimal
// digits (a negative exponent is refused). Never throws.
std::optional<std::int32_t> integer_32_value(std::string_view text);

}  // namespace tw
