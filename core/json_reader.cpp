#include "core/json_reader.hpp"

namespace tw::json_reader {

namespace {

[[noreturn]] void type_mismatch(const JSON_Value& value, const char* wanted) {
  throw JSON_Value::type_error::create(
      302, std::string("type must be ") + wanted + ", but is " + value.type_name(), &value);
}

}  // namespace

JSON_Value Parse(std::string_view text, std::string_view source_name) {
  try {
    return JSON_Value::parse(text);
  } catch (const JSON_Value::parse_error& e) {
    // nlohmann's text starts with "[json.exception.parse_error.NNN] ".
    std::string_view report = e.what();
    std::size_t close = report.find("] ");
    if (report.starts_with("[json.exception.") && close != std::string_view::npos) {
      report.remove_prefix(close + 2);
    }
    throw JSON_Parse_Error(std::string(source_name) + ": " + std::string(report));
  }
}

const JSON_Value::array_t& Array_Of(const JSON_Value& value) {
  if (!value.is_array()) type_mismatch(value, "array");
  return value.get_ref<const JSON_Value::array_t&>();
}

const JSON_Value::object_t& Object_Of(const JSON_Value& value) {
  if (!value.is_object()) type_mismatch(value, "object");
  return value.get_ref<const JSON_Value::object_t&>();
}

const std::string& String_Of(const JSON_Value& value) {
  if (!value.is_string()) type_mismatch(value, "string");
  return value.get_ref<const std::string&>();
}

const JSON_Value& Member_Of(const JSON_Value& object, std::string_view name) {
  Object_Of(object);
  return object.at(std::string(name));
}

}  // namespace tw::json_reader
