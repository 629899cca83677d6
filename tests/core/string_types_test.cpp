/*
 * Checks the conversions to the cleaned text types and how those types compare, sort and join. A
 * conversion first cleans its input and then refuses an empty result, except for MLS, which may be
 * empty. OLS compares without regard to letter case, and TNS sorts by its bytes.
 */
#include "core/string_types.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw {
namespace {

// Letters and digits stay, letters in upper case, and the rest is dropped, including the two bytes
// of a non-ASCII letter.
TEST(String_Types, To_TNS_Cleans_And_Refuses_Empty) {
  struct Case {
    std::string in, out;
  } cases[] = {{"t-0012", "T0012"},
               {" 12 ", "12"},
               {"#12ab", "12AB"},
               {"\xC3\xBC"
                "1",
                "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(To_TNS(c.in).str(), c.out);
  }
  for (std::string bad : {"--", ""}) {
    try {
      To_TNS(bad);
      FAIL() << bad;
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "Empty TNS type is not allowed (ERR096)");
    }
  }
  EXPECT_EQ(To_TNS(To_OLS("Ab c")).str(), "ABC");
}

// Runs of blanks and tabs become one blank, and spaces at the ends go. A line break vanishes
// without leaving a blank, so two lines are joined directly unless a space stood before the break.
TEST(String_Types, To_OLS_Cleans_Blanks_And_Bytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Big   red\tdog  ", "Big red dog"},
      {"a\t\tb", "a b"},
      {"a \t b", "a b"},
      {"line one\nline two", "line oneline two"},
      {"line one \nline two", "line one line two"},
      {"a`b", "ab"},
      {"a ` b", "a b"},
      {"caf\xC3\xA9", "caf"},
      {"\t", " "},
      {"\tx", " x"},
      {"x\t", "x "},
      // Texts that are clean already come back unchanged; one fault makes
      // the whole text go through the cleaning.
      {"Big red dog", "Big red dog"},
      {"a~b_c!", "a~b_c!"},
      {"a  b", "a b"},
      {" a b", "a b"},
      {"a b ", "a b"},
      {"a\x7F"
       "b",
       "ab"},
      {"a b\x01", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(To_OLS(c.in).str(), c.out);
  }
  // Spaces alone are refused, although the lone tab above gives a single blank.
  for (std::string bad : {"   ", ""}) {
    try {
      To_OLS(bad);
      FAIL() << bad;
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "Empty OLS type is not allowed (ERR097)");
    }
  }
  EXPECT_TRUE(To_MLS("").empty());
  // An empty TNS converts to an empty OLS without the exception that an empty string causes.
  EXPECT_TRUE(To_OLS(TNS()).empty());
}

TEST(String_Types, OLS_Ignores_Letter_Case) {
  EXPECT_EQ(To_OLS("Foo"), To_OLS("FOO"));
  EXPECT_EQ(To_OLS("foo"), To_OLS("FOO"));
  EXPECT_LT(To_OLS("apple"), To_OLS("Banana"));
  // The underscore, 0x5F, lies between the upper-case and lower-case letters in ASCII. It comes
  // first here because letters compare as lower case: 'b' is 0x62, but 'B' would be 0x42.
  EXPECT_LT(To_OLS("a_b"), To_OLS("ab"));
  EXPECT_LT(To_OLS("_x"), To_OLS("Zeta"));
  OLS_Sets set{To_OLS("Tag")};
  set.insert(To_OLS("TAG"));
  EXPECT_EQ(set.size(), 1u);
  OLS_OLS_Vectors_Maps map;
  Insert(map, To_OLS("Colour"), {});
  // A set ignores a key it already has; Insert throws, also when the key differs only in case.
  EXPECT_THROW(Insert(map, To_OLS("colour"), {}), Constraint_Error);
  EXPECT_TRUE(Contains(OLS_Vectors{To_OLS("urgent")}, To_OLS("Urgent")));
}

TEST(String_Types, TNS_Byte_Order_And_Joining) {
  // Digits compare as characters, so '1' before '9' decides and the numeric value does not count.
  EXPECT_LT(To_TNS("A10"), To_TNS("A9"));
  TNS_Sets set{To_TNS("3"), To_TNS("100"), To_TNS("20")};
  std::vector<std::string> order;
  for (const auto& t : set) order.push_back(t.str());
  EXPECT_EQ(order, (std::vector<std::string>{"100", "20", "3"}));
  UBS joined = To_OLS("a") + To_OLS("b");
  EXPECT_EQ(joined, "ab");
  EXPECT_EQ("x" + To_TNS("1") + 'y', "x1y");
}

}  // namespace
}  // namespace tw
