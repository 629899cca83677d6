// The text of the web API's answers. Answers are JSON values whose members
// keep their insertion order (JSON_Value); they are written by the JSON
// writer of core (json_writer::Append_Value with Layout::PRETTY and
// Strings::UTF8) in a multi-line layout: two blanks of indentation per level,
// one member or element per line, ": " after a member name, and an empty
// array or object as its brackets with a line end and indentation between
// them (the layout of the ticket files, core/json_writer.hpp).
//
// Strings differ from the ticket files (json_writer::Append_UTF8_String):
// characters above U+007F are written as UTF-8, unchanged (the typographic
// quotes around user values stay as they are), so the answer is read back
// with the very characters sent. A byte sequence that is not valid UTF-8 (a
// request path may hold any bytes) is written as U+FFFD, one for each
// invalid byte, never refused. Escaped: the quote, the backslash, \b \f \n
// \r \t, and every other byte below 0x20 as \u00xx.
//
// No state, no locks; any thread. Never throws except for lack of memory and
// for JSON values that have no text (binary, discarded): Constraint_Error
// "JSON value of kind <kind> cannot be written (ERR611)".
#pragma once

#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::api_json {

// The text of Value in the answer layout, without a final line end.
UBS To_Text(const JSON_Value& value);

// Appends the text of Value to Out as it stands inside a container at
// nesting Level (0 for the answer object itself): its inner lines are
// indented by Level + 1 steps, its closing bracket by Level. To_Text is
// Append_Value at level 0 on an empty text.
inline void Append_Value(UBS& out, const JSON_Value& value, int level) {
  json_writer::Append_Value<json_writer::Layout::PRETTY, json_writer::Strings::UTF8>(out, value,
                                                                                     level);
}

}  // namespace tw::api_json
