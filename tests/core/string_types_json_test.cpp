/*
 * Checks how cleaned texts are read out of JSON, by object and key or from a value already at
 * hand. The cleaning and the refusal of empty texts are those of the plain conversions, and the
 * JSON library's own exceptions reach the caller unchanged.
 */
#include "core/string_types_json.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tw {
namespace {

TEST(String_Types_JSON, Reads_And_Cleans_Texts) {
  JSON_Value o = JSON_Value::parse(
      R"({"t": "ab-12", "o": "  Big \t dog ", "m": "  line\n\tnext  ", "n": 5, "e": "  "})");
  EXPECT_EQ(Get_TNS(o, "t").str(), "AB12");
  EXPECT_EQ(Get_OLS(o, "o").str(), "Big dog");
  // Unlike OLS, MLS keeps outer blanks, tabs and line breaks.
  EXPECT_EQ(Get_MLS(o, "m").str(), "  line\n\tnext  ");
  EXPECT_EQ(Get_OLS(o["o"]).str(), "Big dog");
  EXPECT_EQ(Get_TNS(o["t"]).str(), "AB12");
}

TEST(String_Types_JSON, Failures_Pass_Through) {
  JSON_Value o = JSON_Value::parse(R"({"n": 5, "e": "  ", "z": "--"})");
  EXPECT_THROW(Get_OLS(o, "n"), JSON_Value::type_error);
  EXPECT_THROW(Get_MLS(o, "n"), JSON_Value::type_error);
  EXPECT_THROW(Get_TNS(o["n"]), JSON_Value::type_error);
  EXPECT_THROW(Get_OLS(o, "missing"), JSON_Value::out_of_range);
  // Looking up a key in an array is a type error, not a missing key.
  EXPECT_THROW(Get_MLS(JSON_Value::array({"x"}), "m"), JSON_Value::type_error);
  try {
    Get_OLS(o, "e");
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Empty OLS type is not allowed (ERR097)");
  }
  try {
    // The dashes form a valid JSON string; it is the cleaning that leaves nothing.
    Get_TNS(o, "z");
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Empty TNS type is not allowed (ERR096)");
  }
}

}  // namespace
}  // namespace tw
