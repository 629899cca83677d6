// Reading the bodies of the web API's POST calls: one JSON object whose
// members are taken when they have the JSON type wanted, and the text of a
// failure for the messages that report it. Texts of failures never quote a
// piece of a body (the JSON reader gives positions only). No state; any
// thread.
#pragma once

#include <exception>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

// Body as the POST commands other than update read it: one JSON document
// (JSON_Parse_Error, giving only the position of the fault) holding an
// object (else Constraint_Error "The request body is not a JSON object
// (ERR988)").
JSON_Value Post_Body(std::string_view body);

// The text of member Key of Object when it is a JSON string; null when the
// member is missing, null or of another type.
const UBS* Text_Member(const JSON_Value& object, std::string_view key);

// The information text of a failure (misc::Exception_Text) without its final
// line end.
UBS Failure_Text(const std::exception_ptr& failure);

}  // namespace tw::web_api
