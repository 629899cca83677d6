/*
 * Wraps text in typographic quotes without escaping quotes already inside it.
 */
#include "core/quoting.hpp"

namespace tw {

UBS Quoted(std::string_view text) {
  UBS out = "\xE2\x80\x9C";  // “
  out.append(text);
  out.append("\xE2\x80\x9D");  // ”
  return out;
}

}  // namespace tw
