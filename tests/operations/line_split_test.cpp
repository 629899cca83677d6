/*
 * Runs tables of input lines through Split_Line and compares either the exact word list or the
 * exact error text. Together the rows fix the rule that spaces and no-break spaces separate words
 * outside quotes, while tab, CR and LF are ordinary characters. A quoted word may be empty and
 * keeps its blanks.
 */
#include "operations/line_split.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw::cli {
namespace {

TEST(Line_Split, Words_And_Quotes) {
  struct Case {
    std::string line;
    UBS_Vectors words;
  };
  // Some literals are cut after \xA0 because a hex digit follows: "\xA0b" would be read as one
  // oversized escape.
  const Case cases[] = {
      {"", {}},
      {"    ", {}},
      {"\xA0 \xA0", {}},
      {"  lt   s=o  -n ", {"lt", "s=o", "-n"}},
      {"nt \"My title\" default \"Long summary text\"",
       {"nt", "My title", "default", "Long summary text"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"\"", {""}},
      {"a\tb", {"a\tb"}},
      {"\"x\" y", {"x", "y"}},
      {"\"x\"", {"x"}},
      {"a\xA0"
       "b",
       {"a", "b"}},
      {"\" lead  and trail \"", {" lead  and trail "}},
      {"\"in\xA0quotes\"", {"in\xA0quotes"}},
      {"a\r\nb", {"a\r\nb"}},
      // UTF-8: the no-break space separates, other characters stay whole.
      {"a\xC2\xA0"
       "b",
       {"a", "b"}},
      {"voil\xC3\xA0 \xE2\x82\xAC", {"voil\xC3\xA0", "\xE2\x82\xAC"}},
      {"\"\xC2\xA0\"", {"\xC2\xA0"}},
      {"\"x\"\xC2\xA0y", {"x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Split_Line(c.line), c.words);
  }
}

TEST(Line_Split, Errors_Quote_The_Whole_Line) {
  struct Case {
    std::string line;
    std::string code;
  };
  // ERR283 is a quote inside a bare word, ERR284 a quote left open, ERR285 a quote right after a
  // closing one, and ERR286 another character there, tab included.
  const Case cases[] = {
      {"dt ab\"c", "ERR283"}, {"a\"", "ERR283"},          {"nt \"open title", "ERR284"},
      {"\"", "ERR284"},       {"x \"a\"\"b\"", "ERR285"}, {"\"\"\"\"", "ERR285"},
      {"\"a\"b", "ERR286"},   {"\"a\"\tb", "ERR286"},     {"\"a\"\xC3\xA0", "ERR286"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Split_Line(c.line);
      ADD_FAILURE() << "no exception";
    } catch (const Parse_Error& e) {
      EXPECT_EQ(std::string(e.what()), "Can't parse this line \"" + c.line + "\" (" + c.code + ")");
    }
  }
}

}  // namespace
}  // namespace tw::cli
