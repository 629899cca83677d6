// Update requests: a ticket change sent over HTTP as one JSON object that
// names an operation by its command word and gives its values. The parser
// turns the body into the fields of a request context's Operation_Request;
// the gate then decides from the operation's row of the operation table
// (its web columns) whether the web may run the operation at all and
// whether the values it needs were given. The caller sets Via, parses,
// gates, and dispatches only when neither refused.
//
// Both report what they refuse as ERROR messages (mode NONE) to the request
// context. Nothing survives a call; each touches only its own context (the
// gate also looks whether a ticket's files exist, without a silo lock). Any
// worker thread.
#pragma once

#include <string_view>

#include "core/context.hpp"

namespace tw::web_api {

// What the parser learnt beside the request fields, for the gate.
struct Update_Parse {
  // A value was refused: a message was sent and nothing may run.
  bool Failed = false;
  // Which of the values that have no "missing" form of their own came from
  // this body: "status" as a text (recognised or not: an unrecognised one
  // has had its message), "file_num" and "entry_num" read into their fields.
  bool Status_Given = false;
  bool File_Num_Given = false;
  bool Entry_Num_Given = false;
};

// Parses Body (the whole request body) into Ctx.Request:
//  1. Body must be one JSON document holding an object with a text
//     "operation"; otherwise throws (JSON_Parse_Error, whose text gives the
//     position of the fault and never a piece of the body, or
//     Constraint_Error "The update request has no text “operation”
//     (ERR986)"). Nothing is sent then.
//  2. Operation := the operation whose command word equals "operation"
//     exactly (letter case included, no abbreviations; MOVE_FILE and NO_OP
//     have none). None: ERROR "No recognised command given. (ERR144)",
//     Operation NO_OP, Failed, nothing else read.
//  3. The values, in this order, each only when present with the JSON type
//     it takes (a text; a whole number for file_num and entry_num); null,
//     a missing key or another type leaves the field as it was:
//     number (TNS), title, crule (OLS), summary (MLS), status, tag (OLS),
//     comment (MLS), filename (unchanged), file_num, entry_num (1 up to the
//     32-bit maximum), other_ticket (TNS), key, value, old_value, new_value
//     (OLS). A value that does not convert (a TNS or OLS text that keeps
//     nothing, a number out of range) sends "Exception while parsing
//     <kind> payload for key “<key>” (ERR158..ERR162)" and then "Exception
//     during parameter parsing, <failure> (ERR102)", and ends the reading:
//     Failed. A status text (lower-cased) that no status abbreviation
//     begins sends "Couldn't determine required status (ERR107)"; reading
//     goes on, Failed.
// Via, the flags and the other fields are not touched.
Update_Parse Parse_Update_Request(std::string_view body, Client_Context_R& ctx);

// The gate, from the row of Ctx.Request.Operation. The name reads backwards:
// it returns true when the operation is REFUSED (or Parse failed), false
// when it may be dispatched. Refused rows send "This operation is not
// allowed via the web interface (ERR065)", "This operation is not handled
// via this API call (ERR066)" or "This operation is not implemented via the
// web interface (ERR071)"; an allowed row whose needs are missing sends
// ERR068, ERR069, ERR070, ERR072, ERR152, ERR107 (a missing status), ERR980
// (file_num) or ERR981 (entry_num), and a status of Merged or Duplicate
// whose Other_Ticket names no existing ticket ERR145; the row is checked
// even when Parse failed. Returns true after such a message, else
// Parse.Failed.
bool Check_Operation_Allowed(Client_Context_R& ctx, const Update_Parse& parse);

}  // namespace tw::web_api
