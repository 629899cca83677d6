#include "web/api/request_body.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"

namespace tw::web_api {

JSON_Value Post_Body(std::string_view body) {
  JSON_Value value = json_reader::Parse(body, "<data>");
  if (!value.is_object()) throw Constraint_Error("The request body is not a JSON object (ERR988)");
  return value;
}

const UBS* Text_Member(const JSON_Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found != object.end() && found->is_string() ? &found->get_ref<const UBS&>() : nullptr;
}

UBS Failure_Text(const std::exception_ptr& failure) {
  UBS text = misc::Exception_Text(failure);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tw::web_api
