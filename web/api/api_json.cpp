#include "web/api/api_json.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.hpp"

namespace tw::api_json {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character of two or more bytes at S[I], or
// 0 when the bytes there are not one (overlong forms, surrogates and code
// points above U+10FFFF are not valid).
std::size_t multibyte_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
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

bool plain_byte(char b) {
  const auto c = static_cast<unsigned char>(b);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Whether the eight bytes at P are all plain (plain_byte). A word with any
// other byte is always told; the test looks at all eight at once.
bool plain_word(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t control = (x - ones * 0x20) & ~x;  // a byte below 0x20
  const std::uint64_t special = has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'));
  return ((control | special | x) & highs) == 0;
}

// How many of the N bytes at P are plain before the first that is not: the
// bytes copied as they are, looked at sixteen or eight at a time.
std::size_t plain_prefix(const char* p, std::size_t n) {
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

void append_indent(UBS& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

template <typename Range, typename Each>
void append_container(UBS& out, const Range& items, char open, char close, int level, Each each) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += '\n';
    append_indent(out, level + 1);
    each(item);
  }
  out += '\n';
  append_indent(out, level);
  out += close;
}

}  // namespace

void Append_Value(UBS& out, const JSON_Value& v, int level) {
  using T = JSON_Value::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      out += v.dump();
      return;
    case T::string:
      Append_String(out, v.get_ref<const std::string&>());
      return;
    case T::array:
      append_container(out, v.get_ref<const JSON_Value::array_t&>(), '[', ']', level,
                       [&](const JSON_Value& e) { Append_Value(out, e, level + 1); });
      return;
    case T::object:
      append_container(out, v.get_ref<const JSON_Value::object_t&>(), '{', '}', level,
                       [&](const auto& member) {
                         Append_String(out, member.first);
                         out += ": ";
                         Append_Value(out, member.second, level + 1);
                       });
      return;
    default:
      throw Constraint_Error(std::string("JSON value of kind ") + v.type_name() +
                             " cannot be written (ERR611)");
  }
}

void Append_String(UBS& out, std::string_view s) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  // Bytes that stay as they are are copied in runs, not one by one.
  std::size_t run = 0;
  const auto copy_run = [&](std::size_t end) { out.append(s.data() + run, end - run); };
  for (std::size_t i = 0; i < s.size();) {
    i += plain_prefix(s.data() + i, s.size() - i);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = multibyte_length(s, i);
      if (len != 0) {
        i += len;
        continue;
      }
    }
    copy_run(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += k_hex[c >> 4];
          out += k_hex[c & 0xF];
        } else {
          out += k_replacement;  // a byte that begins no valid UTF-8 character
        }
    }
    ++i;
    run = i;
  }
  copy_run(s.size());
  out += '"';
}

UBS To_Text(const JSON_Value& value) {
  UBS out;
  Append_Value(out, value, 0);
  return out;
}

}  // namespace tw::api_json
