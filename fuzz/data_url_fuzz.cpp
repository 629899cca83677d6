// Fuzzes the reading of an upload's content with arbitrary bytes, taken as
// a data URL: Base64_Payload either gives the part after the first
// ";base64," behind a leading "data:" or refuses with ERR388 / ERR389;
// Check_Base64 either refuses with ERR630 to ERR632 or gives the decoded
// size, and then Decode_Base64 hands on exactly that many bytes in pieces no
// larger than Decode_Piece, which encoded again in the standard alphabet
// give the text back (its URL-safe symbols read as "+" and "/", its padding
// made complete, and the unused bits of the last symbol cleared). A refused
// text hands on nothing. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "web/api/data_url.hpp"

namespace {

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::string_view bytes) {
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += k_alphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    text += k_alphabet[(n >> 18) & 63];
    text += k_alphabet[(n >> 12) & 63];
    text += rest == 2 ? k_alphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// Text as encode gives it back: URL-safe symbols made standard, unused
// bits of the last symbol cleared, padding completed.
std::string normalised(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '=') break;
    out += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  if (out.size() % 4 != 0) {
    const std::size_t last = out.size() - 1;
    const std::size_t value = k_alphabet.find(out[last]);
    const std::size_t kept = out.size() % 4 == 2 ? 0x30 : 0x3C;
    out[last] = k_alphabet[value & kept];
    out.append(4 - out.size() % 4, '=');
  }
  return out;
}

bool has_code(const std::exception& e, std::string_view code) {
  return std::string_view(e.what()).ends_with("(" + std::string(code) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view payload;
  try {
    payload = data_url::Base64_Payload(input);
  } catch (const Constraint_Error& e) {
    const bool prefixed = input.starts_with("data:");
    if (!has_code(e, prefixed ? "ERR389" : "ERR388")) std::abort();
    // Fuzz the decoding too, on the whole input.
    payload = input;
  }
  if (payload.size() > input.size()) std::abort();

  std::size_t expected = 0;
  bool valid = true;
  try {
    expected = data_url::Check_Base64(payload);
  } catch (const Constraint_Error& e) {
    if (!has_code(e, "ERR630") && !has_code(e, "ERR631") && !has_code(e, "ERR632")) std::abort();
    valid = false;
  }
  std::string decoded;
  try {
    data_url::Decode_Base64(payload, [&](std::string_view piece) {
      if (piece.empty() || piece.size() > data_url::Decode_Piece) std::abort();
      decoded += piece;
    });
    if (!valid) std::abort();
  } catch (const Constraint_Error&) {
    if (valid || !decoded.empty()) std::abort();
    return 0;
  }
  if (decoded.size() != expected) std::abort();
  if (encode(decoded) != normalised(payload)) std::abort();
  return 0;
}
