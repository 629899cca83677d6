// The two environment variables that move files away from their usual
// places: TW_USERCONFIG (the per-user configuration file, must be an existing
// ordinary file) and TW_TEMPDIR (the directory for temporary files, must be an
// existing directory). Values are used exactly as set: no trimming, no "~".
// Validate_Overrides runs once at program start; the other calls read the
// environment and the file system afresh each time. No state; any thread
// (callers must not change the environment concurrently).
#pragma once

#include <optional>

#include "core/string_types.hpp"

namespace tw::platform_env_override {

// The value of TW_USERCONFIG when it is set and names an existing ordinary
// file; nothing when it is unset (never raises then). When it is set but
// unusable: with Raise_On_Error, Program_Error
//   "Environment variable TW_USERCONFIG=“<value>” points to something does not exist! (ERR331)"
//   "Environment variable TW_USERCONFIG=“<value>” points to something that isn't an ordinary
//    file! (ERR330)"
// and without it, nothing. A value that is set but empty is no valid path:
// Name_Error (ERR612) whatever Raise_On_Error says.
std::optional<UBS> Check_User_Config_Override(bool raise_on_error);

// The same for TW_TEMPDIR, which must name an existing directory: ERR333
// (does not exist) and ERR332 ("points to something that isn't a directory!").
std::optional<UBS> Check_Temp_Dir_Override(bool raise_on_error);

// Whether the checks above give a value.
bool Has_User_Config_Override(bool raise_on_error);
bool Has_Temp_Dir_Override(bool raise_on_error);

// The checked value, raising as the checks do with Raise_On_Error; when the
// variable is unset, Program_Error "Problem with TW_USERCONFIG (not defined?)
// (ERR334)" or "Problem with TW_TEMPDIR (not defined?) (ERR335)".
UBS User_Config_Override();
UBS Temp_Dir_Override();

// Start-up check of every program: Has_User_Config_Override(true), then
// Has_Temp_Dir_Override(true). A set but unusable variable raises its ERR330
// to ERR333 failure (or the Name_Error of an empty value); unset ones pass.
void Validate_Overrides();

}  // namespace tw::platform_env_override
