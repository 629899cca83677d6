// What every program does before its main work: set how the heaps grow, seed
// the random sources,
// check the environment overrides (TW_USERCONFIG, then TW_TEMPDIR) and fix
// the epoch of lock time stamps. Call once, first thing in main; a bad
// override raises its coded Program_Error, which the main reports before it
// stops.
#pragma once

namespace tw::startup {

void Initialise_Program();

}  // namespace tw::startup
