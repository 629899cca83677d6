/*
 * Holds Scan_History_Line, which turns one JSON history line into an item or returns nothing,
 * against the full JSON reader as the reference. The tests start from one plain line and scan it
 * as it stands, with a part replaced, or after random byte edits. Whatever the scanner accepts
 * must carry the values the JSON reader finds, and the table of declined lines must give no item,
 * even where a line is valid JSON.
 */
#include "tickets/history_line_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json_reader.hpp"
#include "core/string_types.hpp"

namespace tw {
namespace {

using ticket_ops::Scan_History_Line;

const std::string k_plain =
    R"({"timestamp-iso8601":"2024-03-05 09:07:03","timestamp-locale":"Tue Mar 05 09:07:03 2024",)"
    R"("timestamp-short":"Tue 05 Mar 24, 09:07","number":"AB12","change":"add_entry",)"
    R"("who":"alice","what":"Line one\n\"zwei\" \u00FC \u201Cx\u201D \ud83d\ude00","num2":3})";

std::string with(std::string line, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced. If from does not occur, find returns npos and replace
  // throws std::out_of_range, so a misspelt case fails instead of testing the unchanged line.
  line.replace(line.find(from), from.size(), to);
  return line;
}

// What the full JSON reader makes of the members the scanner reads, when it
// reads the line at all.
bool same_as_json_reader(const std::string& line, const History_Item& item) {
  JSON_Value object;
  try {
    object = json_reader::Parse(line, "<data>");
  } catch (...) {
    // A line the scanner accepted but the JSON reader refuses counts as a disagreement.
    return false;
  }
  const auto text = [&](const char* key) { return object.at(key).get<std::string>(); };
  // CHANGE is not part of this comparison. An absent num2 must have been scanned as 0.
  return text("timestamp-iso8601") == item.TIMESTAMP_8601 &&
         text("timestamp-locale") == item.TIMESTAMP_LOCALE &&
         text("timestamp-short") == item.TIMESTAMP_SHORT && To_OLS(text("who")) == item.WHO &&
         To_MLS(text("what")) == item.WHAT &&
         (object.contains("num2") ? object.at("num2").get<std::int64_t>() : 0) == item.NUM2;
}

