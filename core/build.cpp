/*
 * Makes both development switches hard stops: compilation fails if either is on, and each function
 * always throws.
 */
#include "core/build.hpp"

#include "core/errors.hpp"

namespace tw::build {

static_assert(!Fixed_PIN_Enabled && !Live_CSS_Enabled,
              "the development PIN and live style sheet are not built");

void Fixed_PIN() { throw Program_Error("Fixed PIN disabled (ERR057)"); }

void Live_CSS() { throw Program_Error("Live CSS disabled (ERR058)"); }

}  // namespace tw::build
