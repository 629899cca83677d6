// Reading the bodies of the web API's POST calls: one JSON object whose
// members are taken when they have the JSON type wanted, and the text of a
// failure for the messages that report it. Texts of failures never quote a
// piece of a body (the JSON reader gives positions only). No state; any
// thread.
#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

// What a body's JSON value may hold at most: a value costs many times its
// text (an array of small numbers, 20 to 40 times), so a body is counted
// before its value is made.
constexpr std::size_t k_body_values_most = 10000;
constexpr std::size_t k_body_depth_most = 64;

// A body read once without making its JSON value: what it would cost, and
// one member of its object, as the value would hold it (of members given
// twice, the last). Costs about the body's bytes.
struct Body_Look {
  bool Valid = false;   // one JSON document
  bool Object = false;  // ...that is an object
  std::size_t Values = 0;
  std::size_t Depth = 0;  // of the deepest array or object
  enum class Kind { MISSING, TEXT, OTHER } Member = Kind::MISSING;
  UBS Member_Text;  // when Member is TEXT
};
Body_Look Look_At_Body(std::string_view body, std::string_view member);

// The JSON value of Body as the web API reads a request's: JSON_Parse_Error
// (giving only the position of the fault) when it is not one JSON document;
// Constraint_Error "The request body holds more than 10000 JSON values or
// is nested deeper than 64 (ERR619)" before any value is made of one that
// would cost more.
JSON_Value Parse_Body(std::string_view body);

// Body as the POST commands other than update read it: Parse_Body's value,
// which must be an object (else Constraint_Error "The request body is not a
// JSON object (ERR988)").
JSON_Value Post_Body(std::string_view body);

// The text of member Key of Object when it is a JSON string; null when the
// member is missing, null or of another type.
const UBS* Text_Member(const JSON_Value& object, std::string_view key);

// The information text of a failure (misc::Exception_Text) without its final
// line end.
UBS Failure_Text(const std::exception_ptr& failure);

}  // namespace tw::web_api
