/*
 * Splits and unescapes request paths, compares header names and shortens file names that would not
 * fit into a path.
 */
#include "web/server/melange.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace tw::melange {

namespace {

// Changes ASCII letters only, whatever the locale; bytes of UTF-8 characters pass through as they
// are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool Is_UTF8_Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

UBS_Vectors Split_Resource(std::string_view path) {
  UBS_Vectors segments;
  if (path.empty()) return segments;
  if (path.front() != '/') {
    throw Constraint_Error("First character of resource string isn't / (ERR046)");
  }
  std::size_t start = 1;
  while (true) {
    // The path is cut at plain slashes before anything is decoded, so an escaped slash stays
    // inside its segment: "/x\sy/" gives "x/y" and an empty segment.
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(Backslash_Decode(path.substr(start)));
      return segments;
    }
    segments.push_back(Backslash_Decode(path.substr(start, slash - start)));
    start = slash + 1;
  }
}

UBS Backslash_Decode(std::string_view segment) {
  UBS result;
  result.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    // A backslash in last place has no partner to read, so it is kept as plain text.
    if (c != '\\' || i + 1 == segment.size()) {
      result.push_back(c);
      continue;
    }
    const char next = segment[++i];
    switch (next) {
      case 'b':
        result.push_back('\\');
        break;
      case 'p':
        result.push_back('+');
        break;
      case 's':
        result.push_back('/');
        break;
      case 'f':
        result.push_back('.');
        break;
      default:
        result.push_back('\\');
        result.push_back(next);
    }
  }
  return result;
}

bool Header_Name_Is(std::string_view received, std::string_view name) {
  // The sizes are compared first because std::equal takes no end for the second range and would
  // read past a shorter name.
  return received.size() == name.size() &&
         std::equal(received.begin(), received.end(), name.begin(),
                    [](char a, char b) { return Lower(a) == Lower(b); });
}

UBS Compose_Truncated(Context_Base_R& context, std::string_view directory, std::string_view name) {
  // The 1 is for the slash between directory and name. Room may be negative when the directory
  // alone is too long; the cut is then 0.
  const long room = std::min<long>(
      platform::Max_Path_Length - static_cast<long>(directory.size()) - 1, Max_Component_Length);
  if (static_cast<long>(name.size()) <= room) return paths::Join(directory, name);
  // name[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's first byte and drops it whole: with room 255 and a two-byte character at 254 and
  // 255, cut becomes 254. The index is valid because the name is longer than the room.
  std::size_t cut = room > 0 ? static_cast<std::size_t>(room) : 0;
  while (cut > 0 && Is_UTF8_Continuation(name[cut])) --cut;
  const std::string_view shortened = name.substr(0, cut);
  context.Message(
      Message_Level::WARNING,
      "Truncated filename “" + std::string(name) + "” to “" + std::string(shortened) + "” (WRN315)",
      Message_Mode::FULL);
  return paths::Join(directory, shortened);
}

}  // namespace tw::melange
