/*
 * Checks a reader for JSON objects whose values are all strings against the general parser. What
 * it reads must have the parser's names, values and order; for anything else it returns nothing,
 * even for valid JSON such as a number or a repeated key. A raw value points into the text that
 * was read, so that text must outlive the members.
 */
#include "web/api/flat_object.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.hpp"

namespace tw {
namespace {

TEST(Flat_Object, ReadsObjectsOfStringsAsTheParserDoes) {
  const std::string long_text(100000, 'A');
  const char* const texts[] = {
      "{}",
      " {\n\"a\" : \"1\" ,\t\"b\":\"\"}\r\n",
      R"({"ticketnum": "0001", "user_filename": "r\u00e9sum\u00e9.pdf", "file_data": "data:;base64,QQ=="})",
      "{\"caf\xc3\xa9\": \"\\\"quoted\\\" \\/ \\n\"}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto members = flat_object::Read(text);
    ASSERT_TRUE(members);
    const JSON_Value parsed = json_reader::Parse(text);
    ASSERT_EQ(parsed.size(), members->size());
    std::size_t i = 0;
    for (const auto& [name, value] : parsed.items()) {
      EXPECT_EQ((*members)[i].Name, name);
      EXPECT_EQ((*members)[i].Value(), value.get<std::string>());
      ++i;
    }
  }
  // A long plain value is a view of the text, not a copy.
  const std::string upload = "{\"file_data\": \"" + long_text + "\"}";
  const auto members = flat_object::Read(upload);
  ASSERT_TRUE(members);
  EXPECT_TRUE((*members)[0].Is_Raw);
  // {"file_data": " takes 15 characters, so the value must begin at exactly that address of the
  // upload.
  EXPECT_EQ((*members)[0].Value().data(), upload.data() + 15);
  EXPECT_EQ(flat_object::Find(*members, "file_data"), &(*members)[0]);
  EXPECT_EQ(flat_object::Find(*members, "other"), nullptr);
}

TEST(Flat_Object, GivesNothingForWhatItDoesNotReadExactly) {
  // The plain value of 100000 characters above is read, but this shorter one is refused because
  // its escape rules out a view of the text.
  const std::string long_escaped = "{\"a\": \"" + std::string(70000, 'A') + "\\n\"}";
  const std::string texts[] = {
      "",
      "[]",
      "\"a\"",
      "{",
      "{\"a\"}",
      "{\"a\": 1}",
      "{\"a\": null}",
      "{\"a\": {\"b\": \"c\"}}",
      "{\"a\": \"1\", \"a\": \"2\"}",  // the parser keeps the last
      "{\"a\": \"1\",}",
      "{\"a\": \"1\"} x",
      "{\"a\": \"1\"}{}",
      "\xef\xbb\xbf{}",
      "{\"a\": \"tab\there\"}",
      "{\"a\": \"bad \\q escape\"}",
      "{\"a\": \"\xff\"}",
      long_escaped,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(flat_object::Read(text));
  }
}

}  // namespace
}  // namespace tw
