// History items of one operation, held back until the ticket is stored. An
// operation that changes tickets records each change with Record_History
// while it works on the tickets in memory; right after Write_Ticket has
// stored a ticket it calls Flush_History for that ticket, which appends the
// ticket's recorded items to its history file. An operation that fails
// before writing the ticket thus leaves no history of changes that were
// never stored.
//
// The items live in the client context (Pending_History); the context belongs
// to one thread. Flushing needs the exclusive silo lock that the write needed.
#pragma once

#include <cstdint>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// Records one history item for Item (its NUMBER names the history file),
// with the context's user ID as WHO. Nothing is written. Never throws
// beyond running out of memory.
void Record_History(Client_Context_R& ctx, const Ticket& item, Change_Type change, const MLS& what,
                    std::int32_t num2 = 0);

// Appends, in the order recorded, every pending item of Written.NUMBER to its
// history file (ticket_ops::Append_History) and drops it from the pending
// list; items of other tickets stay pending. Call right after Write_Ticket of
// Written, under the same exclusive lock. Throws what Append_History throws
// (ERR449, ERR062, ERR680, ERR610, ERR272); the items appended before the
// failure are dropped, the failing one and the rest stay pending.
void Flush_History(Client_Context_R& ctx, const Ticket& written);

// Drops every pending item (for a caller that reuses a context after a
// failed operation). Never throws.
void Discard_History(Client_Context_R& ctx);

}  // namespace tw::operations
