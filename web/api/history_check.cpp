/*
 * Answers a poll for one ticket's history length and those of its merged tickets. The path's
 * number is selected through the dispatcher, and its row is looked up in ctx.Response. The merged
 * lists there are then either emptied, when the cached record shows nothing merged, or collected
 * and loaded under a lock. The closing loop reads them the same way after both routes.
 */
#include "web/api/history_check.hpp"

#include <algorithm>
#include <optional>

#include "operations/operations.hpp"
#include "selection/acl.hpp"
#include "selection/merged_tickets.hpp"
#include "selection/selection_cache.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "web/api/path_values.hpp"

namespace tw::web_api {

namespace {

constexpr std::string_view k_not_selected = "error (ERR254)";

// Only the key is compared, so a "Merged" property counts whatever its value.
bool has_merged(const Ticket& ticket) {
  static const OLS merged = To_OLS("Merged");
  return std::any_of(ticket.PROPERTIES.begin(), ticket.PROPERTIES.end(),
                     [](const Property& p) { return p.KEY == merged; });
}

// Whether Number's record in the running search cache shows no merged
// ticket (most tickets): then the access check that reading the ticket would
// make is made on the record, and no file is read and no lock taken.
bool none_merged(Client_Context_R& ctx, const TNS& number) {
  if (!selection_cache::Is_Set(ctx) || !selection_cache::Is_Running(ctx)) return false;
  Ticket root;
  // False means undecided as well as merged: a record that is not found also sends the caller to
  // the locked route.
  if (!ctx.Search_Cache->Find_Light(number, root) || has_merged(root)) return false;
  // The result is dropped because neither outcome changes the return value; the call matters only
  // for what it leaves in ctx.
  acl::Has_Ticket_Permission(ctx, root, ACL_Permission::ACL_READ);
  ctx.Response.Merged_Ticket_Nums.clear();
  return true;
}

}  // namespace

void History_Check_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                          Streamed_Answer& answer) {
  const std::optional<TNS> number = path_values::Ticket_Number(segments.at(2));
  if (!number) {
    answer.Set_Result(k_not_selected);
    return;
  }
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  request.Operation = Operation::SELECT_TICKETS;
  request.Skip_Cache_Check = true;
  request.Number = *number;
  request.Search_Key = "n=" + number->str() + ":";
  request.Sort_Order.clear();
  operations::Dispatch(ctx);

  for (const Select_And_Sort& row : ctx.Response.Selected) {
    if (!(row.T.NUMBER == *number)) continue;
    answer.Set_Result("thl");
    answer.Set_Integer("history_length", row.H_COUNT);
    if (none_merged(ctx, *number)) {
      ctx.Response.Merged_Tickets.clear();
      ctx.Response.Merged_History.clear();
    } else {
      // Held to the end of this block, so collecting and loading run under one lock.
      const inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                              "Webapi (thl)");
      merged_tickets::Collect_Merged_Tickets(ctx, *number);
      merged_tickets::Load_Merged_Tickets(ctx);
    }
    const Operation_Response& response = ctx.Response;
    JSON_Value lengths = JSON_Value::array();
    // The two lists are parallel by index: histories of 3 and 5 items give [3, 5], and no merged
    // numbers give an empty array.
    for (std::size_t k = 0; k < response.Merged_Ticket_Nums.size(); ++k) {
      lengths.push_back(response.Merged_History.at(k).size());
    }
    answer.Set("merged_history_length", lengths);
    return;  // the key selects one ticket only
  }
  answer.Set_Result(k_not_selected);
}

}  // namespace tw::web_api
