/*
 * Derives from a session's token what is needed to recognise it: a SHA-256 digest that finds the
 * row, and an HMAC under the stored key that serves as anti-forgery token. Both give the same
 * result for the same input, so neither token itself has to be stored.
 */
#include "authn/session_secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/errors.hpp"
#include "core/hashes.hpp"
#include "core/rng.hpp"

namespace tw::session_secrets {

namespace {

std::string To_Hex(const unsigned char* bytes, std::size_t size, const char* digits) {
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0x0F]);
  }
  return hex;
}

bool Is_Lower_Hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string Token_Digest(std::string_view token) { return hashes::SHA256_Hex(token); }

bool Is_Digest(std::string_view stored) {
  return Is_Lower_Hex(stored, static_cast<std::size_t>(hashes::SHA256_Hex_Length));
}

std::string New_Key() {
  // Each random byte becomes two hexadecimal characters, so Key_Length / 2 bytes fill a key
  // exactly.
  std::array<unsigned char, Key_Length / 2> bytes{};
  rng::Secure_Random_Bytes(bytes.data(), bytes.size());
  std::string key = To_Hex(bytes.data(), bytes.size(), "0123456789abcdef");
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

bool Is_Key(std::string_view key) { return Is_Lower_Hex(key, Key_Length); }

std::string CSRF_Token(std::string_view key, std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(token.data()), token.size(), mac.data(),
           &size) == nullptr) {
    throw Program_Error("Anti-forgery token not made (ERR605)");
  }
  // Only the bytes that HMAC wrote are used: 32 for SHA-256, which gives 64 characters, although
  // mac has room for the largest digest.
  return To_Hex(mac.data(), size, "0123456789ABCDEF");
}

}  // namespace tw::session_secrets
