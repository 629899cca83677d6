/*
 * Checks that a failure met while working on a file is thrown again with the file named at the end
 * of its text, and can still be caught by its own type. A helper turns each failure into an
 * exception pointer, which the tests rethrow or turn into text. The functions that build the place
 * names are also checked by themselves.
 */
#include "core/file_errors.hpp"

#include <gtest/gtest.h>

#include <new>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"

namespace tw {
namespace {

// What Rethrow_Naming makes of the failure that Fail throws.
template <class Fail>
std::exception_ptr named(Fail fail) {
  // Rethrow_Naming is given only the place, so it must run inside the handler, while the failure
  // is still the current exception. What it throws leaves the inner try and is caught by the outer
  // one. The result is null when Fail does not throw, and null must not be passed to
  // std::rethrow_exception.
  try {
    try {
      fail();
    } catch (...) {
      file_errors::Rethrow_Naming(file_errors::Ticket_File("0012", "/s/data/tickets/0012.json"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

const std::string k_tail = "; in ticket “0012”, file “/s/data/tickets/0012.json”";

TEST(File_Errors, Failures_Keep_Their_Kind_And_Name_The_File) {
  const auto range = named([] { throw Range_Error("Entry number 0 is out of range"); });
  // No failure line is needed after the rethrow: it never returns, and an exception of another
  // type escapes the handler and fails the test.
  try {
    std::rethrow_exception(range);
  } catch (const Constraint_Error& e) {  // a Range_Error is still one
    EXPECT_STREQ(e.Kind(), "RANGE_ERROR");
    EXPECT_EQ(e.what(), "Entry number 0 is out of range" + k_tail);
  }

  const auto parse = named([] { json_reader::Parse("{"); });
  EXPECT_EQ(misc::Exception_Text(parse),
            "JSON_PARSE_ERROR: <data>: parse error at line 1, column 2: syntax error while "
            "parsing object key - unexpected end of input; expected string literal" +
                k_tail + "\n");

  const auto missing = named([] { json_reader::Member_Of(JSON_Value::object(), "title"); });
  try {
    std::rethrow_exception(missing);
  } catch (const JSON_Value::out_of_range& e) {
    // The JSON library's numeric id has to survive the renaming, not just the type and the text.
    EXPECT_EQ(e.id, 403);
    EXPECT_EQ(e.what(), "[json.exception.out_of_range.403] key 'title' not found" + k_tail);
  }

  const auto type = named([] { json_reader::String_Of(JSON_Value(3)); });
  try {
    std::rethrow_exception(type);
  } catch (const JSON_Value::type_error& e) {
    EXPECT_EQ(e.id, 302);
    EXPECT_EQ(e.what(),
              "[json.exception.type_error.302] type must be string, but is number" + k_tail);
  }

  // Running out of memory is not about the file.
  EXPECT_THROW(std::rethrow_exception(named([] { throw std::bad_alloc(); })), std::bad_alloc);
}

TEST(File_Errors, Where_Texts) {
  EXPECT_EQ(file_errors::History_Line("0012", 3, "/s/data/history/0012.json"),
            "the history of ticket “0012”, line 3 of file “/s/data/history/0012.json”");
  EXPECT_EQ(file_errors::Named_File("silo state", "/s/meta/state.json"),
            "the silo state file “/s/meta/state.json”");
}

}  // namespace
}  // namespace tw
