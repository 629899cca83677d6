// The small text functions that the request handler of both web servers
// needs before it can route a request, and one path function of the
// attachment code:
// - Split_Resource cuts a request path into its segments and undoes, segment
//   by segment, the backslash escapes with which the browser client protects
//   '\', '+', '/' and '.' inside a segment ("\b", "\p", "\s", "\f");
// - Has_Header and Header_Value look a request header up by name without
//   regard to letter case (the first of several with one name wins);
// - Compose_Truncated joins a directory and a file name, shortening the name
//   so that the path and its last component stay within the platform's
//   limits.
// Pure apart from Compose_Truncated's warning; any thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/misc.hpp"
#include "core/string_types.hpp"

namespace tw::melange {

// The segments of a request path in order; the empty path gives none, "/"
// one empty segment, a trailing "/" an empty last segment, "//" two empty
// segments. Each segment is Backslash_Decode'd; nothing is percent-decoded.
// A non-empty path whose first character is not '/' raises Constraint_Error
// "First character of resource string isn't / (ERR046)".
UBS_Vectors Split_Resource(std::string_view path);

// '\' followed by b, p, s or f becomes '\', '+', '/' or '.'; '\' followed by
// any other character, and a '\' at the end, stay as they are (a pair of
// backslashes is no escape: the character after the pair is plain).
UBS Backslash_Decode(std::string_view segment);

// Whether a received header name is Name, letter case ignored.
bool Header_Name_Is(std::string_view received, std::string_view name);
// The header functions take the request's headers in the order received: any
// range of (name, value) pairs, such as the HTTP library's header map, whose
// entries of one name keep their order. The HTTP library has undone the
// percent-encoding of every value as it read the request ('%' and two
// hexadecimal digits become that byte, any other '%' stays), so the values
// are used as they are: decoding them again would turn a "%41" that the
// client sent as "%2541" into "A".
template <class Headers>
bool Has_Header(const Headers& headers, std::string_view name) {
  for (const auto& [received, value] : headers) {
    if (Header_Name_Is(received, name)) return true;
  }
  return false;
}

// The value of the first header called Name without leading and trailing
// blanks; empty when there is none. Never raises.
template <class Headers>
UBS Header_Value(const Headers& headers, std::string_view name) {
  for (const auto& [received, value] : headers) {
    if (Header_Name_Is(received, name)) return misc::Trim(value);
  }
  return UBS();
}

template <class Headers>
UBS Header_Value_UBS(const Headers& headers, std::string_view name) {
  return Header_Value(headers, name);
}

// The longest last path component that Compose_Truncated makes, in bytes.
inline constexpr int Max_Component_Length = 255;

// Directory joined with Name (paths::Join: one '/' unless Directory is empty
// or ends in '/'). When Name is longer than the room the path leaves
// (Max_Path_Length minus Directory's length minus 1) or than
// Max_Component_Length, it is cut to fit, back to the start of a UTF-8
// character, and Context gets the WARNING (mode FULL) "Truncated filename
// “<Name>” to “<cut>” (WRN315)". An empty or cut-to-nothing name, or one
// holding '/', raises Name_Error (ERR613).
UBS Compose_Truncated(Context_Base_R& context, std::string_view directory, std::string_view name);

}  // namespace tw::melange
