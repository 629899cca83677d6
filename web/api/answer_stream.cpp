#include "web/api/answer_stream.hpp"

#include <string>

#include "tickets/ticket_ops_history.hpp"
#include "web/api/api_json.hpp"

namespace tw::answer_stream {

namespace {

void new_line(UBS& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void append_integer(UBS& out, std::int64_t value) { out += std::to_string(value); }

}  // namespace

Container_Writer::Container_Writer(UBS& out, int level, char open, char close)
    : out_(out), level_(level), close_(close) {
  out_ += open;
}

void Container_Writer::Start_Next() {
  if (!first_) out_ += ',';
  first_ = false;
  new_line(out_, level_ + 1);
}

void Container_Writer::Close() {
  new_line(out_, level_);
  out_ += close_;
}

void Object_Writer::Key(std::string_view key) {
  Start_Next();
  api_json::Append_String(out_, key);
  out_ += ": ";
}

void Object_Writer::String(std::string_view key, std::string_view value) {
  Key(key);
  api_json::Append_String(out_, value);
}

void Object_Writer::Integer(std::string_view key, std::int64_t value) {
  Key(key);
  append_integer(out_, value);
}

void Object_Writer::Boolean(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
}

void Object_Writer::Value(std::string_view key, const JSON_Value& value) {
  Key(key);
  api_json::Append_Value(out_, value, Inner());
}

void Array_Writer::String(std::string_view value) {
  Next();
  api_json::Append_String(out_, value);
}

void Array_Writer::Value(const JSON_Value& value) {
  Next();
  api_json::Append_Value(out_, value, Inner());
}

void Append_Ticket(UBS& out, const Ticket& item, int level, Ticket_View view) {
  const bool whole = view == Ticket_View::WHOLE;
  Object_Writer ticket(out, level);
  ticket.String("number", item.NUMBER.str());
  ticket.String("title", item.TITLE.str());
  ticket.String("summary", whole ? std::string_view(item.SUMMARY.str()) : std::string_view());
  ticket.String("status", status_text(item.STATUS));

  ticket.Key("tags");
  Array_Writer tags(out, ticket.Inner());
  for (const OLS& tag : item.TAGS) tags.String(tag.str());
  tags.Close();

  ticket.Key("entries");
  Array_Writer entries(out, ticket.Inner());
  if (whole) {
    for (const Ticket_Entry& entry : item.ENTRIES) {
      entries.Next();
      Object_Writer e(out, entries.Inner());
      e.String("text", entry.TEXT.str());
      e.Integer("entry_number", entry.ENTRY_NUM);
      e.String("who", entry.WHO.str());
      e.Boolean("hidden", entry.HIDDEN);
      e.Close();
    }
  }
  entries.Close();

  ticket.Key("properties");
  Array_Writer properties(out, ticket.Inner());
  for (const Property& property : item.PROPERTIES) {
    properties.Next();
    Object_Writer p(out, properties.Inner());
    p.String("key", property.KEY.str());
    p.String("value", property.VALUE.str());
    p.Close();
  }
  properties.Close();

  ticket.Key("attachments");
  Array_Writer attachments(out, ticket.Inner());
  if (whole) {
    for (const Attachment& attachment : item.ATTACHMENTS) {
      attachments.Next();
      Object_Writer a(out, attachments.Inner());
      a.String("original_filename", attachment.ORIGINAL_FILENAME);
      a.String("stored_basename", attachment.STORED_BASENAME);
      a.Integer("attachment_number", attachment.ATTACHMENT_NUM);
      a.String("who", attachment.WHO.str());
      a.String("comment", attachment.COMMENT.str());
      a.Boolean("hidden", attachment.HIDDEN);
      a.Close();
    }
  }
  attachments.Close();
  ticket.Close();
}

void Append_History_Item(UBS& out, const TNS& number, const History_Item& item, int level,
                         bool without_what) {
  Object_Writer h(out, level);
  h.String("timestamp-iso8601", item.TIMESTAMP_8601);
  h.String("timestamp-locale", item.TIMESTAMP_LOCALE);
  h.String("timestamp-short", item.TIMESTAMP_SHORT);
  h.String("number", number.str());
  h.String("change", ticket_ops::Change_Texts[static_cast<std::size_t>(item.CHANGE)]);
  h.String("who", item.WHO.str());
  h.String("what", without_what ? std::string_view() : std::string_view(item.WHAT.str()));
  if (item.NUM2 != 0) h.Integer("num2", item.NUM2);
  h.Close();
}

}  // namespace tw::answer_stream
