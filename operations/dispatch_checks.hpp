// The checks the dispatcher runs before an operation body that changes the
// silo or needs a user. None keeps state; each runs on the operation's
// thread.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Loads the silo configuration (silo_meta::Read: from the metadata cache, or
// under a reader lock of its own when Ctx holds none), then throws
// Program_Error "Attempting operation that will change silo, but silo is
// read-only (ERR302)" when the silo carries the read-only marker. The
// reader's failures pass on.
void Check_Silo_Writable(Client_Context_R& ctx);

// The same refusal, from a look at the marker's name alone: no lock taken,
// no file read or written; before it, the configuration read's INFORMATION
// "This silo is read-only. (WRN293)". Nothing when Ctx has no silo.
void Refuse_If_Marked_Read_Only(Client_Context_R& ctx);

// Throws Program_Error "Username must be set to call this operation (ERR362)"
// when Ctx has no user ID.
void Check_User_Set(Client_Context_R& ctx);

}  // namespace tw::operations
