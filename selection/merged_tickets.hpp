// The tickets merged into a shown ticket, directly or through a chain of
// merges, with their histories. A merge link from ticket X to ticket N
// exists when X has a property "Merged" whose value, made a ticket number,
// is N, and N has a property "Closed_Via" whose value equals X (keys and
// values compared ignoring letter case).
//
// Both steps read ticket and history files: the caller holds the silo reader
// (or exclusive) lock. They work only on the request's own context and take
// no lock of their own.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::merged_tickets {

// Sets Response.Merged_Ticket_Nums to every ticket reachable from Number
// through merge links, as far as the acting user may read them (ACL_READ,
// Boolean check): a ticket that may not be read is skipped silently, and so
// is whatever is reachable only through it. Each ticket is expanded once,
// so chains of any length and cycles end; a link found to a ticket is
// recorded even when that ticket was expanded before (in a cycle back to
// Number, Number itself is in the set). Throws, leaving the response as it
// was: ticket_ops::Read's failures (a "Merged" value naming no ticket
// included) and To_TNS's ERR096 for a value without letter or digit.
void Collect_Merged_Tickets(Client_Context_R& ctx, const TNS& number);
// The same from Root, the ticket Number as its file holds it, already read
// and found readable by the caller (it is not read again).
void Collect_Merged_Tickets(Client_Context_R& ctx, const Ticket& root);

// Empties Response.Merged_Tickets and Merged_History, then for each number
// of Merged_Ticket_Nums in ascending order reads the ticket, requires
// ACL_READ on it (raising), reads its history, and appends both. Failures
// pass on; what was appended stays.
void Load_Merged_Tickets(Client_Context_R& ctx);

}  // namespace tw::merged_tickets
