/*
 * Answers which permissions users hold on tickets, by switching the context's user ID and asking
 * the access rules again for each pair of user and ticket. Both checks stop without a silo, read
 * the silo configuration next, and send their results as messages built with Permission_Line. One
 * goes through selected tickets and then users; the other sets one user and goes through ticket
 * numbers.
 */
#include "operations/dispatch_acl_checks.hpp"

#include "operations/handler_texts.hpp"
#include "selection/acl.hpp"
#include "selection/selection_cache.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/rules/acl_config.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::operations {

namespace {

UBS Permission_Line(Client_Context_R& ctx, const Ticket& ticket) {
  const Permission_Set permissions = acl::Ticket_Permissions(ctx, ticket);
  const Operation_Request& r = ctx.Request;
  // The match flag and name are read after Ticket_Permissions has run, so the line shows the
  // request as that call left it.
  return acl::Permission_Image(permissions) + " " +
         (r.ACL_Matched ? r.ACL_Matched_Name.str() : UBS("-default-"));
}

// The ticket from the running search cache, else from its file (the caller
// holds the reader lock); false when the silo does not hold it.
bool Find_Ticket(Client_Context_R& ctx, const TNS& number, Ticket& ticket) {
  if (selection_cache::Is_Running(ctx)) return ctx.Search_Cache->Find(ctx, number, ticket);
  if (!ticket_ops::Ticket_Exists(ctx, number)) return false;
  ticket_ops::Read(ctx, number, ticket);
  return true;
}

}  // namespace

void Check_Tickets_ACL(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR482")) return;
  silo_meta::Read(ctx);
  const Selected_Tickets_Vectors rows = ticket_selection::Select_Tickets(ctx, true, true, false);
  // A copy, so the loops do not depend on the request while the calls inside them work on the
  // context. With no names, only the ticket lines are sent.
  const UBS_Vectors names = ctx.Request.User_Names;
  for (const Selected_Ticket& row : rows) {
    const Ticket& ticket = row.TH.T;
    ctx.Message(Message_Level::INFORMATION, "Ticket " + ticket.NUMBER.str() + " ");
    for (const UBS& name : names) {
      // Must come before Permission_Line, which takes the user from the context.
      ctx.Set_User_ID(To_OLS(name));
      const UBS line = Permission_Line(ctx, ticket);
      ctx.Message(Message_Level::INFORMATION, "  " + ctx.User_ID().str() + " " + line);
    }
  }
}

void Check_User_Tickets_ACL(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR487")) return;
  silo_meta::Read(ctx);
  ctx.Set_User_ID(To_OLS(ctx.Request.Search_User));
  const TNS_Vectors numbers = ctx.Request.Ticket_Numbers;
  for (const TNS& number : numbers) {
    Ticket ticket;
    if (!Find_Ticket(ctx, number, ticket)) {
      ctx.Message(Message_Level::WARNING,
                  "Ticket “" + number.str() + "” does not appear to exist in this silo (WRN780)");
      continue;
    }
    ctx.Message(Message_Level::INFORMATION,
                "Ticket " + ticket.NUMBER.str() + " " + Permission_Line(ctx, ticket));
  }
}

}  // namespace tw::operations
