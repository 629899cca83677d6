// One step of the linear congruential generator that numbers the tickets of
// silos with LCG numbering. No state; any thread.
#pragma once

#include <cstdint>

namespace tw::lcg {

// (Multiplier * Previous + Increment) mod Modulus in signed 64-bit
// arithmetic, with no wider intermediate. Throws Range_Error when an argument
// is below 0, when Modulus is 0 (division by zero), and when the product or
// the sum leaves the signed 64-bit range (overflow): such a configuration
// fails rather than wrapping.
std::int64_t LCG_Next(std::int64_t modulus, std::int64_t increment, std::int64_t multiplier,
                      std::int64_t previous);

}  // namespace tw::lcg
