// The Cache-Control values of the web servers' answers. Every answer the
// servers build carries one of two values, or none:
// - Static_Cache: the static assets and the pages without path parameters,
//   which a browser may keep for Static_Cache_Max_Age (12 hours);
// - No_Store_Cache: JSON answers, the PIN and login pages, the start-cookie
//   redirect, special-command results and exports, never kept;
// - none: plain acknowledgements (400, 404, 501) and the pages that carry
//   path parameters.
#pragma once

#include <string>
#include <string_view>

#include "core/build.hpp"

namespace tw::cache_control {

inline const std::string Static_Cache = "max-age=" + std::to_string(build::Static_Cache_Max_Age);
inline constexpr std::string_view No_Store_Cache = "no-store, no-cache, max-age=0, s-maxage=0";

}  // namespace tw::cache_control
