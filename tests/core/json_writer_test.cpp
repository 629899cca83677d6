/*
 * Checks the exact bytes the JSON writer gives in its pretty and compact layouts, and how it
 * escapes strings. Whole values go through To_Pretty and To_Compact; single strings go straight to
 * Append_String and Append_UTF8_String. Much of the code concerns bytes that are not valid UTF-8,
 * which are refused, written as Latin-1 or replaced, depending on the function and the mode
 * passed. The later tests move such bytes through longer texts to reach code that handles many
 * bytes at a time.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

using json_writer::Bad_UTF8;
using json_writer::To_Compact;
using json_writer::To_Pretty;

// Builds one value with nested, empty and null parts for both layout tests. The explicit array and
// object calls matter: from bare braces the library would guess, and takes a list of pairs that
// each start with a string for an object.
JSON_Value sample() {
  JSON_Value t = JSON_Value::object();
  t["number"] = "AB12";
  t["title"] = "Fix it";
  t["tags"] = JSON_Value::array();
  t["entries"] = JSON_Value::array({JSON_Value::object(
      {{"text", "a\nb"}, {"entry_number", 1}, {"who", "al"}, {"hidden", false}})});
  t["properties"] =
      JSON_Value::array({JSON_Value::object({{"key", "k"}, {"value", "v"}}), JSON_Value::object()});
  t["n"] = nullptr;
  return t;
}

// Each level indents by two spaces. An empty array or object still puts its closing bracket on a
// line of its own, at the indent of the line that opened it, and no line end follows the last
// brace.
TEST(Json_Writer, Pretty_Layout_Exact_Bytes) {
  EXPECT_EQ(To_Pretty(sample()),
            "{\n"
            "  \"number\": \"AB12\",\n"
            "  \"title\": \"Fix it\",\n"
            "  \"tags\": [\n"
            "  ],\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"text\": \"a\\nb\",\n"
            "      \"entry_number\": 1,\n"
            "      \"who\": \"al\",\n"
            "      \"hidden\": false\n"
            "    }\n"
            "  ],\n"
            "  \"properties\": [\n"
            "    {\n"
            "      \"key\": \"k\",\n"
            "      \"value\": \"v\"\n"
            "    },\n"
            "    {\n"
            "    }\n"
            "  ],\n"
            "  \"n\": null\n"
            "}");
}

TEST(Json_Writer, Compact_Layout_Exact_Bytes) {
  EXPECT_EQ(To_Compact(sample()),
            "{\"number\":\"AB12\",\"title\":\"Fix it\",\"tags\":[],\"entries\":[{\"text\":"
            "\"a\\nb\",\"entry_number\":1,\"who\":\"al\",\"hidden\":false}],\"properties\":"
            "[{\"key\":\"k\",\"value\":\"v\"},{}],\"n\":null}");
}

// The largest unsigned number, 18446744073709551615, does not fit a signed 64-bit integer and
// would lose digits as a double, so it must be written as unsigned. In the nested case [[1,[]]]
// the innermost closing bracket stands at four spaces, its depth of two times two.
TEST(Json_Writer, Scalars_Empties_And_Nesting) {
  struct Case {
    JSON_Value value;
    std::string pretty, compact;
  } cases[] = {
      {JSON_Value::object(), "{\n}", "{}"},
      {JSON_Value::array(), "[\n]", "[]"},
      {JSON_Value::array({JSON_Value::array(), JSON_Value::object()}), "[\n  [\n  ],\n  {\n  }\n]",
       "[[],{}]"},
      {JSON_Value::array({JSON_Value::array({1, JSON_Value::array()})}),
       "[\n  [\n    1,\n    [\n    ]\n  ]\n]", "[[1,[]]]"},
      {JSON_Value::object({{"a", JSON_Value::object({{"b", JSON_Value::object()}})}}),
       "{\n  \"a\": {\n    \"b\": {\n    }\n  }\n}", "{\"a\":{\"b\":{}}}"},
      {JSON_Value(-42), "-42", "-42"},
      {JSON_Value(std::int64_t{9223372036854775807}), "9223372036854775807", "9223372036854775807"},
      {JSON_Value(std::uint64_t{18446744073709551615u}), "18446744073709551615",
       "18446744073709551615"},
      {JSON_Value(0), "0", "0"},
      {JSON_Value(true), "true", "true"},
      {JSON_Value(nullptr), "null", "null"},
      {JSON_Value("x"), "\"x\"", "\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(To_Pretty(c.value), c.pretty);
    EXPECT_EQ(To_Compact(c.value), c.compact);
  }
}

TEST(Json_Writer, Keeps_First_Set_Member_Order) {
  JSON_Value v = JSON_Value::object();
  v["z"] = 1;
  v["a"] = 2;
  // Setting a member again replaces its value but leaves it in its first place, so z stays ahead
  // of a.
  v["z"] = 3;
  EXPECT_EQ(To_Compact(v), "{\"z\":3,\"a\":2}");
}

// Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// part 0x3D gives D83D and whose low ten bits 0x200 give DE00. The slash and the byte 7F are
// written unchanged.
TEST(Json_Writer, Escapes_And_Non_Ascii) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1F", 3), "\"\\u0000\\u0001\\u001F\""},
      {"a/b\x7F~ ", "\"a/b\x7F~ \""},
      {"caf\xC3\xA9", "\"caf\\u00E9\""},  // U+00E9
      {"\xC2\x80", "\"\\u0080\""},        // lowest two-byte
      {"\xDF\xBF", "\"\\u07FF\""},        // highest two-byte
      {"\xE2\x80\x9C"
       "q\xE2\x80\x9D",
       "\"\\u201Cq\\u201D\""},
      {"\xEF\xBF\xBF", "\"\\uFFFF\""},
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},  // U+1F600
      {"\xF0\x90\x80\x80", "\"\\uD800\\uDC00\""},  // U+10000
      {"\xF4\x8F\xBF\xBF", "\"\\uDBFF\\uDFFF\""},  // U+10FFFF
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // A string by itself has no layout, so both writers must give the same bytes.
    EXPECT_EQ(To_Compact(JSON_Value(c.in)), c.out);
    EXPECT_EQ(To_Pretty(JSON_Value(c.in)), c.out);
  }
  // Member names are escaped the same way.
  EXPECT_EQ(To_Compact(JSON_Value::object({{"k\xC3\xA9\n", 1}})), "{\"k\\u00E9\\n\":1}");
}

TEST(Json_Writer, Output_Is_Ascii_And_Reads_Back) {
  std::string text = "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \"q\"\n\t\x01 \xC3\xA9";
  JSON_Value v = JSON_Value::object({{"s", text}, {"l", JSON_Value::array({text})}});
  for (const std::string& out : {To_Pretty(v), To_Compact(v)}) {
    // The cast is needed where char is signed: a byte of 0x80 or more would be negative there and
    // pass the comparison.
    for (char ch : out) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << out;
    EXPECT_EQ(JSON_Value::parse(out), v);
  }
}

// The offset counts bytes from 0 and names the start of the bad sequence, not the byte that showed
// the fault: E2 80 q is reported at 0, and C3 A9 C3 at 2, since its first two bytes are valid.
TEST(Json_Writer, Invalid_Utf8_Refused_Or_Written_As_Latin1) {
  struct Case {
    std::string in;
    std::size_t at;
    std::string latin1;
  } cases[] = {
      {"ab\xE9", 2, "\"ab\\u00E9\""},  // Latin-1 byte, text ends
      {"\xE9t\xE9", 0, "\"\\u00E9t\\u00E9\""},
      {"x\x80y", 1, "\"x\\u0080y\""},                               // stray continuation byte
      {"\xC0\xAF", 0, "\"\\u00C0\\u00AF\""},                        // overlong '/'
      {"\xE0\x80\xAF", 0, "\"\\u00E0\\u0080\\u00AF\""},             // overlong three-byte
      {"\xED\xA0\x80", 0, "\"\\u00ED\\u00A0\\u0080\""},             // encoded surrogate
      {"\xF4\x90\x80\x80", 0, "\"\\u00F4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
      {"\xF5\x80", 0, "\"\\u00F5\\u0080\""},
      {"\xE2\x80", 0, "\"\\u00E2\\u0080\""},      // truncated
      {"\xC3\xA9\xC3", 2, "\"\\u00E9\\u00C3\""},  // valid, then truncated
      {"\xE2\x80q", 0, "\"\\u00E2\\u0080q\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latin1);
    try {
      // The array puts a bracket before the string in the output, yet the offset must still count
      // from the start of the string.
      To_Compact(JSON_Value::array({c.in}));
      ADD_FAILURE() << "not refused";
    } catch (const Constraint_Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Text is not valid UTF-8 at byte " + std::to_string(c.at) + " (ERR610)");
    }
    // Only bytes outside a valid sequence are taken as Latin-1, one character each. C3 A9 C3
    // therefore gives two characters, U+00E9 and U+00C3, not three.
    EXPECT_EQ(To_Compact(JSON_Value(c.in), Bad_UTF8::AS_LATIN1), c.latin1);
  }
}

// The two string forms (files: Append_String; web answers:
// Append_UTF8_String) on the same texts, each alone and between plain runs
// long enough to be looked at many bytes at a time.
TEST(Json_Writer, Both_String_Forms_On_Tricky_Texts) {
  // A dash in the file member marks a text that Append_String refuses by default; only then is
  // latin1 filled in. The utf8 member keeps valid characters as they are, replaces each bad byte
  // with one U+FFFD, and has lower-case hex digits, 001f where the file form has 001F.
  struct Case {
    std::string in;
    std::string file;  // also the AS_LATIN1 form when not refused
    std::string latin1;
    std::string utf8;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"say \"hi\" \\", R"(say \"hi\" \\)", "", R"(say \"hi\" \\)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)", "", R"(\b\f\n\r\t)"},
      {std::string("\x00\x01\x1F", 3), R"(\u0000\u0001\u001F)", "", R"(\u0000\u0001\u001f)"},
      {"a/b\x7F~ ", "a/b\x7F~ ", "", "a/b\x7F~ "},
      {"caf\xC3\xA9", R"(caf\u00E9)", "", "caf\xC3\xA9"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", R"(\u201Cq\u201D)", "", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"\xF0\x9F\x98\x80", R"(\uD83D\uDE00)", "", "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", R"(\uDBFF\uDFFF)", "", "\xF4\x8F\xBF\xBF"},
      {"ab\xFF", "-", R"(ab\u00FF)", "ab" + fffd},
      {"x\x80y", "-", R"(x\u0080y)", "x" + fffd + "y"},
      {"\xE2\x80", "-", R"(\u00E2\u0080)", fffd + fffd},
      {"\xC0\xAF", "-", R"(\u00C0\u00AF)", fffd + fffd},
      {"\xED\xA0\x80", "-", R"(\u00ED\u00A0\u0080)", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", "-", R"(\u00F4\u0090\u0080\u0080)", fffd + fffd + fffd + fffd},
      {"\xC3\xA9\xC3", "-", R"(\u00E9\u00C3)", "\xC3\xA9" + fffd},
      {"q\"\xC3\xA9\n\xFF", "-", R"(q\"\u00E9\n\u00FF)", "q\\\"\xC3\xA9\\n" + fffd},
  };
  // These are plain ASCII characters, which need no escaping and cannot complete a cut-off
  // sequence, so the expected middle part is the same alone and between runs.
  const std::string run = "0123456789abcdefghij";
  for (const Case& c : cases) {
    for (const std::string& around : {std::string(), run}) {
      SCOPED_TRACE(c.in + (around.empty() ? " alone" : " between runs"));
      const std::string in = around + c.in + around;
      const auto quoted = [&](const std::string& out) { return '"' + around + out + around + '"'; };
      // For a text that is not refused, the mode makes no difference, so the file form is expected
      // again.
      const std::string latin1 = c.file == "-" ? c.latin1 : c.file;
      UBS out;
      if (c.file == "-") {
        EXPECT_THROW(json_writer::Append_String(out, in), Constraint_Error);
      } else {
        json_writer::Append_String(out, in);
        EXPECT_EQ(out, quoted(c.file));
      }
      // The functions add to what the buffer already holds, so it is emptied before each call;
      // this also drops anything a refused call may have added before it threw.
      out.clear();
      json_writer::Append_String(out, in, Bad_UTF8::AS_LATIN1);
      EXPECT_EQ(out, quoted(latin1));
      out.clear();
      json_writer::Append_UTF8_String(out, in);
      EXPECT_EQ(out, quoted(c.utf8));
    }
  }
}

// As the web form (tests/web/api), the file form looks at plain text many
// bytes at a time: any one byte that needs escaping or is not valid UTF-8,
// at any place of a block or of the bytes after the last whole block, must
// still be found.
TEST(Json_Writer, Every_Byte_Is_Found_At_Every_Place_Of_A_Long_Text) {
  // Works out the expected form of one byte independently of the writer. The short escapes are
  // tried first, because several of them are control characters that would otherwise get the
  // longer form.
  const auto escaped = [](unsigned char c) -> std::string {
    const std::string shorts[][2] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\b", "\\b"}, {"\f", "\\f"},
                                     {"\n", "\\n"},  {"\r", "\\r"},  {"\t", "\\t"}};
    for (const auto& [byte, escape] : shorts) {
      if (byte[0] == static_cast<char>(c)) return escape;
    }
    if (c < 0x20 || c >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      return hex;
    }
    return std::string(1, static_cast<char>(c));
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxy";
  // The 25 letters and 256 byte values make 6400 texts, each differing from the plain one in a
  // single place. The neighbours are ASCII, so a byte of 0x80 or more can never be part of a valid
  // sequence.
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string in = plain;
      in[at] = static_cast<char>(c);
      UBS out;
      json_writer::Append_String(out, in, Bad_UTF8::AS_LATIN1);
      // ASSERT ends the test at the first mismatch, where EXPECT could report thousands.
      ASSERT_EQ(out, "\"" + plain.substr(0, at) + escaped(static_cast<unsigned char>(c)) +
                         plain.substr(at + 1) + "\"")
          << "byte " << c << " at " << at;
      // The same text without the Latin-1 mode must be refused, and the offset in the message must
      // be the very place the byte was put.
      if (c >= 0x80) {
        try {
          json_writer::Append_String(out, in);
          ADD_FAILURE() << "byte " << c << " at " << at << " not refused";
        } catch (const Constraint_Error& e) {
          ASSERT_EQ(std::string(e.what()),
                    "Text is not valid UTF-8 at byte " + std::to_string(at) + " (ERR610)");
        }
      }
    }
  }
}

TEST(Json_Writer, Refuses_Binary_Values) {
  // Binary values have no form in JSON. Placing one inside an array shows that the refusal also
  // comes from a nested value.
  JSON_Value v = JSON_Value::array({JSON_Value::binary({1, 2})});
  EXPECT_THROW(To_Pretty(v), Constraint_Error);
}

}  // namespace
}  // namespace tw
