// A quick reading of a request body that is one JSON object whose members
// all hold strings (an upload's body: a few short texts and one long data
// URL), without making a JSON value of it: a long string is not copied but
// handed back as a view of the body.
//
// It reads only what it can read exactly as json_reader::Parse does: a
// value of another JSON type, a name given twice, a long string with an
// escape or a byte outside printable ASCII, a byte-order mark, or a text
// that is not JSON, give no answer, and the caller then parses the body
// (which gives the same members, or its error). Short strings are decoded
// by the JSON parser itself. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::flat_object {

struct Member {
  std::string Name;
  std::string_view Raw;  // the value as it stands in the body, when it needs no decoding
  std::string Decoded;   // otherwise, decoded
  bool Is_Raw = true;

  std::string_view Value() const { return Is_Raw ? Raw : std::string_view(Decoded); }
};

// The members of the object that Text is, in their order; nothing when Text
// is not such an object as above.
std::optional<std::vector<Member>> Read(std::string_view text);

// The value of the member named Name, or null.
const Member* Find(const std::vector<Member>& members, std::string_view name);

}  // namespace tw::flat_object
