/*
 * Hashes a ticket number's bytes into a bucket index, with the first byte as the lowest digit of a
 * polynomial, and turns an index into a zero-padded decimal name. Both forms of a number go
 * through the text overload, so they land in the same bucket. Nothing is kept between calls: the
 * settings come from the context, and each function that reads the modulus applies its own lower
 * limit to it.
 */
#include "selection/cache/file_cache.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw::file_cache {

namespace {

[[noreturn]] void too_long(std::string_view number) {
  throw Range_Error("Ticket number “" + std::string(number) +
                    "” is too long for the cache bucket arithmetic (ERR681)");
}

int decimal_digits(std::int64_t n) { return static_cast<int>(std::to_string(n).size()); }

}  // namespace

std::int64_t Cache_Bucket(const Context_Base_R& ctx, const TNS& number) {
  return Cache_Bucket(ctx, std::string_view(number.str()));
}

std::int64_t Cache_Bucket(const Context_Base_R& ctx, std::string_view number) {
  const std::int64_t multiplier = ctx.Config.cache_calc_multiplier;
  const std::int64_t modulus = ctx.Config.cache_calc_modulus;
  // With no negative factor the sum cannot drop below zero, so the remainder at the end is never
  // negative.
  if (multiplier < 0) {
    throw Range_Error("cache_calc_multiplier " + std::to_string(multiplier) +
                      " is negative (ERR880)");
  }
  // With multiplier 7 and modulus 17, "A2" gives 65 + 50 × 7 = 415, and 415 mod 17 is bucket 7.
  std::int64_t sum = 0;
  std::int64_t power = 1;
  bool first = true;
  for (unsigned char c : number) {
    // The power for this character is formed only when a character needs it,
    // so the last character never causes a spurious overflow.
    if (!first && __builtin_mul_overflow(power, multiplier, &power)) too_long(number);
    first = false;
    std::int64_t term = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(c), power, &term)) too_long(number);
    if (__builtin_add_overflow(sum, term, &sum)) too_long(number);
  }
  // Checked after the loop, so a number that overflows reports ERR681 even when the modulus is
  // unusable too.
  if (modulus == 0) throw Range_Error("Division by zero: cache_calc_modulus is 0 (ERR881)");
  if (modulus < 0) {
    throw Range_Error("cache_calc_modulus " + std::to_string(modulus) + " is negative (ERR882)");
  }
  return sum % modulus;
}

UBS Bucket_Name(const Context_Base_R& ctx, std::int64_t bucket) {
  const std::int64_t modulus = ctx.Config.cache_calc_modulus;
  if (modulus < 1) {
    throw Range_Error("cache_calc_modulus " + std::to_string(modulus) + " is below 1 (ERR883)");
  }
  return misc::Pad(std::to_string(bucket), decimal_digits(modulus - 1), true, '0');
}

UBS Cache_File_Name(const Context_Base_R& ctx, const TNS& number) {
  return Bucket_Name(ctx, Cache_Bucket(ctx, number));
}

std::int64_t Last_Bucket(const Context_Base_R& ctx) {
  const std::int64_t modulus = ctx.Config.cache_calc_modulus;
  if (modulus < 2) {
    throw Range_Error("cache_calc_modulus " + std::to_string(modulus) + " is below 2 (ERR884)");
  }
  return modulus - 1;
}

}  // namespace tw::file_cache
