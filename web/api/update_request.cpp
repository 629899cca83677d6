/*
 * Turns the JSON body of an update call into the fields of the context's request, then decides
 * whether the operation may be dispatched. Parse_Update_Request must run first: it sets the
 * operation whose table row Check_Operation_Allowed looks up, and its Update_Parse tells the gate
 * which values really came from the body. Refusals go out as messages on the context, while the
 * Failed flag and the gate's result carry the verdict to the caller. Only a body without a usable
 * "operation" text leaves as an exception.
 */
#include "web/api/update_request.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "operations/operation_table.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/api/request_body.hpp"

namespace tw::web_api {

namespace {

// Only sends the message and stops nothing: each caller must also set Failed, return true or
// throw, or the operation would still run.
void refuse(Client_Context_R& ctx, std::string_view text) {
  ctx.Message(Message_Level::ERROR, text);
}

// The value of Key when it is a JSON string or whole number; null otherwise.
const JSON_Value* text_member(const JSON_Value& body, const char* key) {
  // A missing key and a value of another type give the same null, so "title": 5 counts as no title
  // given and draws no message here. The pointer refers into Body and is valid only while that
  // lives.
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? &*found : nullptr;
}

const JSON_Value* integer_member(const JSON_Value& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_number_integer() ? &*found : nullptr;
}

// Runs Convert; a failure sends "Exception while parsing <Kind> payload for
// key “<Key>” (<Code>)" and passes on.
template <typename Convert>
void read_value(Client_Context_R& ctx, const char* kind, const char* key, const char* code,
                Convert&& convert) {
  try {
    convert();
  } catch (...) {
    // The text names the key and the code but not the offending value.
    refuse(ctx, std::string("Exception while parsing ") + kind + " payload for key " + Quoted(key) +
                    " (" + code + ")");
    // The bare throw keeps the original exception, which Parse_Update_Request describes in its
    // ERR102 message; one bad value thus yields two messages.
    throw;
  }
}

void read_tns(Client_Context_R& ctx, const JSON_Value& body, const char* key, TNS& field) {
  if (const JSON_Value* v = text_member(body, key)) {
    // When the conversion throws, the assignment is not reached and the field keeps its earlier
    // value.
    read_value(ctx, "TNS", key, "ERR158", [&] { field = To_TNS(v->get_ref<const UBS&>()); });
  }
}

void read_ols(Client_Context_R& ctx, const JSON_Value& body, const char* key, OLS& field) {
  if (const JSON_Value* v = text_member(body, key)) {
    read_value(ctx, "OLS", key, "ERR159", [&] { field = To_OLS(v->get_ref<const UBS&>()); });
  }
}

void read_mls(Client_Context_R& ctx, const JSON_Value& body, const char* key, MLS& field) {
  if (const JSON_Value* v = text_member(body, key)) {
    read_value(ctx, "MLS", key, "ERR162", [&] { field = To_MLS(v->get_ref<const UBS&>()); });
  }
}

// A whole number from 1 to the 32-bit maximum; whether Key gave one.
bool read_positive(Client_Context_R& ctx, const JSON_Value& body, const char* key,
                   std::int32_t& field) {
  const JSON_Value* v = integer_member(body, key);
  if (!v) return false;
  read_value(ctx, "Positive", key, "ERR160", [&] {
    constexpr std::int64_t k_max = std::numeric_limits<std::int32_t>::max();
    std::int64_t n = 0;
    if (v->is_number_unsigned()) {
      const std::uint64_t u = v->get<std::uint64_t>();
      // Compared while still unsigned, so the cast cannot overflow. Anything too large becomes 0,
      // which the range check below rejects: 2147483648 gives 0 and then ERR160, while 2147483647
      // passes.
      n = u > static_cast<std::uint64_t>(k_max) ? 0 : static_cast<std::int64_t>(u);
    } else {
      n = v->get<std::int64_t>();
    }
    if (n < 1 || n > k_max) {
      throw Range_Error("A whole number from 1 to " + std::to_string(k_max) +
                        " is needed (ERR987)");
    }
    field = static_cast<std::int32_t>(n);
  });
  // Not reached when the value was out of range, since read_value rethrows; the caller's Given
  // flag then stays false.
  return true;
}

Operation operation_named(std::string_view word) {
  for (const operations::Operation_Row& row : operations::Operation_Table()) {
    // Rows without a command word are skipped, otherwise an "operation" of "" would select the
    // first of them.
    if (!row.Long_Name.empty() && row.Long_Name == word) return row.Op;
  }
  return Operation::NO_OP;
}

// The values after "operation", in the order they are read. A failing
// reader ends the reading.
void read_values(Client_Context_R& ctx, const JSON_Value& body, Update_Parse& parse) {
  Operation_Request& r = ctx.Request;
  read_tns(ctx, body, "number", r.Number);
  read_ols(ctx, body, "title", r.Title);
  read_ols(ctx, body, "crule", r.Crule);
  read_mls(ctx, body, "summary", r.Summary);
  if (const JSON_Value* v = text_member(body, "status")) {
    // Set before the text is recognised, so that for an unknown status the gate does not send
    // ERR107 a second time. Unlike the throwing readers, a bad status lets the reading go on, and
    // Failed alone blocks the operation.
    parse.Status_Given = true;
    if (auto status = Status_From_Abbreviation(misc::To_Lower(v->get_ref<const UBS&>()))) {
      r.Status = *status;
    } else {
      refuse(ctx, "Couldn't determine required status (ERR107)");
      parse.Failed = true;
    }
  }
  read_ols(ctx, body, "tag", r.Tag);
  read_mls(ctx, body, "comment", r.Comment);
  if (const JSON_Value* v = text_member(body, "filename")) {
    read_value(ctx, "UBS", "filename", "ERR161", [&] { r.Filename = v->get_ref<const UBS&>(); });
  }
  parse.File_Num_Given = read_positive(ctx, body, "file_num", r.File_Num);
  parse.Entry_Num_Given = read_positive(ctx, body, "entry_num", r.Entry_Num);
  read_tns(ctx, body, "other_ticket", r.Other_Ticket);
  read_ols(ctx, body, "key", r.Key);
  read_ols(ctx, body, "value", r.Value);
  read_ols(ctx, body, "old_value", r.Old_Value);
  read_ols(ctx, body, "new_value", r.New_Value);
}

// The message of a need that the request does not meet; empty when met.
UBS unmet_need(Client_Context_R& ctx, operations::Web_Needs needs, const Update_Parse& parse) {
  using operations::Web_Needs;
  const Operation_Request& r = ctx.Request;
  switch (needs) {
    case Web_Needs::NOTHING:
      return "";
    case Web_Needs::TITLE:
      return r.Title.empty() ? "You must give a title when updating (ERR068)" : "";
    case Web_Needs::TAG:
      return r.Tag.empty() ? "You must give a non-empty tag (ERR069)" : "";
    case Web_Needs::COMMENT:
      return r.Comment.empty() ? "You must give a non-empty comment (ERR070)" : "";
    case Web_Needs::KEY_VALUE:
      return r.Key.empty() || r.Value.empty()
                 ? "You must give both non-empty key and value (ERR072)"
                 : "";
    case Web_Needs::KEY_OLD_NEW:
      return r.Key.empty() || r.Old_Value.empty() || r.New_Value.empty()
                 ? "You must give both non-empty key, old value and new value (ERR152)"
                 : "";
    case Web_Needs::STATUS:
      // Relies on the flag because Status has no empty value to test, unlike the text fields;
      // file_num and entry_num below do the same.
      if (!parse.Status_Given) return "Couldn't determine required status (ERR107)";
      if (r.Status != Status::MERGED && r.Status != Status::DUPLICATE) return "";
      // Checked here, before the dispatch, and only for Merged and Duplicate; for other statuses
      // Other_Ticket is not looked at.
      if (!r.Other_Ticket.empty() && ticket_ops::Ticket_Exists(ctx, r.Other_Ticket)) return "";
      return "Duplicate and Merged require an existing ticket.  I can't find a ticket with "
             "number " +
             Quoted(r.Other_Ticket.str()) + " (ERR145)";
    case Web_Needs::FILE_NUM:
      return parse.File_Num_Given ? "" : "You must give the number of the attachment (ERR980)";
    case Web_Needs::ENTRY_NUM:
      return parse.Entry_Num_Given ? "" : "You must give the number of the entry (ERR981)";
  }
  return "";
}

}  // namespace

Update_Parse Parse_Update_Request(std::string_view body_text, Client_Context_R& ctx) {
  const JSON_Value body = Parse_Body(body_text);
  const JSON_Value* operation = body.is_object() ? text_member(body, "operation") : nullptr;
  if (!operation) {
    // Thrown before the request is touched or a message is sent; an array or a bare number as body
    // ends here too.
    throw Constraint_Error("The update request has no text “operation” (ERR986)");
  }

  Update_Parse parse;
  ctx.Request.Operation = operation_named(operation->get_ref<const UBS&>());
  if (ctx.Request.Operation == Operation::NO_OP) {
    refuse(ctx, "No recognised command given. (ERR144)");
    parse.Failed = true;
    return parse;
  }
  try {
    read_values(ctx, body, parse);
  } catch (...) {
    refuse(ctx, "Exception during parameter parsing, " + Failure_Text(std::current_exception()) +
                    " (ERR102)");
    // Values after the failing one stay unread. If "number" fails, a "title" in the same body is
    // not taken over, so the gate may report ERR068 as well.
    parse.Failed = true;
  }
  return parse;
}

bool Check_Operation_Allowed(Client_Context_R& ctx, const Update_Parse& parse) {
  const operations::Operation_Row& row = operations::Row_Of(ctx.Request.Operation);
  // The row's web use is judged before its needs, so an operation closed to the web gets that one
  // message and no complaint about missing values.
  switch (row.Web) {
    case operations::Web_Use::REFUSED:
    case operations::Web_Use::SERVER_FILES:
      refuse(ctx, "This operation is not allowed via the web interface (ERR065)");
      return true;
    case operations::Web_Use::OWN_CALL:
      refuse(ctx, "This operation is not handled via this API call (ERR066)");
      return true;
    case operations::Web_Use::NOT_IMPLEMENTED:
      refuse(ctx, "This operation is not implemented via the web interface (ERR071)");
      return true;
    case operations::Web_Use::ALLOWED:
      break;
  }
  const UBS unmet = unmet_need(ctx, row.Needs, parse);
  if (!unmet.empty()) {
    refuse(ctx, unmet);
    return true;
  }
  // The parser has already sent its message for a failure, so nothing is added here.
  return parse.Failed;
}

}  // namespace tw::web_api
