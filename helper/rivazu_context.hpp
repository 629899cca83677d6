// The helper program's one context: an ordinary context with nothing added.
// The main gives it the program name "Rivazu" and a console-only handler, so
// every message is printed on standard output at once and never stored.
#pragma once

#include "core/context.hpp"

namespace tw {

class Rivazu_Context_R : public Context_Base_R {};

}  // namespace tw
