// Build constants and switches, fixed when the system is built. Version and
// Build_Number are what every program shows (banner, log lines, page
// footers); Project_Version is the build system's package version, kept for
// packaging only. With the development and debug switches off, the code they
// guard is never run.
#pragma once

#include <string_view>

#ifndef TW_VERSION_TEXT
#define TW_VERSION_TEXT "0.0.0"
#endif

namespace tw::build {

inline constexpr std::string_view Version = "96";
inline constexpr int Build_Number = 4545;
inline constexpr std::string_view Project_Version = TW_VERSION_TEXT;

// Cache-Control max-age, in seconds, of cacheable responses and of cacheable
// web API answers to GET requests.
inline constexpr int Static_Cache_Max_Age = 43200;
inline constexpr int API_Cache_Max_Age = 600;

inline constexpr bool CSRF_Check_Enabled = true;
inline constexpr bool Serve_Source_Code = false;
inline constexpr bool Fixed_PIN_Enabled = false;
inline constexpr bool Live_CSS_Enabled = false;
inline constexpr bool Development_Options =
    Serve_Source_Code || Fixed_PIN_Enabled || Live_CSS_Enabled;

inline constexpr bool Debug_Locking = false;
inline constexpr bool Debug_Trace = false;
inline constexpr bool Debug_Connections = false;
inline constexpr bool Debug_Selection = false;
inline constexpr bool Debug_Calendar = false;
inline constexpr bool Debug_File_Access = false;

// The development PIN and live style sheet. Their options are off in this
// build: each raises Program_Error "Fixed PIN disabled (ERR057)" or "Live CSS
// disabled (ERR058)".
[[noreturn]] void Fixed_PIN();
[[noreturn]] void Live_CSS();

}  // namespace tw::build
