/*
 * Supplies random values from the kernel's getrandom and from two Mersenne Twisters, one for long
 * naturals and one for fractions. Each twister is seeded by Random_Natural when it is first
 * reached, so a getrandom failure can surface there.
 */
#include "core/rng.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "core/errors.hpp"

namespace tw::rng {

namespace {

// One Mersenne Twister behind its own mutex, seeded on construction.
class Locked_MT {
 public:
  Locked_MT() : engine_(static_cast<std::mt19937::result_type>(Random_Natural())) {}
  std::uint64_t Next_64() {
    std::lock_guard lock(mutex_);
    std::uint64_t high = engine_();
    // Two 32-bit draws under one lock form the value; drawing the high half in its own statement
    // fixes their order.
    return (high << 32) | engine_();
  }
  double Next_Fraction() {
    std::lock_guard lock(mutex_);
    return std::generate_canonical<double, 53>(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
};

Locked_MT& long_source() {
  // Built once even when threads race here; if seeding throws, the next call tries again.
  static Locked_MT source;
  return source;
}

Locked_MT& fraction_source() {
  static Locked_MT source;
  return source;
}

}  // namespace

void Secure_Random_Bytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  // getrandom may deliver fewer bytes than asked, so the loop moves on by what arrived.
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Program_Error(std::string("Random bytes are not available: ") + std::strerror(errno) +
                          " (ERR621)");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Seed_From_Urandom() {
  (void)long_source();
  (void)fraction_source();
}

std::int32_t Random_Natural() {
  std::uint32_t bits = 0;
  Secure_Random_Bytes(&bits, sizeof bits);
  // Clearing the top bit keeps the result non-negative: 0xFFFFFFFF becomes 2147483647.
  return static_cast<std::int32_t>(bits & 0x7FFFFFFFu);
}

std::int64_t Random_Long_Natural() {
  return static_cast<std::int64_t>(long_source().Next_64() & 0x7FFFFFFFFFFFFFFFull);
}

double Random_Float() { return fraction_source().Next_Fraction(); }

std::string Random_String(int n) {
  if (n < 1) throw Range_Error("Random_String: length below 1");
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(n));
  Secure_Random_Bytes(bits.data(), bits.size() * sizeof(std::uint32_t));
  std::string result;
  result.reserve(bits.size());
  // The mask gives an index from 0 to 31, matching the 32 symbols without bias: 33 becomes 1.
  for (std::uint32_t b : bits) result.push_back(Symbols[b & 31u]);
  return result;
}

}  // namespace tw::rng
