/*
 * Answers questions about the process and its host from environment variables, system calls and
 * /proc, keeping nothing between calls. For the two paths that can be overridden, the override is
 * asked for first and the usual place serves when it gives nothing.
 */
#include "core/platform.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/platform_env_override.hpp"

namespace tw::platform {

UBS User_Config_Path() {
  // Passing false turns an unusable override into a fall back to HOME. The value itself comes from
  // a second, raising check, so a file that vanishes between the two calls gives ERR331, not the
  // fallback.
  if (platform_env_override::Has_User_Config_Override(false)) {
    return platform_env_override::User_Config_Override();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) throw Program_Error("No HOME environment variable! (ERR001)");
  return paths::Join(home, ".tidewell");
}

OLS User_Name() {
  const char* user = std::getenv("USER");
  if (user == nullptr) throw Program_Error("No USER environment variable! (ERR002)");
  return To_OLS(user);
}

UBS Temp_Dir() {
  return platform_env_override::Has_Temp_Dir_Override(false)
             ? platform_env_override::Temp_Dir_Override()
             : UBS("/tmp");
}

UBS Temp_Prefix() {
  return paths::Join(Temp_Dir(),
                     "tidewell-" + User_Name() + "-" + std::to_string(Process_ID()) + "-");
}

UBS Host_Name() {
  // The zeroed array and the size less one keep the name terminated even if it is truncated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    throw Use_Error(std::string("gethostname: ") + std::strerror(errno));
  }
  return name;
}

long Process_ID() { return static_cast<long>(::getpid()); }

unsigned New_File_Mode() {
  unsigned mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = value & 0777;
        break;
      }
    }
    std::fclose(status);
  }
  // A mask of 022 gives 0644, and 077 gives 0600.
  return 0666 & ~mask;
}

}  // namespace tw::platform
