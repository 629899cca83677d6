// The two administration checks of the ticket access rules that the
// dispatcher carries out itself: which permissions given users hold on the
// tickets a search key selects (ACL_CHECK_TICKETS), and which one user holds
// on given tickets (ACL_CHECK_USER_TICKETS). They change no file; the answers
// are INFORMATION messages. Both run under the silo reader lock that the
// dispatcher holds, and change the context's user ID to each user checked
// (it keeps the last one afterwards).
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// No silo: ERROR "Need an active silo! (ERR482)" and return. Else selects
// the tickets of Request.Search_Key, unsorted and whatever the acting user
// may list, and for each one sends "Ticket <N> " and then, for each name of
// Request.User_Names, "  <user> <permission image> <stanza or -default->".
// Throws what the selection throws (Search_Parse_Error for a bad key), ERR097
// for an empty user name, and what the access rules throw.
void Check_Tickets_ACL(Client_Context_R& ctx);

// No silo: ERROR "Need an active silo! (ERR487)" and return. Else the user
// ID becomes Request.Search_User (ERR097 when empty) and, for each number of
// Request.Ticket_Numbers in order, the ticket is found (in the running
// search cache, else in its file) and "Ticket <N> <permission image>
// <stanza or -default->" is sent. A number that the silo does not hold gives
// WARNING "Ticket “<N>” does not appear to exist in this silo (WRN780)" and
// the check goes on with the next number.
void Check_User_Tickets_ACL(Client_Context_R& ctx);

}  // namespace tw::operations
