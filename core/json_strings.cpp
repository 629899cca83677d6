// The JSON string writers of core/json_writer.hpp: Append_String (files,
// pure ASCII) and Append_UTF8_String (web answers). Both copy the bytes that
// stay as they are in runs, found sixteen bytes at a time; the scanning
// helpers are inlined into each writer, which the answers' speed needs.
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"
#include "core/json_writer.hpp"

namespace tw::json_writer {

namespace {

// How the two writers differ.
enum class Dialect {
  ASCII,  // above U+007F as \uXXXX (upper-case hex); invalid bytes per Bad_UTF8
  UTF8    // above U+007F unchanged; invalid bytes as U+FFFD; \u00xx lower-case
};

constexpr char k_upper_hex[] = "0123456789ABCDEF";
constexpr char k_lower_hex[] = "0123456789abcdef";
constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

void append_u_escape(UBS& out, std::uint32_t unit, const char* hex) {
  char text[6] = {'\\', 'u'};
  text[2] = hex[(unit >> 12) & 0xF];
  text[3] = hex[(unit >> 8) & 0xF];
  text[4] = hex[(unit >> 4) & 0xF];
  text[5] = hex[unit & 0xF];
  out.append(text, sizeof text);
}

void append_code_point(UBS& out, std::uint32_t cp) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10), k_upper_hex);
    append_u_escape(out, 0xDC00 + (cp & 0x3FF), k_upper_hex);
  } else {
    append_u_escape(out, cp, k_upper_hex);
  }
}

// The length of the valid UTF-8 character of two or more bytes at S[I], or
// 0 when the bytes there are not one (overlong forms, surrogates and code
// points above U+10FFFF are not valid).
[[gnu::always_inline]] inline std::size_t multibyte_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

// The code point of the valid character of Len bytes at S[I].
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
  static constexpr unsigned char k_lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
  std::uint32_t cp = static_cast<unsigned char>(s[i]) & k_lead_bits[len];
  for (std::size_t k = 1; k < len; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return cp;
}

// A byte written as it is by both writers without looking further: printable
// ASCII other than the quote and the backslash.
[[gnu::always_inline]] inline bool plain_byte(char b) {
  const auto c = static_cast<unsigned char>(b);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Whether the eight bytes at P are all plain (plain_byte). A word with any
// other byte is always told; the test looks at all eight at once.
[[gnu::always_inline]] inline bool plain_word(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t control = (x - ones * 0x20) & ~x;  // a byte below 0x20
  const std::uint64_t special = has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'));
  return ((control | special | x) & highs) == 0;
}

// How many of the N bytes at P are plain before the first that is not,
// looked at sixteen or eight at a time.
[[gnu::always_inline]] inline std::size_t plain_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, those of 0x80 and above are below 0x20 too.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i + 8 <= n && plain_word(p + i)) i += 8;
  while (i < n && plain_byte(p[i])) ++i;
  return i;
}

// The escape of an ASCII byte that is not plain, or nullptr for a control
// character without a short escape.
const char* short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

template <Dialect D>
void append_string(UBS& out, std::string_view s, Bad_UTF8 bad) {
  out += '"';
  std::size_t run = 0;  // the first byte not yet written
  const auto copy_run = [&](std::size_t end) { out.append(s.data() + run, end - run); };
  for (std::size_t i = 0; i < s.size();) {
    i += plain_prefix(s.data() + i, s.size() - i);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = multibyte_length(s, i);
      if (D == Dialect::UTF8 && len != 0) {
        i += len;  // stays in the run
        continue;
      }
      copy_run(i);
      if (len != 0) {
        append_code_point(out, code_point(s, i, len));
        i += len;
      } else if (D == Dialect::UTF8) {
        out += k_replacement;
        ++i;
      } else if (bad == Bad_UTF8::REFUSE) {
        throw Constraint_Error("Text is not valid UTF-8 at byte " + std::to_string(i) +
                               " (ERR610)");
      } else {
        append_u_escape(out, c, k_upper_hex);  // the Latin-1 character of the byte
        ++i;
      }
      run = i;
      continue;
    }
    copy_run(i);
    if (const char* escape = short_escape(c)) {
      out += escape;
    } else {
      append_u_escape(out, c, D == Dialect::ASCII ? k_upper_hex : k_lower_hex);
    }
    run = ++i;
  }
  copy_run(s.size());
  out += '"';
}

}  // namespace

void Append_String(UBS& out, std::string_view s, Bad_UTF8 bad) {
  append_string<Dialect::ASCII>(out, s, bad);
}

void Append_UTF8_String(UBS& out, std::string_view s) {
  append_string<Dialect::UTF8>(out, s, Bad_UTF8::AS_LATIN1);
}

}  // namespace tw::json_writer
