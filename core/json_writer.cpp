// The two layouts of core/json_writer.hpp; strings are written by
// core/json_strings.cpp.
#include "core/json_writer.hpp"

#include <cstdint>

#include "core/errors.hpp"

namespace tw::json_writer {

namespace {

void append_value(UBS& out, const JSON_Value& v, Layout layout, Bad_UTF8 bad, int level);

void append_indent(UBS& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Writes an array or object: Each(out, element, level) writes one element
// (with its member name for objects) at the given level.
template <typename Range, typename Each>
void append_container(UBS& out, const Range& items, char open, char close, Layout layout, int level,
                      Each each) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    if (layout == Layout::PRETTY) {
      out += '\n';
      append_indent(out, level + 1);
    }
    each(item);
  }
  if (layout == Layout::PRETTY) {
    out += '\n';
    append_indent(out, level);
  }
  out += close;
}

void append_value(UBS& out, const JSON_Value& v, Layout layout, Bad_UTF8 bad, int level) {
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
      Append_String(out, v.get_ref<const std::string&>(), bad);
      return;
    case T::array:
      append_container(out, v.get_ref<const JSON_Value::array_t&>(), '[', ']', layout, level,
                       [&](const JSON_Value& e) { append_value(out, e, layout, bad, level + 1); });
      return;
    case T::object:
      append_container(out, v.get_ref<const JSON_Value::object_t&>(), '{', '}', layout, level,
                       [&](const auto& member) {
                         Append_String(out, member.first, bad);
                         out += layout == Layout::PRETTY ? ": " : ":";
                         append_value(out, member.second, layout, bad, level + 1);
                       });
      return;
    default:
      throw Constraint_Error(std::string("JSON value of kind ") + v.type_name() +
                             " cannot be written (ERR611)");
  }
}

}  // namespace

UBS Write(const JSON_Value& value, Layout layout, Bad_UTF8 bad) {
  UBS out;
  append_value(out, value, layout, bad, 0);
  return out;
}

UBS To_Pretty(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::PRETTY, bad); }

UBS To_Compact(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::COMPACT, bad); }

}  // namespace tw::json_writer
