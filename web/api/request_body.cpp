/*
 * Reads a POST body in two passes: the first counts values and nesting without building anything,
 * the second makes the JSON value unless a valid body exceeded the limits. Post_Body adds to
 * Parse_Body the demand for an object, and Text_Member takes texts out of the result. Look_At_Body
 * can also be used alone, to find one member cheaply.
 */
#include "web/api/request_body.hpp"

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"

namespace tw::web_api {

namespace {

// Counts the values of a document and picks out one member of its outer
// object, keeping nothing else.
class Look_Sax : public nlohmann::json_sax<JSON_Value> {
 public:
  Look_Sax(std::string_view member, Body_Look& look) : member_(member), look_(look) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if (at_member()) {
      look_.Member = Body_Look::Kind::TEXT;
      look_.Member_Text = std::move(text);
    }
    return counted();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) look_.Object = true;
    return open();
  }
  bool key(string_t& name) override {
    // Only keys directly in the outer object count: in {"x":{"k":1},"k":"a"} the inner k arrives
    // at depth 2 and is passed over. An empty member_ matches nothing, not even an empty key, so
    // Parse_Body can ask for the counts alone.
    in_member_ = depth_ == 1 && look_.Object && !member_.empty() && name == member_;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Stops the parse, and sax_parse then returns false, which becomes Valid.
    return false;
  }

 private:
  bool at_member() const { return in_member_ && depth_ == 1; }
  // A value other than a text.
  bool scalar() {
    if (at_member()) other();
    return counted();
  }
  void other() {
    look_.Member = Body_Look::Kind::OTHER;
    // A later duplicate wins, so the text of an earlier one must go.
    look_.Member_Text.clear();
  }
  bool counted() {
    ++look_.Values;
    in_member_ = false;
    return true;
  }
  bool open() {
    // Tested before depth_ grows, since at_member holds only at depth 1. For {"k":[1]} with member
    // k, this tells OTHER, and the counts end at Values 3, Depth 2.
    if (at_member()) other();
    look_.Depth = std::max(look_.Depth, ++depth_);
    return counted();
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view member_;
  Body_Look& look_;
  std::size_t depth_ = 0;
  bool in_member_ = false;
};

}  // namespace

Body_Look Look_At_Body(std::string_view body, std::string_view member) {
  Body_Look look;
  Look_Sax sax(member, look);
  look.Valid = JSON_Value::sax_parse(body.begin(), body.end(), &sax);
  return look;
}

JSON_Value Parse_Body(std::string_view body) {
  const Body_Look look = Look_At_Body(body, {});
  // The counts of an invalid body stop at its fault, so it goes on to Parse, which reports the
  // position.
  if (look.Valid && (look.Values > k_body_values_most || look.Depth > k_body_depth_most)) {
    throw Constraint_Error(
        "The request body holds more than " + std::to_string(k_body_values_most) +
        " JSON values or is nested deeper than " + std::to_string(k_body_depth_most) + " (ERR619)");
  }
  return json_reader::Parse(body, "<data>");
}

JSON_Value Post_Body(std::string_view body) {
  JSON_Value value = Parse_Body(body);
  if (!value.is_object()) throw Constraint_Error("The request body is not a JSON object (ERR988)");
  return value;
}

// The pointer refers into object: it holds only while object lives and that member stays
// unchanged.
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
