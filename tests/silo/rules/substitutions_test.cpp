/*
 * Checks the expansion of ${userid} and ${value} in templates. A template is scanned once from
 * left to right, and inserted text is not scanned again, so a user ID or value that looks like a
 * placeholder stays as it is. Unknown names are copied unchanged, and "$${" is the way to write a
 * literal "${". Substitute_OLS adds the cleaning rules of the OLS type to the result.
 */
#include "silo/rules/substitutions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tw {
namespace {

using namespace substitutions;

// A client context acting for User.
struct User_Context : Client_Context_R {
  explicit User_Context(const char* user) { Set_User_ID(To_OLS(user)); }
};

TEST(Substitutions, Substitute_String_Table) {
  struct Case {
    std::string templ;
    bool use_value;
    std::string value;
    std::string expected;
  };
  // In "$$${userid}" the first "$" is copied, the next three characters give "${", and the rest is
  // plain text. A name extends to the nearest "}", so "a${b${userid}c" holds the one unknown name
  // "b${userid". ${value} is replaced only when use_value is true, even if a value was passed.
  const std::vector<Case> cases = {
      {"", false, "", ""},
      {"p:Owner=${userid}", false, "", "p:Owner=alice"},
      {"${userid}${userid}", false, "", "alicealice"},
      {"$${userid}", false, "", "${userid}"},
      {"$$${userid}", false, "", "$${userid}"},
      {"$${", false, "", "${"},
      {"a$${b}${userid}", false, "", "a${b}alice"},
      {"${USERID}", false, "", "${USERID}"},
      {"${}", false, "", "${}"},
      {"${ userid}", false, "", "${ userid}"},
      {"${value}", false, "42", "${value}"},
      {"${value}", true, "42", "42"},
      {"x=${value};u=${userid}", true, "", "x=;u=alice"},
      {"${value}", true, "${userid}", "${userid}"},  // never scanned again
      {"a${b${userid}c", false, "", "a${b${userid}c"},
      {"${userid", false, "", "${userid"},
      {"${userid ${userid}", false, "", "${userid ${userid}"},
      {"${${userid}", false, "", "${${userid}"},
      {"${x}${userid}", false, "", "${x}alice"},
      {"cost $", false, "", "cost $"},
      {"cost $$", false, "", "cost $$"},
      {"$", false, "", "$"},
      {"}{$}", false, "", "}{$}"},
      {"https://x.org/t/${value}", true, "A 1", "https://x.org/t/A 1"},
  };
  User_Context ctx("alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(Substitute_String(ctx, c.templ, c.use_value, c.value), c.expected);
    EXPECT_EQ(Substitute(ctx, c.templ, c.use_value, c.value), c.expected);
  }
}

TEST(Substitutions, User_ID_Is_Copied_Verbatim) {
  // A user ID made of search-key or placeholder syntax stays plain text.
  User_Context ctx("a|b ${value} $${x}");
  EXPECT_EQ(Substitute_String(ctx, "${userid}", true, "v"), "a|b ${value} $${x}");
}

TEST(Substitutions, Base_Context_Fails_Only_When_Asked_For_User) {
  Context_Base_R base;
  // The escaped ${userid} needs no user, so a context without one must not be asked for it. The
  // lookup may happen only when a real placeholder is met.
  EXPECT_EQ(Substitute_String(base, "$${userid} ${value}", true, "7"), "${userid} 7");
  try {
    Substitute_String(base, "owner ${userid}");
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "No user ID for base context (ERR489)");
  }
}

TEST(Substitutions, Substitute_OLS_Cleans_Result) {
  User_Context ctx("alice");
  EXPECT_EQ(Substitute_OLS(ctx, To_OLS("Owner: ${userid}")).str(), "Owner: alice");
  // The raw result is "t-  a \t b  ". Cleaning turns each run of blanks and tabs into one space
  // and trims the end, which leaves "t- a b".
  EXPECT_EQ(Substitute_OLS(ctx, To_OLS("t-${value}"), true, "  a \t b  ").str(), "t- a b");
  EXPECT_EQ(Substitute_OLS(ctx, To_OLS("${value} x"), true, "").str(), "x");
  EXPECT_EQ(Substitute_OLS(ctx, To_OLS("${value}")).str(), "${value}");
  try {
    // The result is a single blank, which cleaning reduces to nothing, and an OLS may not be
    // empty.
    Substitute_OLS(ctx, To_OLS("${value}"), true, " ");
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Empty OLS type is not allowed (ERR097)");
  }
}

}  // namespace
}  // namespace tw
