// Writing answer text straight into a buffer, in exactly the layout that
// api_json gives a JSON value (api_json.hpp), without building the value
// first. Large answers (listings of many tickets) are written this way so
// that their rows never exist twice in memory; the text is byte for byte the
// one api_json::To_Text would make of the same value.
//
// An Object_Writer or Array_Writer appends to a text it does not own; its
// Level is the nesting level of the container (0 for the answer object). A
// member or element value is appended at Inner(). Nothing here throws except
// for lack of memory, and api_json's ERR611 for a JSON value without text.
// No state beyond the writers; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"
#include "selection/cache/packed_record.hpp"

namespace tw::answer_stream {

// What Object_Writer and Array_Writer share: the opening bracket when made,
// the separator and indentation before each member or element, and the
// closing line at Close.
class Container_Writer {
 public:
  int Inner() const { return level_ + 1; }
  // The line end, indentation and closing bracket (an empty container is
  // the opening bracket, a line end, the indentation and the closing one).
  void Close();

 protected:
  Container_Writer(UBS& out, int level, char open, char close);
  // Goes on with a container whose opening and first member or element Out
  // does not hold (they were written elsewhere): writes nothing.
  Container_Writer(UBS& out, int level, char close) : out_(out), level_(level), close_(close) {
    first_ = false;
  }
  // The separator (after the first), the line end and the indentation of
  // the next member or element.
  void Start_Next();

  UBS& out_;

 private:
  int level_;
  char close_;
  bool first_ = true;
};

// An object being written: "{" when made, one member at a time, the closing
// line at Close.
class Object_Writer : public Container_Writer {
 public:
  Object_Writer(UBS& out, int level) : Container_Writer(out, level, '{', '}') {}
  // Starts member Key: the separator, the line end and indentation, the
  // quoted key and ": ". The caller then appends exactly one value at
  // Inner().
  void Key(std::string_view key);
  void String(std::string_view key, std::string_view value);
  void Integer(std::string_view key, std::int64_t value);
  void Boolean(std::string_view key, bool value);
  void Value(std::string_view key, const JSON_Value& value);
};

// An array being written, like Object_Writer.
class Array_Writer : public Container_Writer {
 public:
  Array_Writer(UBS& out, int level) : Container_Writer(out, level, '[', ']') {}
  // Goes on with an array that has elements already, written to another
  // text: Next and Close append what they would append to that one.
  struct Continued {};
  Array_Writer(UBS& out, int level, Continued) : Container_Writer(out, level, ']') {}
  // Starts the next element; the caller appends its value at Inner().
  void Next() { Start_Next(); }
  void String(std::string_view value);
  void Value(const JSON_Value& value);
};

// What a Container_Writer at Level - 1 writes before a member or element
// (with Separator, the one after the first), and Member_Start the same
// before the member Key including its key: for layouts made once and
// appended whole.
UBS Line_Start(int level, bool separator);
UBS Member_Start(int level, std::string_view key);

// The layout Make gives for Level: from a table made once for the first
// twelve levels, else made now into Deep. Make must give the same layout
// for a level every time.
template <typename Layout>
const Layout& Layout_At(int level, Layout (*make)(int), Layout& deep) {
  constexpr int k_levels = 12;
  static const std::array<Layout, k_levels> layouts = [make] {
    std::array<Layout, k_levels> all;
    for (int n = 0; n < k_levels; ++n) all[static_cast<std::size_t>(n)] = make(n);
    return all;
  }();
  if (level >= 0 && level < k_levels) return layouts[static_cast<std::size_t>(level)];
  deep = make(level);
  return deep;
}

// What a listing may show of a ticket: everything, or (for a user who may
// list the ticket but not read it) no summary, entries or attachments.
enum class Ticket_View { WHOLE, LISTED_ONLY };

// Appends the text of ticket_ops::Ticket_To_JSON(Item) at Level; with
// LISTED_ONLY the summary is written empty and the entries and attachments
// as empty arrays.
void Append_Ticket(UBS& out, const Ticket& item, int level, Ticket_View view = Ticket_View::WHOLE);
// The same for the ticket Item would be with Title and Summary in place of
// its own.
void Append_Ticket(UBS& out, const Ticket& item, std::string_view title, std::string_view summary,
                   int level, Ticket_View view);
// The two halves of the second form for a ticket without entries and
// attachments: the head up to the tags' opening bracket (the summary as it
// is written), then the tags and properties to the ticket's end.
void Append_Ticket_Head(UBS& out, std::string_view number, std::string_view title,
                        std::string_view summary, Status status, int level);
void Append_Ticket_Lists(UBS& out, const OLS_Vectors& tags, const Property_Vectors& properties,
                         int level);
// The same from views of the texts (search_cache::Listed_Texts).
void Append_Ticket_Lists(
    UBS& out, const std::vector<std::string_view>& tags,
    const std::vector<std::pair<std::string_view, std::string_view>>& properties, int level);

// Appends the text of ticket_ops::History_Item_To_JSON(Number, Item) at
// Level; Without_What writes "what" empty.
void Append_History_Item(UBS& out, const TNS& number, const History_Item& item, int level,
                         bool without_what = false);
// The same for the history item whose texts are Item.
void Append_History_Item(UBS& out, std::string_view number, const search_cache::History_Texts& item,
                         int level, bool without_what = false);

}  // namespace tw::answer_stream
