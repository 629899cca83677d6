// Our own JSON text writer. JSON values are nlohmann::ordered_json (members
// stay in the order in which they were first set); the text they become on
// disk and on the wire is written here, byte for byte, in one of two layouts.
//
// Pretty layout (ticket files, per-user configuration):
//   {
//     "number": "AB12",
//     "tags": [
//       "red",
//       "blue"
//     ],
//     "entries": [
//       {
//         "who": "alice"
//       }
//     ],
//     "properties": [
//     ]
//   }
//   Two blanks of indentation per level, one member or element per line, ": "
//   after a member name, a comma at the end of every member or element line
//   but the last. An empty array or object is its opening bracket, a line end,
//   the indentation of its own level and its closing bracket. A value that is
//   an array or object starts right after the ": " or the indentation. No final
//   line end: the file writer adds it.
//
// Compact layout (history lines, state file, API answers): no whitespace at
//   all, as {"a":1,"b":["x","y"],"c":{}}.
//
// Strings, in both layouts: \" \\ \b \f \n \r \t; every other byte below 0x20
// as \u00XX; U+007F and other ASCII as they are (the solidus unescaped); every
// character above U+007F as \uXXXX with upper-case hex digits, characters
// above U+FFFF as a UTF-16 surrogate pair. The output is pure ASCII.
// Integers are written in decimal, Booleans as true/false, null as null;
// floating-point numbers (the system writes none) in nlohmann's shortest form.
//
// Texts are taken as UTF-8. A string that is not valid UTF-8 (stray or
// missing continuation bytes, overlong forms, surrogates, code points above
// U+10FFFF) is refused by default, so a file is never written with a text
// that would read back different from what was meant. Callers that must
// always produce an answer (for example, to report an error) may ask for
// Bad_UTF8::AS_LATIN1, which writes each invalid byte as the Latin-1 character
// of that value (\u00XX) and goes on with the next byte.
//
// No state, no locks; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/string_types.hpp"

namespace tw {

// A JSON value whose object members keep their insertion order.
using JSON_Value = nlohmann::ordered_json;

}  // namespace tw

namespace tw::json_writer {

enum class Layout { PRETTY, COMPACT };

// What happens to a string that is not valid UTF-8.
enum class Bad_UTF8 { REFUSE, AS_LATIN1 };

// How strings and member names are written: ESCAPED as Append_String (the
// files' form, pure ASCII), UTF8 as Append_UTF8_String (the web API's form).
enum class Strings { ESCAPED, UTF8 };

// The text of Value in Layout.
// Throws Constraint_Error "Text is not valid UTF-8 at byte <n> (ERR610)" (n
// counted from 0 inside the offending string) for invalid UTF-8 under
// Bad_UTF8::REFUSE, and Constraint_Error "JSON value of kind <kind> cannot be
// written (ERR611)" for binary or discarded values.
UBS Write(const JSON_Value& value, Layout layout, Bad_UTF8 bad = Bad_UTF8::REFUSE);

// Appends the text of Value in layout L, its strings in the form S, to Out as
// it stands inside a container at nesting Level (0 for a value that stands
// alone): in Layout::PRETTY its inner lines are indented by Level + 1 steps,
// its closing bracket by Level. Bad applies to Strings::ESCAPED only. Write
// is Append_Value with Strings::ESCAPED at level 0 on an empty text. Same
// failures as Write (Strings::UTF8 refuses no text). Defined for every L and
// S; both are template arguments so that neither is looked at again while a
// value is written.
template <Layout L, Strings S>
void Append_Value(UBS& out, const JSON_Value& value, int level, Bad_UTF8 bad = Bad_UTF8::REFUSE);

// Write with Layout::PRETTY / Layout::COMPACT.
UBS To_Pretty(const JSON_Value& value, Bad_UTF8 bad = Bad_UTF8::REFUSE);
UBS To_Compact(const JSON_Value& value, Bad_UTF8 bad = Bad_UTF8::REFUSE);

// Appends S as a quoted, escaped JSON string to Out. Same failures as Write.
void Append_String(UBS& out, std::string_view s, Bad_UTF8 bad = Bad_UTF8::REFUSE);

// Appends S as a quoted JSON string in the form of the web API's answers
// (web/api/api_json.hpp): characters above U+007F as UTF-8, unchanged; each
// byte that begins no valid UTF-8 character (as above) as U+FFFD, never
// refused; escaped, the quote, the backslash, \b \f \n \r \t, and every
// other byte below 0x20 as \u00xx with lower-case hex digits. Never throws
// except for lack of memory.
void Append_UTF8_String(UBS& out, std::string_view s);

}  // namespace tw::json_writer
