// The handler of the four operations that may change a second ticket besides
// the one named in the request: SET_STATUS (operations/ops_status.hpp) and
// ADD_PROPERTY, REMOVE_PROPERTY_KV, REMOVE_PROPERTY_K
// (operations/ops_property_changes.hpp).
//
// Every second ticket is read and checked (it exists, differs from the first,
// the user holds x on it) before the first file is written, so a refused
// operation changes nothing; then each second ticket is written, given its
// history lines and its cache update, and finally the first ticket is
// written, given its history lines and (unless skipped) its cache update.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Carries out the request's Operation on ticket Request.Number under the
// exclusive silo lock that the caller holds.
//   another operation: Program_Error "In Change_One_Or_Two_Tickets with
//     operation <OP> and interface <CLI|WEB> (ERR023)";
//   no silo: ERROR "Need an active silo! (ERR127)", nothing read or written;
//   missing first ticket: ERR031.
// After the operation's own refusals by message the first ticket is written
// back unchanged. Skip_Cache_Update leaves out only the first ticket's
// cache update (CHANGE_PROPERTY does it once after its two calls); second
// tickets are always updated. An exception ends the operation: the first
// ticket is not written, and no second ticket has been written unless the
// failure came from writing files.
void Change_One_Or_Two_Tickets(Client_Context_R& ctx, bool skip_cache_update);

}  // namespace tw::operations
