// The two POST commands that write tickets through the request model:
// "update" (one change, answered with the ticket as stored afterwards) and
// "newticket".
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/quoting.hpp"
#include "core/string_types_json.hpp"
#include "core/utils.hpp"
#include "operations/operations.hpp"
#include "selection/acl.hpp"
#include "selection/ticket_relations.hpp"
#include "selection/vrules.hpp"
#include "silo/rules/acl_config.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"
#include "web/api/api_answer.hpp"
#include "web/api/common_ticket_fields.hpp"
#include "web/api/post_commands.hpp"
#include "web/api/request_body.hpp"
#include "web/api/update_request.hpp"

namespace tw::web_api {

namespace {

// The ticket as the show operation finds it now, with the keys of the GET
// ticket answer but the merged tickets'.
void answer_ticket(Client_Context_R& ctx, JSON_Value& answer) {
  ctx.Request.Operation = Operation::SHOW_TICKET;
  operations::Dispatch(ctx);
  Operation_Response& response = ctx.Response;
  answer["result"] = "ticket";
  answer["ticket"] = ticket_ops::Ticket_To_JSON(response.Ticket);
  answer["history"] = ticket_ops::History_To_JSON(response.Ticket.NUMBER, response.History);
  answer["acl"] = acl::Permission_Letters(acl::Ticket_Permissions(ctx, response.Ticket));
  answer["ticket_relation_data"] =
      ticket_relations::Relations_To_JSON(response.Ticket_Relation_Data);
  answer["attachment_metadata"] = utils::UBS_Vector_To_JSON(response.Attachment_Metadata);
  answer["attachment_content"] = utils::UBS_Vector_To_JSON(response.Attachment_Content);
  Maybe_Lock_And_Read_Metadata(ctx, "read metadata (3)");
  vrules::Validate_Ticket(response.Ticket, ctx.Config, ctx, response.Validation);
  Add_PKV_Hyperlinks(ctx, answer);
  Add_Common_Ticket_Fields(ctx, answer);
}

}  // namespace

void Update_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer) {
  ctx.Request.Via = Interface_Kind::WEB;
  const Update_Parse parse = Parse_Update_Request(body, ctx);
  bool done = false;
  if (!Check_Operation_Allowed(ctx, parse)) {  // true means refused
    try {
      operations::Dispatch(ctx);
      done = true;
    } catch (const Change_Refused& refused) {
      ctx.Message(Message_Level::ERROR, refused.what());
    } catch (...) {
      ctx.Message(Message_Level::ERROR,
                  "Exception during operation (ERR100), " + Failure_Text(std::current_exception()));
    }
  }
  // Every operation the gate lets through needs the ticket, so a ticket that
  // is not there was refused (by the gate or the dispatch): its messages say
  // all there is.
  const TNS& number = ctx.Request.Number;
  if (number.empty() || !ticket_ops::Ticket_Exists(ctx, number)) return;
  try {
    answer_ticket(ctx, answer);
  } catch (...) {
    // A change that was made is said to be saved, whatever keeps the ticket
    // from being shown (a damaged line of its history, say).
    if (done) {
      ctx.Message(Message_Level::WARNING, "The change of ticket " + Quoted(number.str()) +
                                              " is saved, but the ticket cannot be shown: " +
                                              Failure_Text(std::current_exception()) + " (WRN664)");
    } else {
      ctx.Message(Message_Level::ERROR, "Exception during /api/update (ERR217), " +
                                            Failure_Text(std::current_exception()));
    }
  }
}

void New_Ticket_Command(std::string_view body_text, Client_Context_R& ctx, JSON_Value& answer) {
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  try {
    const JSON_Value body = Post_Body(body_text);
    request.Operation = Operation::NEW_TICKET;
    if (const UBS* title = Text_Member(body, "title")) request.Title = To_OLS(*title);
    if (const UBS* crule = Text_Member(body, "crule")) request.Crule = To_OLS(*crule);
    if (const UBS* summary = Text_Member(body, "summary")) request.Summary = To_MLS(*summary);
    if (request.Title.empty()) {
      ctx.Message(Message_Level::ERROR, "You must give a title for a new ticket (ERR067)");
      ctx.Message(Message_Level::ERROR, "Error during ticket creation (ERR098)");
      return;
    }
    operations::Dispatch(ctx);
    answer["new_number"] = ctx.Response.New_Number.str();
  } catch (const Change_Refused& refused) {
    ctx.Message(Message_Level::ERROR, refused.what());
  } catch (...) {
    ctx.Message(Message_Level::ERROR, "Exception during ticket creation (ERR099)");
  }
}

}  // namespace tw::web_api
