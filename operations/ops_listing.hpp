// The listing and counting operation bodies: which tickets a search key
// selects (in the order of a sort rule, or as visited for the value lists and
// the cache dump), and how many tickets each of several keys selects. They
// read the silo and never write it; results go into Ctx.Response.
//
// Locks: the dispatcher holds the silo reader lock only while the search
// cache does not run; with the cache running the selection reads the cache,
// and the configuration and relation look-ups take what they need.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// SELECT_TICKETS and LIST_TICKET_NUMBERS (Unsorted false), LIST_TAGS,
// LIST_PROPERTIES_K, LIST_PROPERTIES_KV and DUMP_T_CACHE_N (Unsorted true).
// No silo: ERROR "Need an active silo! (ERR134)" (mode NONE) and return.
// Else selects (ticket_selection::Select_Tickets with Unsorted, permission
// checks on, list permission enough) and, for each row in order, appends the
// relation entries of its ticket to Response.Ticket_Relation_Data
// (Get_Relations without the cache's stamp check; relation properties of
// tickets the user may not list are dropped from the row) and the row to
// Response.Selected; finally sorts Ticket_Relation_Data by status, title,
// number. Failures pass on; what was appended stays.
void Run_Selection(Client_Context_R& ctx, bool unsorted);

// COUNT_TICKETS. No silo: ERROR "Need an active silo! (ERR277)" and return.
// For each text K of Request.Search_Keys in order: Request.Search_Key := K
// (it keeps the last key afterwards), select unsorted and append the numbers
// of the selected tickets, in selection order, to Response.Selected_By_Key;
// their number is K's count. A count builds no rows and runs no validation
// (Invalid_Count stays 0). Failures pass on.
void Count_Selection(Client_Context_R& ctx);

}  // namespace tw::operations
