// The plain history line reader; the full reader is item_from_line in
// ticket_ops_history.cpp.
#include "tickets/history_line_scan.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "core/string_types.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::ticket_ops {

namespace {

// A cursor over a line it does not own; the text must outlive the scanner. p_ moves from the start
// towards end_, and the methods compare the two before reading a byte. After a failed string or
// number the cursor may stand in the middle of it, so the caller has to give up the line.
class Line_Scanner {
 public:
  explicit Line_Scanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  // Consumes the character only when it matches; otherwise the cursor stays where it was.
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool next_is(char c) const { return p_ != end_ && *p_ == c; }

  // A JSON string at the cursor into Out, with the checks of a strict JSON
  // reader: no control characters, known escapes, paired surrogates,
  // well-formed UTF-8.
  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    for (;;) {
      // Plain ASCII is appended as one run. The run stops at a quote, a backslash, a control
      // character or a byte from 0x80 up, and each is then handled below.
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x80) {
        ++p_;
      }
      out.append(run, p_);
      // The line ended before the closing quote.
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (!escape(out)) return false;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  // A non-negative integer of at most 32 bits, written as JSON writes one.
  bool small_integer(std::int32_t& value) {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // A leading zero must stand alone: for 007 the cursor stops after the first 0 and the final
    // check refuses the next digit.
    if (*p_ == '0') {
      ++p_;
      value = 0;
    } else {
      std::int64_t v = 0;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        v = v * 10 + (*p_ - '0');
        // Testing after each digit keeps v far below the 64-bit limit. 2147483647 is accepted,
        // 2147483648 is refused.
        if (v > std::numeric_limits<std::int32_t>::max()) return false;
        ++p_;
      }
      value = static_cast<std::int32_t>(v);
    }
    // Refuses fractions and exponents such as 1.5 or 1e3. Other characters are left for the
    // caller, which accepts only blanks, a comma or the closing brace.
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E' && (*p_ < '0' || *p_ > '9'));
  }

 private:
  // Reads exactly four hex digits in either case and leaves the cursor behind them.
  bool hex4(unsigned& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char h = *p_;
      unsigned d;
      if (h >= '0' && h <= '9') {
        d = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + d;
    }
    return true;
  }

  // Entered with the cursor just after the backslash; appends the decoded character as UTF-8.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned code;
    if (!hex4(code)) return false;
    // A low surrogate is valid only as the second half of a pair, so one that comes first is
    // refused.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    // The size of the code decides the number of bytes; each byte after the first carries six
    // bits. For example, 0xE9 becomes C3 A9 and 0x1F600 becomes F0 9F 98 80.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (RFC 3629).
  bool utf8_sequence(std::string& out) {
    const auto lead = static_cast<unsigned char>(*p_);
    int length;
    // The allowed range of the second byte. It is narrowed below for E0 and F0 to exclude overlong
    // forms, for ED to exclude surrogates and for F4 to stay within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length is checked before the following bytes are read, so a sequence cut off by the end
    // of the line is refused.
    if (end_ - p_ < length) return false;
    for (int i = 1; i < length; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    }
    out.append(p_, p_ + length);
    p_ += length;
    return true;
  }

  const char* p_;
  const char* end_;
};

// The order matters: ISO to WHAT are the required members checked by a loop, NUM2 is optional, and
// OTHER must stay last because it gives the size of the seen array.
enum Member { ISO, LOCALE, SHORT, CHANGE, WHO, WHAT, NUM2, OTHER };

Member member_of(std::string_view key) {
  if (key == "timestamp-iso8601") return ISO;
  if (key == "timestamp-locale") return LOCALE;
  if (key == "timestamp-short") return SHORT;
  if (key == "change") return CHANGE;
  if (key == "who") return WHO;
  if (key == "what") return WHAT;
  if (key == "num2") return NUM2;
  return OTHER;
}

}  // namespace

// Reads one flat JSON object into a History_Item and gives nullopt for any departure from the
// expected form. Members may come in any order. Unknown ones are skipped, but their values must be
// strings too, so a nested object, a null or a number there refuses the line.
std::optional<History_Item> Scan_History_Line(std::string_view line) {
  Line_Scanner in(line);
  History_Item item;
  std::string key, value, who, what, change;
  bool seen[OTHER] = {};
  in.skip_blanks();
  if (!in.take('{')) return std::nullopt;
  in.skip_blanks();
  // An empty object gets past the syntax but is refused later, since the required members are
  // missing.
  if (!in.next_is('}')) {
    for (;;) {
      if (!in.string(key)) return std::nullopt;
      in.skip_blanks();
      if (!in.take(':')) return std::nullopt;
      in.skip_blanks();
      const Member m = member_of(key);
      if (m != OTHER) {
        // A known member given twice refuses the line; repeated unknown ones are let through.
        if (seen[m]) return std::nullopt;
        seen[m] = true;
      }
      if (m == NUM2) {
        if (!in.small_integer(item.NUM2)) return std::nullopt;
      } else {
        // The value of an unknown member is still parsed, into a scratch string, to check it and
        // move past it.
        std::string& target = m == ISO      ? item.TIMESTAMP_8601
                              : m == LOCALE ? item.TIMESTAMP_LOCALE
                              : m == SHORT  ? item.TIMESTAMP_SHORT
                              : m == CHANGE ? change
                              : m == WHO    ? who
                              : m == WHAT   ? what
                                            : value;
        if (!in.string(target)) return std::nullopt;
      }
      in.skip_blanks();
      if (in.take(',')) {
        in.skip_blanks();
        // After a comma the loop demands another key, so a trailing comma before the brace is
        // refused.
        continue;
      }
      break;
    }
  }
  if (!in.take('}')) return std::nullopt;
  in.skip_blanks();
  if (!in.at_end()) return std::nullopt;
  for (int m = ISO; m <= WHAT; ++m) {
    if (!seen[m]) return std::nullopt;
  }
  bool known = false;
  for (int i = 0; i < Change_Type_Count; ++i) {
    // The position of the text in Change_Texts becomes the Change_Type value, so the table and the
    // enumeration must keep the same order.
    if (change == Change_Texts[static_cast<std::size_t>(i)]) {
      item.CHANGE = static_cast<Change_Type>(i);
      known = true;
      break;
    }
  }
  if (!known) return std::nullopt;
  // Whatever the two conversions throw is turned into nullopt, the same answer as for a malformed
  // line.
  try {
    item.WHO = To_OLS(who);
    item.WHAT = To_MLS(what);
  } catch (...) {
    return std::nullopt;
  }
  return item;
}

}  // namespace tw::ticket_ops
