/*
 * Computes one generator step in checked arithmetic, testing the arguments before it multiplies,
 * so that a returned number lies in 0 .. Modulus - 1.
 */
#include "core/lcg.hpp"

#include "core/errors.hpp"

namespace tw::lcg {

std::int64_t LCG_Next(std::int64_t modulus, std::int64_t increment, std::int64_t multiplier,
                      std::int64_t previous) {
  if (modulus < 0 || increment < 0 || multiplier < 0 || previous < 0) {
    throw Range_Error("LCG_Next: negative argument");
  }
  if (modulus == 0) throw Range_Error("LCG_Next: division by zero");
  std::int64_t product, sum;
  if (__builtin_mul_overflow(multiplier, previous, &product) ||
      __builtin_add_overflow(product, increment, &sum)) {
    throw Range_Error("LCG_Next: overflow");
  }
  // Modulus 100, Increment 7, Multiplier 13 and Previous 42 give 546 + 7 = 553, so 53.
  return sum % modulus;
}

}  // namespace tw::lcg
