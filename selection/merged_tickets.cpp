/*
 * Follows merge links with a list of tickets still to expand, confirming each link from both ends,
 * and stores the numbers found in the response. Loading is a separate, later step that works from
 * those stored numbers, so collecting must come first.
 */
#include "selection/merged_tickets.hpp"

#include <vector>

#include "selection/acl.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::merged_tickets {

namespace {

const OLS& merged_key() {
  static const OLS key = To_OLS("Merged");
  return key;
}

const OLS& closed_via_key() {
  static const OLS key = To_OLS("Closed_Via");
  return key;
}

// Item is filled even when the answer is false, so callers must drop it then.
bool readable(Client_Context_R& ctx, const TNS& number, Ticket& item) {
  ticket_ops::Read(ctx, number, item);
  return acl::Has_Ticket_Permission(ctx, item, ACL_Permission::ACL_READ);
}

bool closed_via(const Ticket& item, const TNS& number) {
  for (const Property& p : item.PROPERTIES) {
    if (p.KEY == closed_via_key() && p.VALUE == To_OLS(number.str())) return true;
  }
  return false;
}

}  // namespace

namespace {

// Root, when given, stands in for Number's file and skips its access check. Number starts in
// visited but not in result: if 1 links to 2 and 2 back to 1, the result is 1 and 2, yet 1 is
// expanded once.
void collect(Client_Context_R& ctx, const TNS& number, const Ticket* root) {
  TNS_Sets result;
  TNS_Sets visited;
  // Tickets waiting to be expanded; each enters once, as visited says.
  std::vector<TNS> pending = {number};
  visited.insert(number);
  while (!pending.empty()) {
    const TNS x = pending.back();
    pending.pop_back();
    Ticket merged_into;
    if (root != nullptr && x == number) {
      merged_into = *root;
    } else if (!readable(ctx, x, merged_into)) {
      continue;
    }
    for (const Property& p : merged_into.PROPERTIES) {
      if (!(p.KEY == merged_key())) continue;
      const TNS n = To_TNS(p.VALUE.str());
      Ticket merged;
      if (!readable(ctx, n, merged)) continue;
      if (!closed_via(merged, x)) continue;
      result.insert(n);
      if (visited.insert(n).second) pending.push_back(n);
    }
  }
  // Set only after the whole walk, so a failure on the way leaves the response unchanged.
  ctx.Response.Merged_Ticket_Nums = std::move(result);
}

}  // namespace

void Collect_Merged_Tickets(Client_Context_R& ctx, const TNS& number) {
  collect(ctx, number, nullptr);
}

void Collect_Merged_Tickets(Client_Context_R& ctx, const Ticket& root) {
  collect(ctx, root.NUMBER, &root);
}

void Load_Merged_Tickets(Client_Context_R& ctx) {
  ctx.Response.Merged_Tickets.clear();
  ctx.Response.Merged_History.clear();
  for (const TNS& n : ctx.Response.Merged_Ticket_Nums) {
    Ticket item;
    ticket_ops::Read(ctx, n, item);
    acl::Require_Ticket_Permission(ctx, item, ACL_Permission::ACL_READ);
    History_Vectors history;
    ticket_ops::Read(ctx, n, history);
    // Both are appended only after both reads succeed, so the two vectors stay in step by index.
    ctx.Response.Merged_Tickets.push_back(std::move(item));
    ctx.Response.Merged_History.push_back(std::move(history));
  }
}

}  // namespace tw::merged_tickets
