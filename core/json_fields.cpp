/*
 * Tests the stored JSON type before calling get, because nlohmann would quietly turn 1.0 into 1.
 * Integer_In_Range goes through Integer_Of, so a wrong type is reported before a wrong range.
 */
#include "core/json_fields.hpp"

#include <limits>
#include <string>

#include "core/errors.hpp"

namespace tw::json_fields {

namespace {

[[noreturn]] void type_mismatch(const JSON_Value& value, const char* wanted) {
  throw JSON_Value::type_error::create(
      302, std::string("type must be ") + wanted + ", but is " + value.type_name(), &value);
}

}  // namespace

std::int64_t Integer_Of(const JSON_Value& value) {
  // This case comes first because is_number_integer is also true for unsigned values:
  // 9223372036854775808 would pass it and wrap to a negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw Range_Error("Whole number " + std::to_string(u) + " is beyond the 64-bit range");
    }
    return static_cast<std::int64_t>(u);
  }
  if (!value.is_number_integer()) type_mismatch(value, "integer");
  return value.get<std::int64_t>();
}

std::int64_t Integer_In_Range(const JSON_Value& value, std::int64_t low, std::int64_t high,
                              std::string_view what) {
  std::int64_t n = Integer_Of(value);
  // Both ends are allowed: with 1 .. 5, 5 passes and 6 throws.
  if (n < low || n > high) {
    throw Range_Error(std::string(what) + " " + std::to_string(n) + " is outside " +
                      std::to_string(low) + " .. " + std::to_string(high));
  }
  return n;
}

bool Boolean_Of(const JSON_Value& value) {
  if (!value.is_boolean()) type_mismatch(value, "boolean");
  return value.get<bool>();
}

}  // namespace tw::json_fields
