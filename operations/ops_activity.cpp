/*
 * Finds the tickets that have history by a given user within a span of days. Activity_Search takes
 * candidates from the ticket selection, reads each one's history, has mark_history flag the items
 * outside the filter, and skips tickets with no item kept. The others go to the response with
 * their whole history, flagged items included.
 */
#include <optional>

#include "core/misc.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_dated.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::operations {

namespace {

std::optional<OLS> filter_user(const UBS& search_user) {
  const UBS user = misc::Trim(search_user);
  // No value stands for every user; mark_history then filters by day only.
  if (user.empty() || user == "*" || misc::To_Lower(user) == "any") return std::nullopt;
  return To_OLS(search_user);
}

// Marks the items of History that the filter does not keep; true when some
// item is kept.
bool mark_history(History_Vectors& history, const UBS& from, const UBS& to,
                  const std::optional<OLS>& user) {
  bool kept_any = false;
  for (History_Item& item : history) {
    // The date part of an ISO 8601 timestamp sorts as text in date order. Both ends count: with to
    // at 2024-03-05, an item from 23:59 that day is kept.
    const UBS day = item.TIMESTAMP_8601.substr(0, 10);
    const bool keep = day >= from && day <= to && (!user || item.WHO == *user);
    if (keep) {
      kept_any = true;
    } else {
      item.CHANGE = Change_Type::INTERNAL_REMOVED;
    }
  }
  return kept_any;
}

}  // namespace

void Activity_Search(Client_Context_R& ctx) {
  const std::optional<OLS> user = filter_user(ctx.Request.Search_User);
  if (No_Active_Silo(ctx, "ERR446")) return;
  silo_meta::Read(ctx);
  Fixup_Times_And_Search(ctx, true);
  Selected_Tickets_Vectors rows = ticket_selection::Select_Tickets(ctx, true, false, true);
  Operation_Response& response = ctx.Response;
  for (Selected_Ticket& row : rows) {
    const TNS number = row.TH.T.NUMBER;
    History_Vectors history;
    ticket_ops::Read(ctx, number, history);
    if (history.empty()) continue;
    if (!mark_history(history, response.From_Time, response.To_Time, user)) continue;
    // The full ticket is read only once its history has passed the filter.
    Ticket fresh;
    ticket_ops::Read(ctx, number, fresh);
    row.TH.T = std::move(fresh);
    row.TH.H = std::move(history);
    response.Selected.push_back(std::move(row.TH));
  }
  ctx.Message(Message_Level::INFORMATION,
              "Found " + ticket_selection::Found_Count_Text(response.Selected.size()) +
                  " after applying filter to history.");
}

}  // namespace tw::operations
