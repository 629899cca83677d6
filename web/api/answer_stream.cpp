#include "web/api/answer_stream.hpp"

#include <charconv>
#include <iterator>
#include <string>

#include "core/json_writer.hpp"
#include "tickets/ticket_ops_history.hpp"
#include "web/api/api_json.hpp"

namespace tw::answer_stream {

namespace {

// A separator, a line end and indentation for up to k_deepest levels.
constexpr std::size_t k_deepest = 30;
constexpr std::string_view k_line_starts =
    ",\n                                                            ";
static_assert(k_line_starts.size() == 2 + 2 * k_deepest);

void new_line(UBS& out, int level, bool separator) {
  const auto indentation = static_cast<std::size_t>(level) * 2;
  if (indentation <= 2 * k_deepest) {
    const std::size_t skip = separator ? 0 : 1;
    out.append(k_line_starts.data() + skip, 2 - skip + indentation);
    return;
  }
  if (separator) out += ',';
  out += '\n';
  out.append(indentation, ' ');
}

void append_integer(UBS& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// Whether Key is written as it is: printable ASCII without a quote or a
// backslash (every name the answers use), short enough for one step.
bool plain_key(std::string_view key) {
  if (key.size() > 60) return false;
  for (const char b : key) {
    const auto c = static_cast<unsigned char>(b);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

Container_Writer::Container_Writer(UBS& out, int level, char open, char close)
    : out_(out), level_(level), close_(close) {
  out_ += open;
}

void Container_Writer::Start_Next() {
  new_line(out_, level_ + 1, !first_);
  first_ = false;
}

void Container_Writer::Close() {
  new_line(out_, level_, false);
  out_ += close_;
}

void Object_Writer::Key(std::string_view key) {
  Start_Next();
  if (!plain_key(key)) {
    json_writer::Append_UTF8_String(out_, key);
    out_ += ": ";
    return;
  }
  char text[64];
  text[0] = '"';
  key.copy(text + 1, key.size());
  text[key.size() + 1] = '"';
  text[key.size() + 2] = ':';
  text[key.size() + 3] = ' ';
  out_.append(text, key.size() + 4);
}

void Object_Writer::String(std::string_view key, std::string_view value) {
  Key(key);
  json_writer::Append_UTF8_String(out_, value);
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
  json_writer::Append_UTF8_String(out_, value);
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
