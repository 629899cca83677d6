// ADD_PROPERTY, REMOVE_PROPERTY_KV and REMOVE_PROPERTY_K, cases of
// Change_One_Or_Two_Tickets. Besides plain key/value pairs they keep the
// relation keys (Relates_To, Requires, Required_By, Superticket_Of,
// Subticket_Of) on two tickets: adding or removing one on T adds or removes
// the inverse key naming T on the ticket its value names. Keys that only a
// status change may touch and keys the system keeps are refused by message;
// values of format keys must have their form; keys that hold one value
// replace it.
//
// Each operation reads and checks every ticket it will change (exists,
// differs from T, x permission) before it writes the first one. T itself is
// written by the caller. Runs under the caller's exclusive silo lock.
#pragma once

#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// ADD_PROPERTY of (Request.Key, Request.Value) on T; Request.Key is
// rewritten to its canonical form and Request.Inverse_Key set. Refusals by
// ERROR message, T unchanged: ERR128 (status key), ERR220 (kept key, also
// with Force_Dangerous), ERR129 (value of the wrong form). Force_Dangerous
// adds status and relation keys as plain pairs on T alone, after its
// warning. A relation to T itself: Program_Error ERR054; a value without
// letters or digits: ERR096; a missing related ticket: ERR031.
void Add_Property_Operation(Client_Context_R& ctx, Ticket& t);

// REMOVE_PROPERTY_KV of (Request.Key, Request.Value) on T (WRN157 when
// absent). Refusals: ERR130, ERR221. A relation also removes the inverse
// pair from the related ticket; naming T itself: Program_Error ERR055.
void Remove_Property_KV_Operation(Client_Context_R& ctx, Ticket& t);

// REMOVE_PROPERTY_K: every pair of T with Request.Key, in order. Refusals:
// ERR131, ERR222. For a relation key every related ticket is read and
// checked first (naming T itself: Program_Error ERR056), then each loses its
// inverse pair and is written.
void Remove_Property_K_Operation(Client_Context_R& ctx, Ticket& t);

// Reads and checks the ticket that a relation value names for T: Value made
// a ticket number (ERR096), different from T (Program_Error "Special
// properties need different tickets, was given “T” and “Value” (ERR<Code>)"),
// existing (ERR031), with x permission for the user.
Ticket Read_Related_Ticket(Client_Context_R& ctx, const TNS& t, const OLS& value, const char* code);

}  // namespace tw::operations
