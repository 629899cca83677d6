// The ticket display operation body (SHOW_TICKET): one ticket with its
// history, validation messages, related tickets and the tickets merged into
// it. Runs under the silo reader lock that the dispatcher holds; reads only
// the files of the shown, related and merged tickets.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// No silo: ERROR "Need an active silo! (ERR132)" (mode NONE) and return.
// Otherwise, for Request.Number:
//  1. ticket_ops::Check_Ticket_Exists (Constraint_Error ERR031) and read the
//     ticket T;
//  2. require ACL_READ on T (Permission_Denied, or ERR031 for a ticket the
//     rules hide) before the history is read; read the history H;
//  3. style T by the srules; Response.Ticket := T, History := H,
//     Validation := T's validation messages;
//  4. Response.Ticket_Relation_Data gets the entries of T's related tickets,
//     sorted by status, title, number (relation properties naming tickets
//     the user may not list are dropped from Response.Ticket); with the
//     search cache running each related ticket is looked up with the cache's
//     stamp check, which re-reads only that ticket's bucket when the cache
//     is stale, never every bucket;
//  5. Attachment_Metadata and Attachment_Content are emptied;
//  6. the merged tickets and their histories (merged_tickets).
// Every failure passes on; what was filled stays.
void Show_Ticket(Client_Context_R& ctx);

}  // namespace tw::operations
