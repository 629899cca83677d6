// Values read from the segments of an API path. Segments arrive decoded and
// may hold any bytes; these readers take only what they accept, strictly.
// No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/string_types.hpp"

namespace tw::path_values {

// The ticket number Segment names (To_TNS: letters upper-cased, everything
// but 0-9 and A-Z dropped), or nothing when no letter or digit is left: a
// number that names no ticket.
std::optional<TNS> Ticket_Number(std::string_view segment);

// Segment as a whole number when it is an optional sign ("+" or "-")
// followed by one or more decimal digits and nothing else, within the range
// of a 32-bit integer; nothing otherwise ("1abc", " 1", "" and "+" are not
// numbers).
std::optional<std::int32_t> Strict_Integer(std::string_view segment);

}  // namespace tw::path_values
