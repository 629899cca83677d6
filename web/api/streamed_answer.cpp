#include "web/api/streamed_answer.hpp"

#include <string>

#include "web/api/api_json.hpp"

namespace tw::web_api {

void Streamed_Answer::key(std::string_view key) {
  if (text_.size() > 1) text_ += ',';
  text_ += "\n  ";
  api_json::Append_String(text_, key);
  text_ += ": ";
}

void Streamed_Answer::Set_Result(std::string_view result) {
  UBS value;
  api_json::Append_String(value, result);
  if (Has_Result()) {
    text_.replace(result_at_, result_length_, value);
  } else {
    key("result");
    result_at_ = text_.size();
    text_ += value;
  }
  result_length_ = value.size();
}

void Streamed_Answer::Set(std::string_view key, const JSON_Value& value) {
  Set_Written(key, [&](UBS& text, int level) { api_json::Append_Value(text, value, level); });
}

void Streamed_Answer::Set_String(std::string_view key, std::string_view value) {
  this->key(key);
  api_json::Append_String(text_, value);
}

void Streamed_Answer::Set_Integer(std::string_view key, std::int64_t value) {
  this->key(key);
  text_ += std::to_string(value);
}

void Streamed_Answer::Set_Members(const JSON_Value& object) {
  for (const auto& [name, value] : object.items()) Set(name, value);
}

UBS Streamed_Answer::Finish() {
  text_ += "\n}";
  return std::move(text_);
}

}  // namespace tw::web_api
