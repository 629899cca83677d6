// Checked readers of JSON integers and Booleans, for the file readers that
// take whole numbers and flags from stored JSON.
//
// A value of another JSON type (a floating-point number such as 1.0
// included) fails with nlohmann's type_error, like the other access errors of
// the JSON reader; a whole number outside the allowed range fails with
// Range_Error. No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json_writer.hpp"

namespace tw::json_fields {

// The whole number held by Value. Throws type_error when Value is no JSON
// integer and Range_Error when it lies beyond the signed 64-bit range.
std::int64_t Integer_Of(const JSON_Value& value);

// Integer_Of(Value), which must lie within Low .. High; otherwise Range_Error
// "<What> <value> is outside <Low> .. <High>".
std::int64_t Integer_In_Range(const JSON_Value& value, std::int64_t low, std::int64_t high,
                              std::string_view what);

// The Boolean held by Value (true or false). Throws type_error otherwise.
bool Boolean_Of(const JSON_Value& value);

}  // namespace tw::json_fields
