// The kind of a file system object, the one platform call that the checks of
// the environment overrides (core/platform_env_override.hpp) need; the rest of
// the platform calls (core/platform.hpp, which includes this header) stand on
// those checks. No state; any thread.
#pragma once

#include <string_view>

namespace tw::platform {

// The kind of the object at Path, following symbolic links. Any failure to
// look at Path counts as MISSING. An empty Path is not a valid path: Name_Error
// "Invalid path name “” (ERR612)".
enum class Object_Kind { MISSING, ORDINARY_FILE, DIRECTORY, SPECIAL_FILE };
Object_Kind Kind_Of(std::string_view path);

}  // namespace tw::platform
