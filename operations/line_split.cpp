/*
 * Cuts a line into words with a four-state machine that takes one character at a time, where a
 * character is a whole valid UTF-8 sequence or else a single byte. Split does the work and throws
 * through Fail on misplaced quotes; Split_Line wraps it so that other exceptions also leave as
 * Parse_Error. The line a "b c" "" gives three words: a, b c and an empty one.
 */
#include "operations/line_split.hpp"

#include <exception>

#include "core/errors.hpp"
#include "core/misc.hpp"

namespace tw::cli {

namespace {

enum class Char_Kind { BLANK, QUOTE, OTHER };
enum class State { BETWEEN_WORDS, IN_PLAIN_WORD, IN_QUOTED_WORD, AFTER_CLOSING_QUOTE };

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the valid multi-byte UTF-8 sequence that starts at I, or 0
// when none does (then the byte stands for itself).
std::size_t Utf8_Length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned char {
    // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the line
    // end counts as invalid.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned char c = at(0);
  auto cont = [&](std::size_t k) { return In(at(k), 0x80, 0xBF); };
  if (In(c, 0xC2, 0xDF)) return cont(1) ? 2 : 0;
  // The narrower second-byte ranges here and below shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  if (c == 0xE0) return In(at(1), 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if (In(c, 0xE1, 0xEC) || In(c, 0xEE, 0xEF)) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return In(at(1), 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return In(at(1), 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (In(c, 0xF1, 0xF3)) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return In(at(1), 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

[[noreturn]] void Fail(std::string_view line, const char* code) {
  throw Parse_Error("Can't parse this line \"" + UBS(line) + "\" (" + code + ")");
}

UBS_Vectors Split(std::string_view line) {
  UBS_Vectors words;
  UBS word;
  State state = State::BETWEEN_WORDS;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t length = Utf8_Length(line, i);
    std::string_view ch;
    Char_Kind kind = Char_Kind::OTHER;
    if (length > 0) {
      ch = line.substr(i, length);
      // Whole sequences are compared, so the byte A0 inside another character, as in C3 A0, does
      // not split a word.
      if (ch == "\xC2\xA0") kind = Char_Kind::BLANK;
    } else {
      length = 1;
      ch = line.substr(i, 1);
      if (ch == " " || ch == "\xA0") kind = Char_Kind::BLANK;
      if (ch == "\"") kind = Char_Kind::QUOTE;
    }
    i += length;

    switch (state) {
      case State::BETWEEN_WORDS:
        if (kind == Char_Kind::QUOTE) {
          state = State::IN_QUOTED_WORD;
        } else if (kind == Char_Kind::OTHER) {
          word = ch;
          state = State::IN_PLAIN_WORD;
        }
        break;
      case State::IN_PLAIN_WORD:
        if (kind == Char_Kind::BLANK) {
          words.push_back(std::move(word));
          // A moved-from string has an unspecified value, so it is cleared before the next word is
          // gathered.
          word.clear();
          state = State::BETWEEN_WORDS;
        } else if (kind == Char_Kind::QUOTE) {
          Fail(line, "ERR283");
        } else {
          word += ch;
        }
        break;
      case State::IN_QUOTED_WORD:
        if (kind == Char_Kind::QUOTE) {
          words.push_back(std::move(word));
          word.clear();
          state = State::AFTER_CLOSING_QUOTE;
        } else {
          word += ch;
        }
        break;
      case State::AFTER_CLOSING_QUOTE:
        if (kind == Char_Kind::QUOTE) Fail(line, "ERR285");
        if (kind == Char_Kind::OTHER) Fail(line, "ERR286");
        // Only a blank gets this far, since Fail does not return.
        state = State::BETWEEN_WORDS;
        break;
    }
  }
  // A plain word may end with the line, whereas a quoted one must have been closed.
  if (state == State::IN_PLAIN_WORD) words.push_back(std::move(word));
  if (state == State::IN_QUOTED_WORD) Fail(line, "ERR284");
  return words;
}

}  // namespace

UBS_Vectors Split_Line(std::string_view line) {
  try {
    return Split(line);
  } catch (const Parse_Error&) {
    // Passed on unchanged, so that the specific code is not wrapped in ERR288.
    throw;
  } catch (...) {
    throw Parse_Error("Can't parse this line \"" + UBS(line) +
                      "\" (ERR288): " + misc::Exception_Text(std::current_exception()));
  }
}

}  // namespace tw::cli
