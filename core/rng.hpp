// The process-wide random sources. Each kind of value has a source of its
// own:
//   Random_Natural, Random_String  the operating system's secure generator
//                                  (getrandom, the /dev/urandom pool): PINs,
//                                  helper keys, lock identities, salts,
//                                  session tokens, staging names, seeds;
//   Random_Long_Natural            a Mersenne Twister (MT19937) source;
//   Random_Float                   another MT19937 source.
// The two MT19937 sources are seeded once each with one Random_Natural value,
// by Seed_From_Urandom at start-up (63-bit source first), or else at their
// first use. Every draw is safe from many threads at once (one mutex per MT
// source; the secure generator needs none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::rng {

// The 32 symbols of random texts, symbol 0 first.
inline constexpr std::string_view Symbols = "0123456789ABCDEFGHJKLMNPQRSTWXYZ";

// Seeds the 63-bit source and then the fraction source from the secure
// generator. Later calls do nothing.
void Seed_From_Urandom();

// 0 .. 2^31 - 1, from the secure generator.
std::int32_t Random_Natural();
// 0 .. 2^63 - 1, from the 63-bit source.
std::int64_t Random_Long_Natural();
// A fraction uniformly spread over 0.0 .. 1.0, from the fraction source.
double Random_Float();
// N symbols, each drawn separately and equally likely, from the secure
// generator. N below 1 raises Range_Error.
std::string Random_String(int n);

// Fills Buffer with bytes of the secure generator. When the operating system
// gives none, raises Program_Error "Random bytes are not available: <reason>
// (ERR621)".
void Secure_Random_Bytes(void* buffer, std::size_t size);

}  // namespace tw::rng
