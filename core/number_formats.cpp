/*
 * Formats numbers to a given count of significant digits, and counts with their noun.
 * Duration_Image hands seconds to Image_Significant, which finds the digits before the point,
 * rounds at that position, then checks the position again because rounding can move it. The final
 * position picks fixed-point or whole-number text.
 */
#include "core/number_formats.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

#include "core/errors.hpp"

namespace tw::number_formats {

namespace {

constexpr long double k_zero_limit = 0x1p-63L;
constexpr long double k_whole_tolerance = 1e-15L;

long double power_of_ten(int n) { return std::pow(10.0L, static_cast<long double>(n)); }

}  // namespace

std::string Plural(long long n, std::string_view singular, std::string_view plural_text) {
  if (n == 1) return "1 " + std::string(singular);
  return std::to_string(n) + " " + std::string(plural_text);
}

int Digits_Before_Point(long double x) {
  // X must not be 0: its logarithm is minus infinity, which fits no int.
  long double l = std::log10(std::fabs(x));
  // A power of ten whose logarithm came out a hair below the whole number
  // (1e-7 is not exact in binary) counts as that power.
  long double whole = std::round(l);
  if (std::fabs(l - whole) < k_whole_tolerance) return static_cast<int>(whole) + 1;
  return static_cast<int>(std::ceil(l));
}

long double Round_To_Significant(long double x, int before, int significant, bool keep_whole) {
  if (keep_whole && before >= significant) return std::round(x);
  int shift = significant - before;
  // Both branches scale by a non-negative power, since 100 is exact in binary and 0.01 is not.
  // 12345.6 to 3 digits has shift -2, so it becomes 123, then 12300.
  if (shift >= 0) return std::round(x * power_of_ten(shift)) / power_of_ten(shift);
  return std::round(x / power_of_ten(-shift)) * power_of_ten(-shift);
}

std::string Image_Significant(int significant, bool keep_whole, long double x) {
  if (significant < 1) throw Range_Error("Image_Significant: significant digits below 1");
  bool zero = std::fabs(x) < k_zero_limit;
  int before = zero ? 1 : Digits_Before_Point(x);
  long double y = Round_To_Significant(x, before, significant, keep_whole);
  // 9.996 with 3 digits rounds to 10.00, so before goes from 1 to 2 and one decimal is left: 10.0.
  if (!zero && y != 0 && Digits_Before_Point(y) != before) {
    before = Digits_Before_Point(y);
    y = Round_To_Significant(y, before, significant, keep_whole);
  }
  if (y == 0) y = 0;  // no "-0"
  std::string text;
  if (before < significant) {
    int decimals = significant - before;
    if (decimals >= 256) throw Range_Error("Image_Significant: too many digits after the point");
    char buffer[320];
    int n = std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, y);
    // snprintf returns the untruncated length, so 320 or more means the text was cut.
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) {
      throw Range_Error("Image_Significant: number does not fit");
    }
    text = buffer;
  } else {
    long double whole = std::round(y);
    if (!(whole >= INT_MIN && whole <= INT_MAX)) {
      throw Range_Error("Image_Significant: whole number beyond 32 bits");
    }
    text = std::to_string(static_cast<long long>(whole));
  }
  if (text.size() > 20) throw Range_Error("Image_Significant: text longer than 20 characters");
  return text;
}

std::string Duration_Image(std::chrono::nanoseconds d, int significant) {
  // Dividing as long double keeps the fraction: 1500000000 ns with 3 digits gives 1.50.
  long double seconds = static_cast<long double>(d.count()) / 1.0e9L;
  return Image_Significant(significant, true, seconds);
}

}  // namespace tw::number_formats
