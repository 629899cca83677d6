// Comparison of secrets (keys, tokens, PINs) whose time does not depend on
// where the texts first differ, so that a peer cannot learn a secret byte by
// byte from how long a refusal takes. No state; any thread.
#pragma once

#include <string_view>

namespace tw::secure_compare {

// Whether A and B are equal, byte for byte. Looks at every byte of the
// longer text whatever the texts hold; only their lengths show in the time.
bool Equal_Constant_Time(std::string_view a, std::string_view b);

}  // namespace tw::secure_compare
