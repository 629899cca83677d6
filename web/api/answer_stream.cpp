/*
 * Appends tickets and history items to a buffer as indented JSON text. Two mechanisms do this: the
 * container writers put out one member at a time, and the layouts hold the fixed text between
 * values, made per nesting level and appended whole. Append_Ticket uses the writers for a ticket
 * whose entries or attachments must be shown and the layouts otherwise; history items go through a
 * layout. Both ways must give the same bytes as the JSON values of ticket_ops, so a change to a
 * key or its order belongs in the conversions, append_ticket_members and the layout functions
 * together.
 */
#include "web/api/answer_stream.hpp"

#include <array>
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
// new_line reads this text by pointer and length without a bounds check, so the literal must hold
// exactly the comma, the line feed and two spaces for each level.
static_assert(k_line_starts.size() == 2 + 2 * k_deepest);

// Up to k_deepest levels a single append copies a slice of k_line_starts. At level 2 without a
// separator, skip is 1 and 2 - 1 + 4 = 5 characters are copied: the line feed and four spaces.
// Level must not be negative, as the cast would turn it into a huge indentation.
void new_line(UBS& out, int level, bool separator) {
  const auto indentation = static_cast<std::size_t>(level) * 2;
  if (indentation <= 2 * k_deepest) {
    const std::size_t skip = separator ? 0 : 1;
    out.append(k_line_starts.data() + skip, 2 - skip + indentation);
    return;
  }
  // Deeper levels get the same characters piece by piece, since the prepared text is too short for
  // them.
  if (separator) out += ',';
  out += '\n';
  out.append(indentation, ' ');
}

