#include "web/api/api_json.hpp"

#include <cstdint>
#include <string>

#include "core/errors.hpp"

namespace tw::api_json {

namespace {

void append_indent(UBS& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

template <typename Range, typename Each>
void append_container(UBS& out, const Range& items, char open, char close, int level, Each each) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += '\n';
    append_indent(out, level + 1);
    each(item);
  }
  out += '\n';
  append_indent(out, level);
  out += close;
}

}  // namespace

void Append_Value(UBS& out, const JSON_Value& v, int level) {
  using T = JSON_Value::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      out += v.dump();
      return;
    case T::string:
      json_writer::Append_UTF8_String(out, v.get_ref<const std::string&>());
      return;
    case T::array:
      append_container(out, v.get_ref<const JSON_Value::array_t&>(), '[', ']', level,
                       [&](const JSON_Value& e) { Append_Value(out, e, level + 1); });
      return;
    case T::object:
      append_container(out, v.get_ref<const JSON_Value::object_t&>(), '{', '}', level,
                       [&](const auto& member) {
                         json_writer::Append_UTF8_String(out, member.first);
                         out += ": ";
                         Append_Value(out, member.second, level + 1);
                       });
      return;
    default:
      throw Constraint_Error(std::string("JSON value of kind ") + v.type_name() +
                             " cannot be written (ERR611)");
  }
}

UBS To_Text(const JSON_Value& value) {
  UBS out;
  Append_Value(out, value, 0);
  return out;
}

}  // namespace tw::api_json
