// User-supplied values inside messages stand between the typographic quotes
// “ and ” (UTF-8). One helper makes every such text. No state.
#pragma once

#include <string_view>

#include "core/string_types.hpp"

namespace tw {

// “Text”: Text between the opening and closing typographic quotes, unchanged.
UBS Quoted(std::string_view text);

}  // namespace tw
