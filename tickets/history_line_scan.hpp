// A fast reader for the history lines that the system writes itself: one
// compact JSON object of strings and a small "num2". It accepts a line only
// when the full JSON reader would read the same item from it without a
// failure, and declines everything else (other JSON types, a key twice,
// escapes or UTF-8 that JSON refuses, a missing member, an unknown change
// text, a "num2" that is not a plain non-negative 32-bit integer), so that
// the full reader decides those lines and reports them with its own
// failures. No state, no locks; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/ticket_types.hpp"

namespace tw::ticket_ops {

// The item of Line, or nothing when the line is not of the plain shape
// above. Never throws but for lack of memory.
std::optional<History_Item> Scan_History_Line(std::string_view line);

}  // namespace tw::ticket_ops
