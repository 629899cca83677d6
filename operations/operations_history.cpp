/*
 * Queues history items in the context and later moves one ticket's items to its history file.
 */
#include "operations/operations_history.hpp"

#include "tickets/ticket_ops_history.hpp"

namespace tw::operations {

void Record_History(Client_Context_R& ctx, const Ticket& item, Change_Type change, const MLS& what,
                    std::int32_t num2) {
  ctx.Pending_History.push_back({item.NUMBER, change, ctx.User_ID(), what, num2});
}

void Flush_History(Client_Context_R& ctx, const Ticket& written) {
  auto& pending = ctx.Pending_History;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->Number != written.NUMBER) {
      ++it;
      continue;
    }
    ticket_ops::Append_History(ctx, written, it->Change, it->Who, it->What, it->Num2);
    // Erasing after the append keeps an item pending when the append throws; erase returns the
    // next item, so the loop header does not advance.
    it = pending.erase(it);
  }
}

void Discard_History(Client_Context_R& ctx) { ctx.Pending_History.clear(); }

}  // namespace tw::operations
