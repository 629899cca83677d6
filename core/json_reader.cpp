#include "core/json_reader.hpp"

namespace tw::json_reader {

namespace {

[[noreturn]] void type_mismatch(const JSON_Value& value, const char* wanted) {
  throw JSON_Value::type_error::create(
      302, std::string("type must be ") + wanted + ", but is " + value.type_name(), &value);
}

// The parser's report without its "; last read: '<token>'" part: the token
// is a piece of the text as it stands, any bytes at all, and a message never
// quotes them. What nlohmann writes after the token ("; expected " and the
// name of a kind of token) is kept only when it is one of those names: the
// token itself may hold "'; expected ", so the text after the last such
// mark may still be a piece of the token.
std::string without_last_read(std::string_view report) {
  static constexpr std::string_view k_last_read = "; last read: '";
  static constexpr std::string_view k_expected = "'; expected ";
  static constexpr std::string_view k_token_kinds[] = {"true literal",
                                                       "false literal",
                                                       "null literal",
                                                       "string literal",
                                                       "number literal",
                                                       "'['",
                                                       "'{'",
                                                       "']'",
                                                       "'}'",
                                                       "':'",
                                                       "','",
                                                       "<parse error>",
                                                       "end of input",
                                                       "'[', '{', or a literal",
                                                       "unknown token"};
  const std::size_t start = report.find(k_last_read);
  if (start == std::string_view::npos) return std::string(report);
  std::string text(report.substr(0, start));
  for (const std::string_view kind : k_token_kinds) {
    if (report.size() >= start + k_last_read.size() + k_expected.size() + kind.size() &&
        report.ends_with(kind) &&
        report.substr(0, report.size() - kind.size()).ends_with(k_expected)) {
      text += "; expected ";
      text += kind;
      break;
    }
  }
  return text;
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
    throw JSON_Parse_Error(std::string(source_name) + ": " + without_last_read(report));
  } catch (const JSON_Value::out_of_range&) {
    // nlohmann's own text quotes the number ("number overflow parsing
    // '1e999'") and gives no position.
    throw JSON_Parse_Error(std::string(source_name) + ": parse error: number out of range");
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
