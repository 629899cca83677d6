#include "core/json_writer.hpp"

#include <cstdint>

#include "core/errors.hpp"

namespace tw::json_writer {

namespace {

constexpr char k_hex[] = "0123456789ABCDEF";

void append_u_escape(UBS& out, std::uint32_t unit) {
  out += "\\u";
  out += k_hex[(unit >> 12) & 0xF];
  out += k_hex[(unit >> 8) & 0xF];
  out += k_hex[(unit >> 4) & 0xF];
  out += k_hex[unit & 0xF];
}

void append_code_point(UBS& out, std::uint32_t cp) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

// Decodes one UTF-8 character of at least two bytes starting at S[I].
// Returns its length and sets Cp, or returns 0 when the bytes there are not
// a valid UTF-8 character.
std::size_t decode_multibyte(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

void append_value(UBS& out, const JSON_Value& v, Layout layout, Bad_UTF8 bad, int level);

void append_indent(UBS& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Writes an array or object: Each(out, element, level) writes one element
// (with its member name for objects) at the given level.
template <typename Range, typename Each>
void append_container(UBS& out, const Range& items, char open, char close, Layout layout, int level,
                      Each each) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    if (layout == Layout::PRETTY) {
      out += '\n';
      append_indent(out, level + 1);
    }
    each(item);
  }
  if (layout == Layout::PRETTY) {
    out += '\n';
    append_indent(out, level);
  }
  out += close;
}

void append_value(UBS& out, const JSON_Value& v, Layout layout, Bad_UTF8 bad, int level) {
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
      Append_String(out, v.get_ref<const std::string&>(), bad);
      return;
    case T::array:
      append_container(out, v.get_ref<const JSON_Value::array_t&>(), '[', ']', layout, level,
                       [&](const JSON_Value& e) { append_value(out, e, layout, bad, level + 1); });
      return;
    case T::object:
      append_container(out, v.get_ref<const JSON_Value::object_t&>(), '{', '}', layout, level,
                       [&](const auto& member) {
                         Append_String(out, member.first, bad);
                         out += layout == Layout::PRETTY ? ": " : ":";
                         append_value(out, member.second, layout, bad, level + 1);
                       });
      return;
    default:
      throw Constraint_Error(std::string("JSON value of kind ") + v.type_name() +
                             " cannot be written (ERR611)");
  }
}

}  // namespace

void Append_String(UBS& out, std::string_view s, Bad_UTF8 bad) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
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
            append_u_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = decode_multibyte(s, i, cp);
    if (len == 0) {
      if (bad == Bad_UTF8::REFUSE) {
        throw Constraint_Error("Text is not valid UTF-8 at byte " + std::to_string(i) +
                               " (ERR610)");
      }
      append_u_escape(out, c);
      ++i;
      continue;
    }
    append_code_point(out, cp);
    i += len;
  }
  out += '"';
}

UBS Write(const JSON_Value& value, Layout layout, Bad_UTF8 bad) {
  UBS out;
  append_value(out, value, layout, bad, 0);
  return out;
}

UBS To_Pretty(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::PRETTY, bad); }

UBS To_Compact(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::COMPACT, bad); }

}  // namespace tw::json_writer
