/*
 * Reads the text in one pass from left to right: blanks are trimmed, then come the sign, a numeral
 * that may turn out to be the base of a second one, and the exponent. The number counts only when
 * nothing is left over. The value is held unsigned in 64 bits and checked against k_limit after
 * each step, so no multiplication can overflow; the sign is applied last.
 */
#include "selection/integer_value.hpp"

#include <cstdint>

namespace tw {

namespace {

// Magnitudes above this cannot be a signed 32-bit number, whatever the sign.
constexpr std::uint64_t k_limit = std::uint64_t{1} << 31;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base, so any other character ends a numeral by the same test as a digit too large
  // for it.
  return 99;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<std::int32_t> read() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    std::size_t end = text_.size();
    while (end > pos_ && is_blank(text_[end - 1])) --end;
    text_ = text_.substr(0, end);

    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    std::uint64_t value = 0;
    if (!numeral(10, value)) return std::nullopt;
    std::uint64_t base = 10;
    if (pos_ < text_.size() && text_[pos_] == '#') {
      // In "16#FF#" the 16 just read becomes the base, and the next numeral replaces the value
      // with 255.
      if (value < 2 || value > 16) return std::nullopt;
      base = value;
      ++pos_;
      if (!numeral(base, value)) return std::nullopt;
      if (pos_ >= text_.size() || text_[pos_] != '#') return std::nullopt;
      ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '+') ++pos_;
      std::uint64_t exponent = 0;
      // A huge exponent is no error in itself: "0E99999999999" is 0, so it is capped instead of
      // refused.
      if (!numeral(10, exponent, /*saturate=*/true)) return std::nullopt;
      // Ends early even for a capped exponent: zero stops it at once, and any other value at least
      // doubles each round and soon passes k_limit. "16#F#E1" gives 15 * 16 = 240.
      for (std::uint64_t i = 0; i < exponent && value != 0; ++i) {
        value *= base;
        if (value > k_limit) return std::nullopt;
      }
    }
    if (pos_ != text_.size()) return std::nullopt;
    // Only here may the value equal k_limit: -2147483648 fits, +2147483648 does not.
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    if (value >= k_limit) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }

 private:
  // Digits below Base with single underscores between them, into Value.
  // False on a syntax error, or on a value above k_limit unless Saturate
  // (which stops it just above the limit instead).
  bool numeral(std::uint64_t base, std::uint64_t& value, bool saturate = false) {
    value = 0;
    bool any = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '_') {
        // Looking ahead refuses "_1", "1_" and "1__0" alike.
        if (!any || pos_ + 1 >= text_.size() ||
            static_cast<std::uint64_t>(digit_value(text_[pos_ + 1])) >= base) {
          return false;
        }
        ++pos_;
        continue;
      }
      const auto digit = static_cast<std::uint64_t>(digit_value(c));
      if (digit >= base) break;
      value = value * base + digit;
      if (value > k_limit) {
        if (!saturate) return false;
        value = k_limit + 1;
      }
      any = true;
      ++pos_;
    }
    return any;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int32_t> integer_32_value(std::string_view text) { return Scanner(text).read(); }

}  // namespace tw
