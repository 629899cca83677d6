/*
 * Dispatches a ticket change that may reach a second ticket. The operation is checked before the
 * silo; then the ticket is read, changed in memory by one of four handlers, stored, and only after
 * that reported to the cache.
 */
#include "operations/ops_two_tickets.hpp"

#include "core/errors.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_property_changes.hpp"
#include "operations/ops_status.hpp"
#include "operations/ticket_change.hpp"

namespace tw::operations {

void Change_One_Or_Two_Tickets(Client_Context_R& ctx, bool skip_cache_update) {
  const Operation op = ctx.Request.Operation;
  if (op != Operation::SET_STATUS && op != Operation::ADD_PROPERTY &&
      op != Operation::REMOVE_PROPERTY_KV && op != Operation::REMOVE_PROPERTY_K) {
    throw Program_Error("In Change_One_Or_Two_Tickets with operation " +
                        Operation_And_Interface(ctx) + " (ERR023)");
  }
  if (No_Active_Silo(ctx, "ERR127")) return;
  // Has to stand before the handlers record history, so that a throw from one of them also clears
  // the pending items.
  Pending_History_Guard guard(ctx);
  Ticket t = Read_Existing_Ticket(ctx, ctx.Request.Number);
  switch (op) {
    case Operation::SET_STATUS:
      Set_Status(ctx, t);
      break;
    case Operation::ADD_PROPERTY:
      Add_Property_Operation(ctx, t);
      break;
    case Operation::REMOVE_PROPERTY_KV:
      Remove_Property_KV_Operation(ctx, t);
      break;
    default:
      // Stands for REMOVE_PROPERTY_K, the one operation left after the check above.
      Remove_Property_K_Operation(ctx, t);
      break;
  }
  Store_Ticket(ctx, t);
  if (!skip_cache_update) Note_Ticket_Changed(ctx, t.NUMBER);
}

}  // namespace tw::operations