TEST(History_Line_Scan, Reads_Plain_Lines_As_The_JSON_Reader_Does) {
  const auto item = Scan_History_Line(k_plain);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->CHANGE, Change_Type::ADD_ENTRY);
  EXPECT_EQ(item->WHAT.str(),
            "Line one\n\"zwei\" \xC3\xBC \xE2\x80\x9Cx\xE2\x80\x9D \xF0\x9F\x98\x80");
  EXPECT_EQ(item->NUM2, 3);
  EXPECT_TRUE(same_as_json_reader(k_plain, *item));

  struct Case {
    const char* name;
    std::string line;
  };
  // Several cases sit on a limit: 2147483647 is the largest 32-bit signed value, and F4 8F BF BF
  // encodes U+10FFFF, the last code point. The blanks case drops the opening brace with substr(1)
  // to put another member in front.
  const Case accepted[] = {
      {"no num2", with(k_plain, R"(,"num2":3)", "")},
      {"num2 0", with(k_plain, R"("num2":3)", R"("num2":0)")},
      {"largest num2", with(k_plain, R"("num2":3)", R"("num2":2147483647)")},
      {"blanks and CR", " \t{ \"other\" : \"x\" ,\n" + k_plain.substr(1) + " \r"},
      {"escapes", with(k_plain, "Line one", R"(a\/b\\c\b\f\r\t\u0041\u00e9)")},
      {"raw UTF-8",
       with(k_plain, "Line one", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    const auto scanned = Scan_History_Line(c.line);
    // Has to be an ASSERT, since the next line dereferences the result; a declined line therefore
    // ends the test before the later cases.
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(same_as_json_reader(c.line, *scanned));
  }
}

TEST(History_Line_Scan, Leaves_Every_Other_Line_To_The_JSON_Reader) {
  struct Case {
    const char* name;
    std::string line;
  };
  // Some cases lie one step past an accepted limit: 2147483648, and F4 90 80 80, which would be
  // U+110000. Others, such as 3.0 or 3e0, are valid JSON that is still declined. The control
  // character case has a real tab byte, unlike the accepted \t escape. The unterminated line stops
  // after 40 bytes, inside the first timestamp's value.
  const Case declined[] = {
      {"empty", ""},
      {"not an object", "[1]"},
      {"text after the object", k_plain + " x"},
      {"missing member", with(k_plain, R"("who":"alice",)", "")},
      {"member twice", with(k_plain, R"("who":"alice")", R"("who":"alice","who":"bob")")},
      {"unknown change", with(k_plain, "add_entry", "add_entries")},
      {"who not a string", with(k_plain, R"("alice")", "1")},
      {"other member not a string", with(k_plain, R"("AB12")", "12")},
      {"negative num2", with(k_plain, R"("num2":3)", R"("num2":-3)")},
      {"num2 too large", with(k_plain, R"("num2":3)", R"("num2":2147483648)")},
      {"num2 with fraction", with(k_plain, R"("num2":3)", R"("num2":3.0)")},
      {"num2 with exponent", with(k_plain, R"("num2":3)", R"("num2":3e0)")},
      {"num2 leading zero", with(k_plain, R"("num2":3)", R"("num2":03)")},
      {"num2 as text", with(k_plain, R"("num2":3)", R"("num2":"3")")},
      {"blank who", with(k_plain, R"("alice")", R"("  ")")},
      {"control character", with(k_plain, "Line one", "a\tb")},
      {"unknown escape", with(k_plain, "Line one", R"(\x41)")},
      {"short \\u", with(k_plain, "Line one", R"(\u00F)")},
      {"lone low surrogate", with(k_plain, "Line one", R"(\udc00)")},
      {"high surrogate alone", with(k_plain, "Line one", R"(\ud83dx)")},
      {"overlong UTF-8", with(k_plain, "Line one", "\xC0\xAF")},
      {"UTF-8 surrogate", with(k_plain, "Line one", "\xED\xA0\x80")},
      {"beyond U+10FFFF", with(k_plain, "Line one", "\xF4\x90\x80\x80")},
      {"cut UTF-8", with(k_plain, "Line one", "\xE2\x82")},
      {"unterminated", k_plain.substr(0, 40)},
      {"trailing comma", with(k_plain, R"(,"num2":3})", R"(,"num2":3,})")},
  };
  for (const Case& c : declined) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Scan_History_Line(c.line));
  }
}

// Random damage to a plain line: whatever the scanner still accepts, the JSON
// reader reads the same way.
TEST(History_Line_Scan, Accepts_Damaged_Lines_Only_When_The_JSON_Reader_Agrees) {
  // The fixed seed and plain remainders, rather than a library distribution, give the same edits
  // on every run.
  std::mt19937 rng(20261218);
  // JSON punctuation, digits and pieces of UTF-8 sequences, chosen to hit the places where a
  // scanner and a full reader could part ways.
  const std::string bytes = "\"\\{}:,0123456789u \xC3\xA9\xED\xF4\x80\xBF\x01";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = k_plain;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // Taken from the current size, because an earlier edit may have lengthened or shortened the
      // line. Three edits at most cannot empty it.
      const std::size_t at = rng() % line.size();
      const char b = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          line[at] = b;
          break;
        case 1:
          line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), b);
          break;
        default:
          line.erase(at, 1);
          break;
      }
    }
    const auto scanned = Scan_History_Line(line);
    // Declining is allowed for any damaged line; only acceptance has to be justified.
    if (!scanned) continue;
    ++accepted;
    EXPECT_TRUE(same_as_json_reader(line, *scanned)) << line;
  }
  // Without this, a scanner that declined everything would pass the loop.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace tw
