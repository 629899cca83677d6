// The POST commands under /api/ and what they share: each reads the
// request's body, fills and dispatches the request context's operation
// (operations::Dispatch, never a handler directly), and sets its keys in the
// answer; Handle_Post (handle_post.cpp) picks the command and finishes the
// answer. A command catches its own failures and tells them as ERROR
// messages (mode NONE, so they reach "msgs"); what it lets pass leaves
// Handle_Post for the request handler.
//
// Each call works on its own request context and answer; no state, no lock
// of its own (Dispatch and the metadata reader take the silo lock). Any
// worker thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

// "update": parses and gates the update request (update_request.hpp) and,
// unless refused, dispatches it ("Exception during operation (ERR100), "
// and the failure when it raises); then, refused or not, shows the ticket
// Request.Number names and sets "result" "ticket", "ticket", "history",
// "acl", "ticket_relation_data", "attachment_metadata",
// "attachment_content", and the common ticket fields, with the ticket's
// validation texts. A failure there: "Exception during /api/update
// (ERR217), " and the failure, with the keys set so far. A Number that is
// empty or names no ticket there (so the gate or the dispatch refused)
// shows nothing: the answer holds the messages only. The update body's own
// failures (not JSON, no text "operation") pass on.
void Update_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

// "newticket": "title", "crule" (one-line texts) and "summary" when given as
// texts; without a title "You must give a title for a new ticket (ERR067)"
// and "Error during ticket creation (ERR098)" and nothing runs; else the
// creation is dispatched and "new_number" set (empty when the dispatcher
// refused with a message). Any failure: "Exception during ticket creation
// (ERR099)" and no "new_number".
void New_Ticket_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

// "batch" (batch_command.cpp): runs the command lines of "batch_input" as the
// acting user and sets "result" "batch" and "batch_result".
void Batch_Command(std::string_view body, Client_Context_R& ctx, JSON_Value& answer);

}  // namespace tw::web_api
