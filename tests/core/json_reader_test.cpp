/*
 * Checks reading JSON text into values: the order of members, the text and position in parse
 * errors, and the accessors that refuse a value of the wrong type. The error tests feed broken
 * texts from tables, first comparing just the source name and position, then the whole message to
 * show that nothing from the input is repeated in it.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Json_Reader, Parse_Keeps_Member_Order) {
  // The escape is decoded to the character on reading and escaped again by the writer, whose hex
  // digits are upper case; that is why e9 comes back as E9.
  JSON_Value v = json_reader::Parse("{\"z\": 1, \"a\": [true, null], \"m\": \"\\u00e9\"}");
  EXPECT_EQ(json_writer::To_Compact(v), "{\"z\":1,\"a\":[true,null],\"m\":\"\\u00E9\"}");
}

TEST(Json_Reader, Parse_Error_Names_Source_And_Position) {
  struct Case {
    std::string text, message_start;
  } cases[] = {
      {"{\"a\":\n x}", "<data>: parse error at line 2, column 2:"},
      {"", "<data>: parse error at line 1, column 1:"},
      {"{} {}", "<data>: parse error at line 1, column 4:"},
      {"[\"\xE9\"]", "<data>: parse error at line 1, column 4:"},
  };
  // The position is where reading had to stop, counted from 1. In the last case the byte E9 at
  // column 3 opens a longer sequence, and the fault shows at the closing quote in column 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json_reader::Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const JSON_Parse_Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
    }
  }
  try {
    json_reader::Parse("nope", "config.json");
    ADD_FAILURE();
  } catch (const JSON_Parse_Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("config.json: parse error at line 1"))
        << e.what();
  }
}

// The message keeps the position, the kind of fault and what was expected, but drops the token
// last read, which could hold private data. In the first case x stands at column 6, yet xyz does
// not appear. A number too large for a double, such as 448e346, is reported with no position.
TEST(Json_Reader, Parse_Error_Never_Quotes_The_Text) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"{\"a\":xyz}",
       "<data>: parse error at line 1, column 6: syntax error while parsing value - invalid "
       "literal"},
      {"{\"a\" 'q'}",
       "<data>: parse error at line 1, column 6: syntax error while parsing object separator - "
       "invalid literal; expected ':'"},
      {"[\"ab\xE9\xFF'; expected x'\"]",
       "<data>: parse error at line 1, column 6: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte"},
      {"{\"a\": 1,}",
       "<data>: parse error at line 1, column 9: syntax error while parsing object key - "
       "unexpected '}'; expected string literal"},
      // The token read may itself hold the mark that precedes the kind of
      // token expected.
      {"[\"abc'; expected xyz secret\x01\"]",
       "<data>: parse error at line 1, column 28: syntax error while parsing value - invalid "
       "string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"[448e346]", "<data>: parse error: number out of range"},
      {"{\"k\": \"'; expected ':'\x02\"}",
       "<data>: parse error at line 1, column 23: syntax error while parsing value - invalid "
       "string: control character U+0002 (STX) must be escaped to \\u0002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      json_reader::Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const JSON_Parse_Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Json_Reader, Accessors_Check_The_Type) {
  JSON_Value v = json_reader::Parse("{\"s\": \"x\", \"a\": [1], \"o\": {}}");
  EXPECT_EQ(json_reader::String_Of(v["s"]), "x");
  EXPECT_EQ(json_reader::Array_Of(v["a"]).size(), 1u);
  EXPECT_TRUE(json_reader::Object_Of(v["o"]).empty());
  EXPECT_THROW(json_reader::String_Of(v["a"]), JSON_Value::type_error);
  EXPECT_THROW(json_reader::Array_Of(v["s"]), JSON_Value::type_error);
  EXPECT_THROW(json_reader::Object_Of(v["a"]), JSON_Value::type_error);
  // EXPECT_THROW above already shows that this call throws, so the handler only has to compare the
  // text.
  try {
    json_reader::Array_Of(v["s"]);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[json.exception.type_error.302] type must be array, but is string");
  }
}

}  // namespace
}  // namespace tw
