// Time texts in local time with our own English names, independent of any
// locale. Formats are strftime-like; the directives understood are
//   %Y four-digit year      %m two-digit month     %d two-digit day
//   %H two-digit hour 00-23 %M two-digit minute    %S two-digit second
//   %y last two digits of the year
//   %a English weekday abbreviation (Mon)   %b English month abbreviation (Jan)
//   %c "%a %b %d %H:%M:%S %Y"              %% a percent sign
// Every other character is copied. No state: any thread may call these.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/local_time.hpp"

namespace tw::time_format {

// Weekday abbreviations, Sunday first; month abbreviations, January first.
inline constexpr std::array<std::string_view, 7> Weekday_Abbreviations = {
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> Month_Abbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// C formatted by Format. A directive not listed above (or a lone % at the
// end) raises Program_Error "Unknown time format directive in “<Format>”
// (ERR620)".
std::string Format_Time(std::string_view format, const local_time::Civil_Time& c);

// T in local time, formatted by Format; raises as above and as
// local_time::Split.
std::string Format_Time(std::string_view format, Time t);

}  // namespace tw::time_format
