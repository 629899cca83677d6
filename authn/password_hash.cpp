/*
 * Makes salts, and computes and compares password hashes. The salt text alone decides the
 * algorithm: Hash_Password and Is_Current_Form both ask Marked_Iterations, which tells a valid
 * count, a damaged marked salt and an unmarked salt apart. Rows of both forms can therefore share
 * a table without a version column.
 */
#include "authn/password_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <optional>

#include "core/errors.hpp"
#include "core/hashes.hpp"
#include "core/rng.hpp"

namespace tw::password_hash {

namespace {

constexpr std::string_view k_marker = "pbkdf2_sha256$";
constexpr int k_salt_symbols = 22;
constexpr int k_max_iterations = 100000000;

// The iteration count of a current-form salt; nothing for an older-form salt;
// 0 for a marked salt without a valid count.
std::optional<int> Marked_Iterations(std::string_view salt) {
  if (salt.substr(0, k_marker.size()) != k_marker) return std::nullopt;
  std::string_view rest = salt.substr(k_marker.size());
  std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos || dollar == 0) return 0;
  int iterations = 0;
  // Everything up to the dollar sign must be part of the number: "600000$..." gives 600000, while
  // "12x$..." stops at the x and gives 0, as does a number too large for int.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dollar, iterations);
  if (error != std::errc() || end != rest.data() + dollar) return 0;
  if (iterations < 1 || iterations > k_max_iterations) return 0;
  return iterations;
}

std::string To_Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(k_digits[bytes[i] >> 4]);
    hex.push_back(k_digits[bytes[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

std::string New_Salt() {
  return std::string(k_marker) + std::to_string(k_iterations) + "$" +
         rng::Random_String(k_salt_symbols);
}

std::string Hash_Password(std::string_view salt, std::string_view password) {
  std::optional<int> iterations = Marked_Iterations(salt);
  if (!iterations) {
    std::string text;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // password in a freed buffer that the cleanse below does not reach.
    text.reserve(salt.size() + password.size());
    text.append(salt).append(password);
    std::string hash = hashes::SHA256_Hex(text);
    OPENSSL_cleanse(text.data(), text.size());
    return hash;
  }
  // Hashes_Equal refuses empty texts, so a damaged salt does not verify even against an empty
  // stored hash.
  if (*iterations == 0) return {};
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), *iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    throw Program_Error("Password hashing failed (ERR654)");
  }
  std::string hash = To_Hex(key.data(), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  return hash;
}

bool Is_Current_Form(std::string_view salt) {
  std::optional<int> iterations = Marked_Iterations(salt);
  return iterations && *iterations >= k_iterations;
}

bool Hashes_Equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first.
  if (a.empty() || a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tw::password_hash
