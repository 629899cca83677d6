// Handle_Post_External: the script API under /exapi/, which creates and
// changes tickets for scripts that prove themselves with an access token of
// the silo's server configuration instead of a PIN or a login. Every change
// is made as the user "-EXAPI-". The API's own notices go to the server's
// console only; answers carry no messages.
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "core/property_json.hpp"
#include "core/secure_compare.hpp"
#include "core/utils.hpp"
#include "operations/operations.hpp"
#include "web/api/api_answer.hpp"
#include "web/api/post_commands.hpp"
#include "web/api/request_body.hpp"
#include "web/api/update_request.hpp"
#include "web/api/web_api.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

namespace {

constexpr std::string_view k_script_user = "-EXAPI-";

void console(Message_Level level, const UBS& text) {
  global_server::Get_Server_Context().Message(level, text);
}

httplib::Response plain(int status) {
  httplib::Response response;
  response.status = status;
  response.set_content("", "text/html");
  return response;
}

// Whether Offered is one of the configured tokens. Every token is compared
// in full whatever the others gave, so the time taken tells nothing of
// which one, or which part, matched; an empty configured token admits
// nothing.
bool token_listed(const UBS& offered, const UBS_Vectors& tokens) {
  bool listed = false;
  for (const UBS& token : tokens) {
    const bool same = secure_compare::Equal_Constant_Time(offered, token);
    listed = listed | (same & !token.empty());
  }
  return listed;
}

// Creates the ticket the body describes; false when the call failed.
bool new_ticket(const JSON_Value& body, Client_Context_R& ctx, JSON_Value& answer) {
  Operation_Request& request = ctx.Request;
  try {
    request.Via = Interface_Kind::WEB;
    request.Operation = Operation::NEW_TICKET;
    if (const UBS* title = Text_Member(body, "title")) request.Title = To_OLS(*title);
    if (const UBS* crule = Text_Member(body, "crule")) request.Crule = To_OLS(*crule);
    if (const UBS* summary = Text_Member(body, "summary")) request.Summary = To_MLS(*summary);
    bool failed = false;
    if (request.Title.empty()) {
      console(Message_Level::WARNING, "Bad EXAPI request: no title (ERR436)");
      failed = true;
    }
    if (body.contains("tags")) request.New_Tags = utils::JSON_To_OLS_Vector(body["tags"]);
    if (body.contains("properties")) {
      request.New_Properties = ticket_ops::JSON_To_Property_Vector(body["properties"]);
    }
    if (failed) return false;
    operations::Dispatch(ctx);
    if (ctx.Response.New_Number.empty()) {
      // The dispatcher refused with a message (a title the creation rule
      // does not allow, say): nothing was created, so the call failed.
      console(Message_Level::WARNING, "Bad EXAPI request: no ticket was created (WRN982)");
      return false;
    }
    answer["new_number"] = ctx.Response.New_Number.str();
    return true;
  } catch (...) {
    console(Message_Level::WARNING, "Bad EXAPI request: Exception during ticket creation (ERR438)");
    return false;
  }
}

// Runs the update request of the body; false when it was refused.
bool update(std::string_view body_text, Client_Context_R& ctx, JSON_Value& answer) {
  ctx.Request.Via = Interface_Kind::WEB;
  try {
    const Update_Parse parse = Parse_Update_Request(body_text, ctx);
    if (Check_Operation_Allowed(ctx, parse)) return false;  // true means refused
  } catch (...) {
    console(Message_Level::WARNING, "Bad EXAPI request: Exception during ticket update (ERR491)" +
                                        Failure_Text(std::current_exception()));
    return false;
  }
  try {
    operations::Dispatch(ctx);
  } catch (...) {
    console(Message_Level::ERROR, "Bad EXAPI request: Exception during operation (ERR490), " +
                                      Failure_Text(std::current_exception()));
    answer["result"] = "nope";
    return true;
  }
  // An operation that refused with a message instead of an exception did
  // not change the ticket either.
  if (ctx.Message_Handler && ctx.Message_Handler->Error_Sent()) {
    console(Message_Level::WARNING, "Bad EXAPI request: the operation reported an error (WRN983)");
    answer["result"] = "nope";
    return true;
  }
  answer["result"] = "ok";
  return true;
}

}  // namespace

bool Refuse_External_From_Head(Client_Context_R& ctx, httplib::Response& response) {
  Maybe_Lock_And_Read_Metadata(ctx, "check auth_token");
  for (const UBS& token : ctx.Config.ex_auth_tokens) {
    if (!token.empty()) return false;
  }
  console(Message_Level::WARNING,
          "EXAPI request refused unread: the silo has no ex_auth_tokens (WRN622)");
  response = plain(401);
  return true;
}

httplib::Response Handle_Post_External(const UBS_Vectors& segments, const httplib::Request& request,
                                       Client_Context_R& ctx) {
  // The token is found without the body's JSON value, so that a call with
  // a wrong one costs no more than its bytes.
  const Body_Look look = Look_At_Body(request.body, "auth_token");
  if (!look.Valid) json_reader::Parse(request.body, "<data>");  // throws the parse error
  if (look.Member == Body_Look::Kind::MISSING) {
    console(Message_Level::WARNING, "EXAPI request without auth_token (WRN434)");
    return plain(401);
  }
  if (look.Member != Body_Look::Kind::TEXT) {
    console(Message_Level::WARNING, "EXAPI request auth_token isn't string (WRN439)");
    return plain(401);
  }
  Maybe_Lock_And_Read_Metadata(ctx, "check auth_token");
  const UBS_Vectors& tokens = ctx.Config.ex_auth_tokens;
  if (!token_listed(look.Member_Text, tokens)) {
    console(Message_Level::WARNING, "EXAPI request auth_token isn't one of the " +
                                        std::to_string(tokens.size()) +
                                        " configured tokens (WRN440)");
    return plain(401);
  }

  ctx.Set_User_ID(To_OLS(k_script_user));
  const bool is_new = segments.size() == 2 && segments[1] == "newticket";
  const bool is_update = segments.size() == 2 && segments[1] == "update";
  if (!is_new && !is_update) {
    console(Message_Level::WARNING, "Bad EXAPI request: didn't match operation (ERR435)");
    return plain(400);
  }

  JSON_Value answer = JSON_Value::object();
  // The update request reads the body itself.
  const bool done = is_new ? new_ticket(Parse_Body(request.body), ctx, answer)
                           : update(request.body, ctx, answer);
  console(Message_Level::DEBUG, "WebAPI.Handle_Post_External");
  if (!done) return plain(400);
  httplib::Response response;
  Set_Answer(response, answer);
  return response;
}

}  // namespace tw::web_api
