/*
 * Checks the names given to SQLite result codes.
 */
#include "authn/result_codes.hpp"

#include <gtest/gtest.h>

namespace tw::result_codes {
namespace {

TEST(Result_Codes, NamesPrimaryExtendedAndUnknownCodes) {
  struct Case {
    int code;
    const char* name;
  };
  // An extended code has its primary code in the low byte: 1555 = 6 * 256 + 19 is named as 19, and
  // 261 = 256 + 5 as 5.
  const Case cases[] = {
      {0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},       {5, "SQLITE_BUSY"},
      {19, "SQLITE_CONSTRAINT"}, {26, "SQLITE_NOTADB"},     {28, "SQLITE_WARNING"},
      {100, "SQLITE_ROW"},       {101, "SQLITE_DONE"},      {1555, "SQLITE_CONSTRAINT"},
      {261, "SQLITE_BUSY"},      {29, "SQLITE_UNKNOWN_29"}, {-1, "SQLITE_UNKNOWN_-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Result_Code_Name(c.code), c.name);
  }
}

}  // namespace
}  // namespace tw::result_codes
