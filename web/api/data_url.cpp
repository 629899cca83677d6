/*
 * Cuts a data URL down to its Base64 part and decodes that piece by piece. Check_Base64 walks the
 * whole text first, so the decoding loop needs no error path of its own. Both share a table built
 * at compile time that maps each byte to its six-bit value or to a mark.
 */
#include "web/api/data_url.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/errors.hpp"

namespace tw::data_url {

namespace {

// Both marks lie above 63, the largest symbol value, so they cannot be mistaken for one.
constexpr std::uint8_t k_not_base64 = 0xFF;
constexpr std::uint8_t k_padding = 0xFE;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(k_not_base64);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<std::uint8_t>(i);
    values['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(52 + i);
  values['+'] = values['-'] = 62;
  values['/'] = values['_'] = 63;
  values['='] = k_padding;
  return values;
}

constexpr std::array<std::uint8_t, 256> k_values = make_values();

std::string hex_byte(unsigned char c) {
  static constexpr char k_hex[] = "0123456789abcdef";
  return std::string("0x") + k_hex[c >> 4] + k_hex[c & 0x0F];
}

}  // namespace

std::string_view Base64_Payload(std::string_view data_uri) {
  static constexpr std::string_view k_prefix = "data:";
  static constexpr std::string_view k_marker = ";base64,";
  if (!data_uri.starts_with(k_prefix)) {
    throw Constraint_Error("Data URI without expected prefix (ERR388)");
  }
  // The search starts right after the prefix, so a URL without a media type works:
  // "data:;base64,QQ==" gives "QQ==".
  const std::size_t marker = data_uri.find(k_marker, k_prefix.size());
  if (marker == std::string_view::npos) {
    throw Constraint_Error("Data URI without expected base64 marker (ERR389)");
  }
  return data_uri.substr(marker + k_marker.size());
}

std::size_t Check_Base64(std::string_view text) {
  // At most two trailing "=" are taken off; in "A===" the third stays within the counted symbols
  // and raises ERR631 below.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=' && text.size() - symbols < 2) --symbols;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t value = k_values[c];
    if (value == k_not_base64) {
      throw Constraint_Error("Base64 content holds the byte " + hex_byte(c) + " at offset " +
                             std::to_string(i) + ", outside its alphabet (ERR630)");
    }
    if (value == k_padding && i < symbols) {
      throw Constraint_Error("Base64 content has padding out of place at offset " +
                             std::to_string(i) + " (ERR631)");
    }
  }
  const bool padded = symbols < text.size();
  // Padding may be absent but not incomplete: "QQ" and "QQ==" pass, "QQ=" does not.
  if (symbols % 4 == 1 || (padded && text.size() % 4 != 0)) {
    throw Constraint_Error("Base64 content of " + std::to_string(text.size()) +
                           " symbols cannot be decoded (ERR632)");
  }
  // "QUJDRA==" has 6 symbols: 3 bytes for the full group of four, and 2 - 1 = 1 for the rest, 4 in
  // all.
  return symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
}

void Decode_Base64(std::string_view text, const Byte_Sink& sink) {
  const std::size_t size = Check_Base64(text);
  std::string piece;
  piece.reserve(std::min(size, Decode_Piece));
  std::uint32_t bits = 0;
  int held = 0;  // bits held in Bits
  for (const char ch : text) {
    const std::uint8_t value = k_values[static_cast<unsigned char>(ch)];
    if (value == k_padding) break;
    // At most 12 bits are ever held. For "QUI=", 16 and 20 make 1044, which gives byte 65 and
    // leaves 4; with 8 that makes 264, which gives byte 66.
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      piece += static_cast<char>((bits >> held) & 0xFF);
      bits &= (1u << held) - 1;
      if (piece.size() == Decode_Piece) {
        // The view handed on is valid only during the call, since the buffer is reused for the
        // next piece.
        sink(piece);
        piece.clear();
      }
    }
  }
  if (!piece.empty()) sink(piece);
}

}  // namespace tw::data_url
