// Reading JSON texts into JSON values, and the checked accessors that the
// conversions use.
//
// Parse keeps nlohmann's line and column in its error and puts the name of
// the source in front, as "<data>: parse error at line 1, column 7: syntax
// error while parsing value - invalid literal". The piece of the text that
// nlohmann quotes ("; last read: '...'") is left out: it may hold any bytes
// (a secret in a request body among them); what nlohmann writes after it is
// kept only when it is the fixed name of the kind of token expected. A number
// too large for a double is "<source>: parse error: number out of range".
// Texts must be UTF-8 (nlohmann refuses invalid UTF-8 inside strings).
//
// Access errors (a member that is missing, a value of another JSON type) are
// nlohmann's own exceptions (nlohmann::json::type_error, out_of_range); they
// carry no coded message. No state, no locks; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json_writer.hpp"

namespace tw {

// A text that is not valid JSON. what() is the source name, ": " and the
// parser's report with its line and column, never a piece of the text; no
// code.
class JSON_Parse_Error : public Coded_Error {
 public:
  explicit JSON_Parse_Error(const std::string& message) : Coded_Error(message) {}
  const char* Kind() const noexcept override { return "JSON_PARSE_ERROR"; }
  [[noreturn]] void Throw_Same_Kind(const std::string& message) const override {
    throw JSON_Parse_Error(message);
  }
};

}  // namespace tw

namespace tw::json_reader {

// The JSON value of the whole Text. Throws JSON_Parse_Error naming Source_Name
// when Text is not one valid JSON value (trailing non-blank text included).
JSON_Value Parse(std::string_view text, std::string_view source_name = "<data>");

// The array, object or string held by Value. Throws nlohmann's type_error
// ("type must be array, but is string") when Value holds another JSON type.
const JSON_Value::array_t& Array_Of(const JSON_Value& value);
const JSON_Value::object_t& Object_Of(const JSON_Value& value);
const std::string& String_Of(const JSON_Value& value);

// The member Name of Object. Throws nlohmann's type_error when Object is no
// object and its out_of_range ("key 'Name' not found") when the member is
// missing.
const JSON_Value& Member_Of(const JSON_Value& object, std::string_view name);

}  // namespace tw::json_reader
