// The body of the four operations that edit or show the silos of the
// per-user configuration: ADD_SILO, REMOVE_SILO, SET_ACTIVE_SILO and
// SHOW_SILOS. It works only on the per-user configuration file, touches no
// silo and takes no silo lock, so it works while the active silo is missing.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Loads the per-user configuration into Ctx.User_Info, then by
// Request.Operation: ADD_SILO, REMOVE_SILO or SET_ACTIVE_SILO with
// Request.Silo_Dir (user_config's editing operations, which report through
// messages also when they change nothing), or SHOW_SILOS: Response.Silos :=
// the known silos and Response.Active_Silo_Index := the position (from 1) of
// the last known silo equal to the active silo exactly (letter case counts),
// 0 when none. Then saves the per-user configuration, after every one of the
// four, SHOW_SILOS included.
// Throws Program_Error "In Silo_Changes with operation <OP> and interface
// <CLI|WEB> (ERR019)" for any other operation (loaded, not saved); the
// per-user configuration's failures pass on.
void Silo_Changes(Client_Context_R& ctx);

}  // namespace tw::operations
