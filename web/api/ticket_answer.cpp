/*
 * Builds the answer that shows one ticket: it dispatches a show operation for the number in the
 * path, then writes the response, the ticket's permission letters and the common fields into the
 * streamed answer. The members are read from what the dispatch left in ctx.Response, so it must
 * come first.
 */
#include "web/api/ticket_answer.hpp"

#include "core/utils.hpp"
#include "operations/operations.hpp"
#include "selection/acl.hpp"
#include "selection/ticket_relations.hpp"
#include "silo/rules/acl_config.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"
#include "tickets/utils_ticket_lists.hpp"
#include "web/api/common_ticket_fields.hpp"

namespace tw::web_api {

void Ticket_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer) {
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  request.Operation = Operation::SHOW_TICKET;
  // The call to at raises std::out_of_range when the path has fewer than three segments, before
  // anything is dispatched or set.
  request.Number = To_TNS(segments.at(2));
  operations::Dispatch(ctx);

  const Operation_Response& response = ctx.Response;
  // Set only once the dispatch has returned, so one that raises leaves the answer as it was.
  answer.Set_Result("ticket");
  // Each value is converted before its key is written, so a conversion that raises leaves just the
  // members set before it.
  answer.Set("ticket", ticket_ops::Ticket_To_JSON(response.Ticket));
  answer.Set("history", ticket_ops::History_To_JSON(response.Ticket.NUMBER, response.History));
  answer.Set("merged_ticket_nums", utils::TNS_Set_To_JSON(response.Merged_Ticket_Nums));
  answer.Set("merged_tickets", utils::Ticket_Vector_To_JSON(response.Merged_Tickets));
  answer.Set("merged_history",
             utils::History_Vectors_To_JSON(response.Merged_Tickets, response.Merged_History));
  answer.Set_String("acl", acl::Permission_Letters(acl::Ticket_Permissions(ctx, response.Ticket)));
  answer.Set("ticket_relation_data",
             ticket_relations::Relations_To_JSON(response.Ticket_Relation_Data));
  answer.Set("attachment_metadata", utils::UBS_Vector_To_JSON(response.Attachment_Metadata));
  answer.Set("attachment_content", utils::UBS_Vector_To_JSON(response.Attachment_Content));

  // The common block is built as a JSON object (the POST answers share it);
  // what it set before a failure still reaches the answer.
  JSON_Value common = JSON_Value::object();
  try {
    Add_PKV_Hyperlinks(ctx, common);
    Add_Common_Ticket_Fields(ctx, common);
  } catch (...) {
    answer.Set_Members(common);
    throw;
  }
  answer.Set_Members(common);
}

}  // namespace tw::web_api
