/*
 * Classifies a path with one stat call.
 */
#include "core/platform_object_kind.hpp"

#include <sys/stat.h>

#include <string>

#include "core/errors.hpp"

namespace tw::platform {

Object_Kind Kind_Of(std::string_view path) {
  if (path.empty()) throw Name_Error("Invalid path name \xE2\x80\x9C\xE2\x80\x9D (ERR612)");
  struct stat st;
  // The string copy supplies the terminating null a string_view may lack. Denied access also ends
  // here as MISSING.
  if (::stat(std::string(path).c_str(), &st) != 0) return Object_Kind::MISSING;
  if (S_ISREG(st.st_mode)) return Object_Kind::ORDINARY_FILE;
  if (S_ISDIR(st.st_mode)) return Object_Kind::DIRECTORY;
  return Object_Kind::SPECIAL_FILE;
}

}  // namespace tw::platform
