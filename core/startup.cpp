#include "core/startup.hpp"

#include <malloc.h>

#include "core/misc_calendar.hpp"
#include "core/platform_env_override.hpp"
#include "core/rng.hpp"

namespace tw::startup {

void Initialise_Program() {
  // The heaps grow in steps of 32 MiB of address space (pages are still
  // only taken when first written): a listing of a large silo builds its
  // rows on several threads, and growing each thread's heap a little at a
  // time makes those threads wait on one another in the kernel.
  ::mallopt(M_TOP_PAD, 32 << 20);
  rng::Seed_From_Urandom();
  platform_env_override::Validate_Overrides();
  misc_calendar::Lock_Epoch();
}

}  // namespace tw::startup
