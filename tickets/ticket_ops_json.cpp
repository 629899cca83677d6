// Conversions of tickets to JSON values.
#include "core/utils.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::ticket_ops {

namespace {

// Append_ticket_members in web/api/answer_stream.cpp writes these same keys by hand, so a key
// added, renamed or moved here must change there as well.
JSON_Value entry_to_json(const Ticket_Entry& entry) {
  JSON_Value object = JSON_Value::object();
  object["text"] = entry.TEXT.str();
  object["entry_number"] = entry.ENTRY_NUM;
  object["who"] = entry.WHO.str();
  object["hidden"] = entry.HIDDEN;
  return object;
}

// Its streamed counterpart is in append_ticket_members too, and both must name the same keys.
JSON_Value attachment_to_json(const Attachment& attachment) {
  JSON_Value object = JSON_Value::object();
  object["original_filename"] = attachment.ORIGINAL_FILENAME;
  object["stored_basename"] = attachment.STORED_BASENAME;
  object["attachment_number"] = attachment.ATTACHMENT_NUM;
  object["who"] = attachment.WHO.str();
  object["comment"] = attachment.COMMENT.str();
  object["hidden"] = attachment.HIDDEN;
  return object;
}

}  // namespace

// Nothing is filtered: hidden entries and attachments go out with their "hidden" flag, so a caller
// that must not show them has to drop them from the ticket first.
JSON_Value Ticket_To_JSON(const Ticket& item) {
  JSON_Value object = JSON_Value::object();
  object["number"] = item.NUMBER.str();
  object["title"] = item.TITLE.str();
  object["summary"] = item.SUMMARY.str();
  object["status"] = std::string(status_text(item.STATUS));
  object["tags"] = utils::OLS_Vector_To_JSON(item.TAGS);
  // Starting from an explicit array makes a ticket without entries give [] instead of lacking the
  // member.
  JSON_Value entries = JSON_Value::array();
  for (const Ticket_Entry& entry : item.ENTRIES) entries.push_back(entry_to_json(entry));
  // Moved, since the finished array is not used again and copying it would copy each entry's text.
  object["entries"] = std::move(entries);
  object["properties"] = Property_Vector_To_JSON(item.PROPERTIES);
  JSON_Value attachments = JSON_Value::array();
  for (const Attachment& attachment : item.ATTACHMENTS) {
    attachments.push_back(attachment_to_json(attachment));
  }
  object["attachments"] = std::move(attachments);
  return object;
}

UBS Ticket_To_JSON_String(const Ticket& item) {
  return json_writer::To_Pretty(Ticket_To_JSON(item));
}

}  // namespace tw::ticket_ops
