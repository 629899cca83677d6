// What ties the system to Linux: the per-user configuration path, the user's
// name, the prefix of temporary file names, the kind of a file system object,
// the host name, the process id, and fixed limits of the platform.
// No state: every call reads the environment and the file system afresh.
// Any thread (callers must not change the environment concurrently).
#pragma once

#include <string_view>

#include "core/platform_object_kind.hpp"
#include "core/string_types.hpp"

namespace tw::platform {

// The longest whole path and the longest single file name that stored files
// are shortened to.
inline constexpr int Max_Path_Length = 4095;
inline constexpr int Max_Name_Length = 254;
// The platform is not Windows (no ".exe" on executable names).
inline constexpr bool Is_Windows = false;

// The path of the per-user configuration file: TW_USERCONFIG when it names an
// existing ordinary file (probed without raising), else HOME joined with
// ".tidewell". Throws Program_Error "No HOME environment variable! (ERR001)"
// when neither applies, and Name_Error when TW_USERCONFIG is set but empty.
UBS User_Config_Path();

// USER as an OLS. Throws Program_Error "No USER environment variable!
// (ERR002)" when unset and "Empty OLS type is not allowed (ERR097)" when
// nothing is left of it.
OLS User_Name();

// The directory for temporary files: TW_TEMPDIR when it names an existing
// directory, else "/tmp". Raises as Temp_Prefix for an unusable TW_TEMPDIR.
UBS Temp_Dir();

// The directory for temporary files (Temp_Dir) joined with "tidewell-<user>-<pid>-", for instance
// /tmp/tidewell-alice-4711-. Callers append their own suffix; nothing is
// created. User_Name's failures pass through; a user name holding "/" fails
// the path join with Name_Error (ERR613).
UBS Temp_Prefix();

// Object_Kind and Kind_Of: core/platform_object_kind.hpp.

// The machine's host name as the operating system reports it. Throws
// Use_Error when it cannot be had.
UBS Host_Name();

// The id of this process.
long Process_ID();

// The permission bits of a new file of the silo's (0666) or folder (0777)
// less this process's umask, as the kernel applies it on creation; for
// setting the mode of a file that came from elsewhere (a moved upload).
// The umask is read from /proc/self/status without changing it (a umask
// call would change it for a moment for every thread); 022 when it cannot
// be read.
unsigned New_File_Mode();

}  // namespace tw::platform
