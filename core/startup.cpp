#include "core/startup.hpp"

#include "core/misc_calendar.hpp"
#include "core/platform_env_override.hpp"
#include "core/rng.hpp"

namespace tw::startup {

void Initialise_Program() {
  rng::Seed_From_Urandom();
  platform_env_override::Validate_Overrides();
  misc_calendar::Lock_Epoch();
}

}  // namespace tw::startup
