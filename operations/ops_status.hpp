// SET_STATUS, a case of Change_One_Or_Two_Tickets: moves ticket T to the
// requested status and keeps the status links. A ticket Merged (Duplicate)
// into B carries ("Merged" or "Duplicate", B) and ("Closed_Via", B), and B
// carries ("Merged" or "Duplicate", T); leaving that status removes the three
// pairs. Closing as Done, Cancelled or Abandoned adds ("Closed", local time
// "%Y-%m-%d %a %H:%M") unless present, or re-opens a ticket with a _Repeats
// rule at once; any other status removes "Closed".
//
// Runs under the caller's exclusive silo lock; T is written by the caller.
#pragma once

#include "core/context.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// Changes T (read by the caller) to Request.Status, with Request.Other_Ticket
// as the partner for Merged and Duplicate. Needs x on T and on each partner.
// Every check comes before the first write: the old partner B0 (from T's
// first Closed_Via; missing: Key_Not_Found "(ERR027)") is read and checked,
// the new partner B1 must differ from T (Program_Error "Must merge/duplicate
// different tickets, was given “T” and “B1” (ERR051)") and exist (ERR031).
// Then B0 loses (K0, T) and is written, B1 gains (K1, T) and is written, each
// with its history line and cache update (one record when B0 and B1 are the
// same ticket). A B0 without (K0, T) gives WARNING "Ticket “B0” has no
// “K0” pair naming ticket “T”; unlinking this ticket alone (WRN740)" and is
// left unwritten. The same status again: WARNING "Current and requested
// status are the same, changing nothing." and nothing else.
void Set_Status(Client_Context_R& ctx, Ticket& t);

}  // namespace tw::operations
