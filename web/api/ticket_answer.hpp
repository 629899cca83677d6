// The ticket answer (GET /api/ticket/N): everything the ticket page shows of
// one ticket from one call. The show operation runs through the dispatcher
// as on the command line; the answer holds, in this order, "result"
// "ticket", the ticket (styled), its history, the numbers, tickets and
// histories of the tickets merged into it, the user's permission letters
// ("acl", in the order l r t u e a h x !), the related tickets' data, the
// two always-empty attachment preview lists, and the block of
// common_ticket_fields.
//
// Run on the request's thread; the silo reader lock is held only inside the
// dispatcher (and when the configuration must be loaded for the common
// fields).
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// Segments: "api", "ticket", N. N becomes a ticket number (To_TNS: ERR096
// when nothing is left). Every failure passes on with the members set so
// far in Answer (none, "result" included, when the operation failed); the
// caller reports it.
void Ticket_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer);

}  // namespace tw::web_api
