/*
 * Fills the response for one displayed ticket by running its steps in a fixed order on the shared
 * context. Existence and read permission are settled before the ticket is put into the response.
 * The ticket then lives in three copies: as stored, styled, and the one in the response that loses
 * hidden relations.
 */
#include "operations/ops_show_ticket.hpp"

#include "operations/handler_texts.hpp"
#include "selection/acl.hpp"
#include "selection/merged_tickets.hpp"
#include "selection/ticket_relations.hpp"
#include "selection/vrules.hpp"
#include "silo/silo_meta.hpp"
#include "tickets/srules.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::operations {

void Show_Ticket(Client_Context_R& ctx) {
  if (No_Active_Silo(ctx, "ERR132")) return;
  const TNS number = ctx.Request.Number;
  ticket_ops::Check_Ticket_Exists(ctx, number);
  Ticket t;
  ticket_ops::Read(ctx, number, t);
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_READ);
  History_Vectors history;
  ticket_ops::Read(ctx, number, history);
  silo_meta::Read(ctx);
  // Apply_Srules changes t in place, so the stored form is kept here for collecting the merged
  // tickets from the unstyled ticket.
  const Ticket as_stored = t;
  srules::Apply_Srules(ctx.Config, t);

  Operation_Response& response = ctx.Response;
  response.Ticket = t;
  response.History = std::move(history);
  response.Validation.clear();
  vrules::Validate_Ticket(t, ctx.Config, ctx, response.Validation);
  ticket_relations::Get_Relations(ctx, response.Ticket.PROPERTIES, response.Ticket_Relation_Data,
                                  false);
  ticket_relations::trv_sorting::Sort(response.Ticket_Relation_Data);
  response.Attachment_Metadata.clear();
  response.Attachment_Content.clear();
  merged_tickets::Collect_Merged_Tickets(ctx, as_stored);
  merged_tickets::Load_Merged_Tickets(ctx);
}

}  // namespace tw::operations
