/*
 * Turns one decoded path segment into a ticket number or a 32-bit integer, or into nothing when
 * the segment does not qualify.
 */
#include "web/api/path_values.hpp"

#include <limits>

namespace tw::path_values {

std::optional<TNS> Ticket_Number(std::string_view segment) {
  for (const char c : segment) {
    const bool letter_or_digit =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter_or_digit) return To_TNS(segment);
  }
  return std::nullopt;
}

std::optional<std::int32_t> Strict_Integer(std::string_view segment) {
  bool negative = false;
  if (!segment.empty() && (segment.front() == '+' || segment.front() == '-')) {
    negative = segment.front() == '-';
    segment.remove_prefix(1);
  }
  if (segment.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One past the maximum is let through because the sign is applied later: "-2147483648" passes,
    // "2147483648" is refused below. Stopping here also keeps a long run of digits from
    // overflowing the 64-bit value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace tw::path_values