void append_integer(UBS& out, std::int64_t value) {
  // The longest std::int64_t, the lowest negative one, takes 20 characters, so to_chars has room
  // and its error code need not be looked at.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// Whether Key is written as it is: printable ASCII without a quote or a
// backslash (every name the answers use), short enough for one step.
bool plain_key(std::string_view key) {
  // Object_Writer::Key puts the key and four more characters into a 64-byte buffer, so 60 is the
  // longest key that fits; the two numbers must change together.
  if (key.size() > 60) return false;
  for (const char b : key) {
    const auto c = static_cast<unsigned char>(b);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

UBS Line_Start(int level, bool separator) {
  UBS out;
  new_line(out, level, separator);
  return out;
}

// Has the separator in it, so it suits the second and later members only; a first member is made
// from Line_Start without separator and key_text.
UBS Member_Start(int level, std::string_view key) {
  UBS out = Line_Start(level, true);
  json_writer::Append_UTF8_String(out, key);
  out += ": ";
  return out;
}

// Writes the bracket alone. The line end after it comes from the first Start_Next, or from Close
// when the container stays empty.
Container_Writer::Container_Writer(UBS& out, int level, char open, char close)
    : out_(out), level_(level), close_(close) {
  out_ += open;
}

// The separator is written before an element and not after it, so the last one needs no comma
// taken back.
void Container_Writer::Start_Next() {
  new_line(out_, level_ + 1, !first_);
  first_ = false;
}

// No destructor does this: each writer must be closed once, inner ones before the outer one goes
// on. An empty array at level 1 becomes "[", a line feed, two spaces and "]".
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
  // The quoted key is put together on the stack so that the buffer grows by one append: "who"
  // gives 3 + 4 = 7 characters.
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
  // Inner() makes the lines of a nested value indent from this member's level, not from the
  // object's.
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

namespace {

// The member by member form of Append_Ticket, for a ticket with entries or
// attachments, which the layouts below do not cover.
void append_ticket_members(UBS& out, const Ticket& item, int level, Ticket_View view) {
  const bool whole = view == Ticket_View::WHOLE;
  Object_Writer ticket(out, level);
  ticket.String("number", item.NUMBER.str());
  ticket.String("title", item.TITLE.str());
  ticket.String("summary", whole ? std::string_view(item.SUMMARY.str()) : std::string_view());
  ticket.String("status", status_text(item.STATUS));

  ticket.Key("tags");
  // Nested writers append to the same text as the ticket's writer, so the array has to be closed
  // before the next ticket.Key.
  Array_Writer tags(out, ticket.Inner());
  for (const OLS& tag : item.TAGS) tags.String(tag.str());
  tags.Close();

  ticket.Key("entries");
  Array_Writer entries(out, ticket.Inner());
  if (whole) {
    for (const Ticket_Entry& entry : item.ENTRIES) {
      // Next writes only the separator and indentation; the Object_Writer made after it adds the
      // opening brace on that line.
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

// What a ticket or history item at one level writes between its values: the
// separators, line starts, keys and brackets, made once with the writers
// above (so the same bytes) and appended whole. A ticket's layout covers
// empty entries and attachments, which is every ticket a listing shows.
struct Ticket_Layout {
  // Each of these ends just where its value begins; open also holds the ticket's brace and the key
  // "number", and tags ends after the opening bracket.
  UBS open, title, summary, status, tags;
  UBS tag_first, tag_next;
  UBS tags_to_properties;  // tags closed, entries empty, properties opened
  UBS property_first, property_next, property_value, property_close;
  UBS properties_to_end;  // properties closed, attachments empty, ticket closed
};

struct History_Layout {
  UBS open, locale, short_stamp, number, change, who, what, num2, close;
};

// A quoted key without line start, for first members, where Member_Start would put a comma.
UBS key_text(std::string_view key) {
  UBS out;
  json_writer::Append_UTF8_String(out, key);
  out += ": ";
  return out;
}

// T is the level of the ticket itself: its members stand at t + 1, tags and property objects at t
// + 2, a property's members at t + 3. For t = 1 a property's "key" line is thus indented by eight
// spaces.
Ticket_Layout ticket_layout(int t) {
  Ticket_Layout l;
  l.open = "{" + Line_Start(t + 1, false) + key_text("number");
  l.title = Member_Start(t + 1, "title");
  l.summary = Member_Start(t + 1, "summary");
  l.status = Member_Start(t + 1, "status");
  l.tags = Member_Start(t + 1, "tags") + "[";
  l.tag_first = Line_Start(t + 2, false);
  l.tag_next = Line_Start(t + 2, true);
  // Line end, indentation and bracket, which closes a filled array and, placed right after "[",
  // also gives the empty form that Container_Writer::Close writes.
  const UBS close_array = Line_Start(t + 1, false) + "]";
  l.tags_to_properties = close_array + Member_Start(t + 1, "entries") + "[" + close_array +
                         Member_Start(t + 1, "properties") + "[";
  l.property_first = Line_Start(t + 2, false) + "{" + Line_Start(t + 3, false) + key_text("key");
  l.property_next = Line_Start(t + 2, true) + "{" + Line_Start(t + 3, false) + key_text("key");
  l.property_value = Member_Start(t + 3, "value");
  l.property_close = Line_Start(t + 2, false) + "}";
  l.properties_to_end = close_array + Member_Start(t + 1, "attachments") + "[" + close_array +
                        Line_Start(t, false) + "}";
  return l;
}

History_Layout history_layout(int h) {
  History_Layout l;
  l.open = "{" + Line_Start(h + 1, false) + key_text("timestamp-iso8601");
  l.locale = Member_Start(h + 1, "timestamp-locale");
  l.short_stamp = Member_Start(h + 1, "timestamp-short");
  l.number = Member_Start(h + 1, "number");
  l.change = Member_Start(h + 1, "change");
  l.who = Member_Start(h + 1, "who");
  l.what = Member_Start(h + 1, "what");
  // Kept apart from what and close because Append_History_Item leaves this member out for some
  // items.
  l.num2 = Member_Start(h + 1, "num2");
  l.close = Line_Start(h, false) + "}";
  return l;
}

void string_value(UBS& out, std::string_view value) { json_writer::Append_UTF8_String(out, value); }

}  // namespace

void Append_Ticket(UBS& out, const Ticket& item, int level, Ticket_View view) {
  // Passing the ticket's own texts makes the comparison in the other form succeed, so this way
  // never copies the ticket.
  Append_Ticket(out, item, item.TITLE.str(), item.SUMMARY.str(), level, view);
}

// A LISTED_ONLY ticket takes the layout path even when it has entries or attachments, because the
// layouts write both arrays empty whatever the ticket holds.
void Append_Ticket(UBS& out, const Ticket& item, std::string_view title, std::string_view summary,
                   int level, Ticket_View view) {
  const bool whole = view == Ticket_View::WHOLE;
  if (whole && (!item.ENTRIES.empty() || !item.ATTACHMENTS.empty())) {
    if (title == item.TITLE.str() && summary == item.SUMMARY.str()) {
      append_ticket_members(out, item, level, view);
    } else {
      // append_ticket_members reads title and summary from the ticket, so replaced texts need a
      // changed copy; the comparison above avoids that cost when they are the same.
      Ticket copy = item;
      copy.TITLE = To_OLS(title);
      copy.SUMMARY = To_MLS(summary);
      append_ticket_members(out, copy, level, view);
    }
    return;
  }
  Append_Ticket_Head(out, item.NUMBER.str(), title, whole ? summary : std::string_view(),
                     item.STATUS, level);
  Append_Ticket_Lists(out, item.TAGS, item.PROPERTIES, level);
}

// Leaves the text inside the open tags array. Append_Ticket_Lists must follow on the same buffer
// with the same level, or brackets and indentation will not match.
void Append_Ticket_Head(UBS& out, std::string_view number, std::string_view title,
                        std::string_view summary, Status status, int level) {
  // Filled only for a level outside Layout_At's table; l may then point to it, so it must live as
  // long as l is used.
  Ticket_Layout deep;
  const Ticket_Layout* l = &Layout_At(level, ticket_layout, deep);
  out += l->open;
  string_value(out, number);
  out += l->title;
  string_value(out, title);
  out += l->summary;
  string_value(out, summary);
  out += l->status;
  string_value(out, status_text(status));
  out += l->tags;
}

namespace {

// The tags and properties of a ticket at Level; Text_Of gives a tag's text,
// Key_Of and Value_Of a property's.
template <typename Tags, typename Properties, typename Text_Of, typename Key_Of, typename Value_Of>
void append_lists(UBS& out, const Tags& tags, const Properties& properties, int level,
                  Text_Of text_of, Key_Of key_of, Value_Of value_of) {
  Ticket_Layout deep;
  const Ticket_Layout* l = &Layout_At(level, ticket_layout, deep);
  bool first = true;
  for (const auto& tag : tags) {
    out += first ? l->tag_first : l->tag_next;
    string_value(out, text_of(tag));
    first = false;
  }
  // Written even without tags: its leading close_array then follows "[" directly and makes the
  // empty array.
  out += l->tags_to_properties;
  first = true;
  for (const auto& property : properties) {
    out += first ? l->property_first : l->property_next;
    string_value(out, key_of(property));
    out += l->property_value;
    string_value(out, value_of(property));
    out += l->property_close;
    first = false;
  }
  // Ends with the ticket's closing brace, so no member can be added after this call.
  out += l->properties_to_end;
}

}  // namespace

void Append_Ticket_Lists(UBS& out, const OLS_Vectors& tags, const Property_Vectors& properties,
                         int level) {
  // The spelled-out reference return types matter: without them each lambda would return a copy of
  // the text.
  append_lists(
      out, tags, properties, level, [](const OLS& tag) -> const UBS& { return tag.str(); },
      [](const Property& p) -> const UBS& { return p.KEY.str(); },
      [](const Property& p) -> const UBS& { return p.VALUE.str(); });
}

void Append_Ticket_Lists(
    UBS& out, const std::vector<std::string_view>& tags,
    const std::vector<std::pair<std::string_view, std::string_view>>& properties, int level) {
  using View_Pair = std::pair<std::string_view, std::string_view>;
  append_lists(
      out, tags, properties, level, [](std::string_view tag) { return tag; },
      [](const View_Pair& p) { return p.first; }, [](const View_Pair& p) { return p.second; });
}

void Append_History_Item(UBS& out, const TNS& number, const History_Item& item, int level,
                         bool without_what) {
  // The braces fill the fields by position, so this order must stay that of
  // search_cache::History_Texts.
  const search_cache::History_Texts texts{item.TIMESTAMP_8601,
                                          item.TIMESTAMP_LOCALE,
                                          item.TIMESTAMP_SHORT,
                                          item.CHANGE,
                                          item.WHO.str(),
                                          item.WHAT.str(),
                                          item.NUM2};
  Append_History_Item(out, number.str(), texts, level, without_what);
}

void Append_History_Item(UBS& out, std::string_view number, const search_cache::History_Texts& item,
                         int level, bool without_what) {
  History_Layout deep;
  const History_Layout* l = &Layout_At(level, history_layout, deep);
  out += l->open;
  string_value(out, item.TIMESTAMP_8601);
  out += l->locale;
  string_value(out, item.TIMESTAMP_LOCALE);
  out += l->short_stamp;
  string_value(out, item.TIMESTAMP_SHORT);
  out += l->number;
  string_value(out, number);
  out += l->change;
  // The change's number is the index, so the order of Change_Texts must follow that numbering; the
  // index is not checked.
  string_value(out, ticket_ops::Change_Texts[static_cast<std::size_t>(item.CHANGE)]);
  out += l->who;
  string_value(out, item.WHO);
  out += l->what;
  string_value(out, without_what ? std::string_view() : item.WHAT);
  // For zero the member is left out whole. Its comma belongs to l->num2, so none is left dangling
  // after "what".
  if (item.NUM2 != 0) {
    out += l->num2;
    append_integer(out, item.NUM2);
  }
  out += l->close;
}

}  // namespace tw::answer_stream
