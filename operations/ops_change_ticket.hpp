// Changes to one ticket: the handler of SET_TITLE, SET_SUMMARY, ADD_TAG,
// REMOVE_TAG, ADD_ENTRY, REMOVE_ENTRY and of the three attachment operations
// COPY_FILE, MOVE_FILE and REMOVE_FILE (operations/ops_attachments.hpp).
//
// Each case reads the ticket named by the request's Number, checks one
// permission of the acting user on it, changes it in memory and records its
// history item; the common ending writes the ticket file, then appends the
// history line(s), then updates the search cache. Entries and attachments
// are never deleted, only hidden.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Carries out the request's Operation on ticket Request.Number. The caller
// (the dispatcher) holds the exclusive silo lock.
//   not one of the nine: Program_Error "In Change_Ticket with operation <OP>
//     and interface <CLI|WEB> (ERR022)";
//   no silo: ERROR "Need an active silo! (ERR123)", nothing read or written;
//   missing ticket: ERR031; refused permission: Permission_Denied (title t,
//     summary u, tags x, entry e, hiding h, attaching a);
//   REMOVE_ENTRY past the last entry: ERROR "No such entry for this ticket
//     (ERR126)", nothing written.
// Warnings that change nothing (tag already there or missing, entry hidden
// already) still rewrite the ticket unchanged and update the cache, without
// a history line. A failure leaves no history line for a change that was not
// stored.
void Change_Ticket(Client_Context_R& ctx);

}  // namespace tw::operations
