// The two layouts of core/json_writer.hpp; strings are written by
// core/json_strings.cpp.
#include "core/json_writer.hpp"

#include <cstdint>

#include "core/errors.hpp"

namespace tw::json_writer {

namespace {

void append_indent(UBS& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Writes an array or object: Each(item) writes one element (with its member
// name for objects) at level + 1.
template <Layout L, typename Range, typename Each>
void append_container(UBS& out, const Range& items, char open, char close, int level, Each each) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    // The comma goes before each item but the first, so none follows the last one and the number
    // of items need not be known.
    if (!first) out += ',';
    first = false;
    if constexpr (L == Layout::PRETTY) {
      out += '\n';
      append_indent(out, level + 1);
    }
    each(item);
  }
  // This stands outside the loop, so an empty container gets its line end too: at level 1 an empty
  // array becomes the opening bracket, a line end, two blanks and the closing bracket.
  if constexpr (L == Layout::PRETTY) {
    out += '\n';
    append_indent(out, level);
  }
  out += close;
}

template <Strings S>
void append_string(UBS& out, std::string_view s, Bad_UTF8 bad) {
  if constexpr (S == Strings::UTF8) {
    Append_UTF8_String(out, s);
  } else {
    Append_String(out, s, bad);
  }
}

}  // namespace

// Containers recurse through the lambdas at level + 1, while their own closing bracket uses level.
// Out is only appended to, so a throw part way leaves the text written so far in it; a caller that
// catches the failure must drop that part.
template <Layout L, Strings S>
void Append_Value(UBS& out, const JSON_Value& v, int level, Bad_UTF8 bad) {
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
    // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit number would
    // come out as -1.
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::number_float:
      // nlohmann's dump writes NaN and the infinities as null.
      out += v.dump();
      return;
    case T::string:
      append_string<S>(out, v.get_ref<const std::string&>(), bad);
      return;
    case T::array:
      append_container<L>(out, v.get_ref<const JSON_Value::array_t&>(), '[', ']', level,
                          [&](const JSON_Value& e) { Append_Value<L, S>(out, e, level + 1, bad); });
      return;
    case T::object:
      append_container<L>(out, v.get_ref<const JSON_Value::object_t&>(), '{', '}', level,
                          [&](const auto& member) {
                            // Member names pass through the same string writer as values, so Bad
                            // applies to them too.
                            append_string<S>(out, member.first, bad);
                            out += L == Layout::PRETTY ? ": " : ":";
                            Append_Value<L, S>(out, member.second, level + 1, bad);
                          });
      return;
    default:
      throw Constraint_Error(std::string("JSON value of kind ") + v.type_name() +
                             " cannot be written (ERR611)");
  }
}

// The template's body is in this source file, so other files link against these four
// instantiations; a new Layout or Strings value needs its own lines here.
template void Append_Value<Layout::PRETTY, Strings::ESCAPED>(UBS&, const JSON_Value&, int,
                                                             Bad_UTF8);
template void Append_Value<Layout::PRETTY, Strings::UTF8>(UBS&, const JSON_Value&, int, Bad_UTF8);
template void Append_Value<Layout::COMPACT, Strings::ESCAPED>(UBS&, const JSON_Value&, int,
                                                              Bad_UTF8);
template void Append_Value<Layout::COMPACT, Strings::UTF8>(UBS&, const JSON_Value&, int, Bad_UTF8);

UBS Write(const JSON_Value& value, Layout layout, Bad_UTF8 bad) {
  UBS out;
  // Any layout but PRETTY is written compact. When Append_Value throws, the partial text is
  // dropped with the local out.
  if (layout == Layout::PRETTY) {
    Append_Value<Layout::PRETTY, Strings::ESCAPED>(out, value, 0, bad);
  } else {
    Append_Value<Layout::COMPACT, Strings::ESCAPED>(out, value, 0, bad);
  }
  return out;
}

UBS To_Pretty(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::PRETTY, bad); }

UBS To_Compact(const JSON_Value& value, Bad_UTF8 bad) { return Write(value, Layout::COMPACT, bad); }

}  // namespace tw::json_writer
