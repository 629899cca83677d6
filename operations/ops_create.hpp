// Ticket creation: NEW_TICKET (a new ticket from a title, a creation rule and
// a summary, with the next number of the silo's scheme), IMPORT_TICKET (the
// same with a number the caller gives; the scheme does not advance) and
// CLONE_TICKET (a copy of an existing ticket with the next number, linked to
// its source both ways).
//
// Numbers are never issued twice: the state is read and written under the
// exclusive silo lock, state.json is written before the new ticket's files,
// so a crash can only skip a number, and a new number whose files exist
// already is skipped. Writes, in order: state.json; (clone) each related
// ticket and the source, each file, then its history line, then its cache
// update; the new ticket's whole history file, its ticket file, its cache
// update. The new ticket's two files are built and checked whole before
// anything after state.json is written, so a ticket that cannot be stored (a
// text that is not valid UTF-8: ERR610) leaves only state.json changed, its
// number used; a ticket file that is not written takes the history file
// just written with it.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Creates the ticket the request asks for; the caller (the dispatcher) has
// checked the creation permission and holds the exclusive silo lock.
//   another operation: Program_Error "In Create_Ticket with operation <OP>
//     and interface <CLI|WEB> (ERR020)";
//   no silo: ERROR "Need an active silo! (ERR121)", nothing read or written;
//   read-only silo: Program_Error "Attempting operation that will create
//     ticket in silo, but silo is read-only (ERR392)";
//   crule unknown (new, import): ERROR "Didn't match the creation rule!
//     (ERR122)", nothing written;
//   LCG numbers used up: ERROR ERR378, nothing written;
//   imported number with files already there: ERROR (FULL) "Files already
//     exist for ticket “N” (ERR021)"; only state.json is rewritten;
//   a new number with files already there: WARNING "Files already exist for
//     ticket “N”, skipping to the next number (WRN744)" and the next number;
//   a number with no search-cache bucket (too long): Constraint_Error
//     "Ticket number “N” is too long for this silo's search cache (ERR743)",
//     nothing written;
//   clone source missing: ERR031; not readable: Permission_Denied; nothing
//     written, no number issued.
// New and cloned tickets: INFORMATION "New ticket is N" and Response.New_Number.
// History of the new ticket: CREATED "Ticket created with crule “<crule>”",
// then ADD_ENTRY "Add entry number  1" (NUM2 1).
void Create_Ticket(Client_Context_R& ctx);

}  // namespace tw::operations
