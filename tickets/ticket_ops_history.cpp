// Appending to, reading and converting history files.
#include "tickets/ticket_ops_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/line_append.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/string_types_json.hpp"
#include "core/time_format.hpp"
#include "tickets/history_line_scan.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::ticket_ops {

namespace {

using json_reader::Member_Of;

UBS history_file(const Context_Base_R& ctx, const TNS& number) {
  return paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number);
}

Change_Type change_from_text(const std::string& text) {
  for (int i = 0; i < Change_Type_Count; ++i) {
    if (text == Change_Texts[static_cast<std::size_t>(i)]) return static_cast<Change_Type>(i);
  }
  throw Constraint_Error("Error parsing history record, received change text “" + text +
                         "” (ERR030)");
}

// A line that is JSON but not a history item's object is said to be so in
// this system's words, not the JSON library's: "The line is no history
// item: <what is wrong> (ERR663)".
[[noreturn]] void no_item(const std::string& wrong) {
  throw Constraint_Error("The line is no history item: " + wrong + " (ERR663)");
}

// The members every item has: texts, and num2 a whole number when it is there.
void require_members(const JSON_Value& object) {
  if (!object.is_object())
    no_item(std::string("it is a JSON ") + object.type_name() + ", not an object");
  for (const char* key :
       {"timestamp-iso8601", "timestamp-locale", "timestamp-short", "change", "who", "what"}) {
    const auto member = object.find(key);
    if (member == object.end()) no_item(std::string("it has no member ") + Quoted(key));
    if (!member->is_string()) no_item(std::string("its member ") + Quoted(key) + " is not a text");
  }
  const auto num2 = object.find("num2");
  if (num2 != object.end() && !num2->is_number_integer()) {
    no_item("its member " + Quoted("num2") + " is not a whole number");
  }
}

// "it is not whole JSON from byte <N> on" for a parse failure whose text
// gives the column (as the JSON reader's does), else "it is not whole JSON".
[[noreturn]] void not_json(const std::string& failure) {
  constexpr std::string_view column = "column ";
  const std::size_t at = failure.find(column);
  std::string from;
  if (at != std::string::npos) {
    std::size_t end = at + column.size();
    while (end < failure.size() && failure[end] >= '0' && failure[end] <= '9') ++end;
    if (end > at + column.size()) {
      from = " from byte " + failure.substr(at + column.size(), end - at - column.size()) + " on";
    }
  }
  no_item("it is not whole JSON" + from + " (a line cut short, or changed by hand)");
}

History_Item item_from_line(const std::string& line) {
  JSON_Value object;
  try {
    object = json_reader::Parse(line, "<data>");
  } catch (const JSON_Parse_Error& e) {
    not_json(e.what());
  }
  require_members(object);
  History_Item item;
  item.TIMESTAMP_8601 = json_reader::String_Of(Member_Of(object, "timestamp-iso8601"));
  item.TIMESTAMP_LOCALE = json_reader::String_Of(Member_Of(object, "timestamp-locale"));
  item.TIMESTAMP_SHORT = json_reader::String_Of(Member_Of(object, "timestamp-short"));
  item.CHANGE = change_from_text(json_reader::String_Of(Member_Of(object, "change")));
  item.WHO = Get_OLS(object, "who");
  item.WHAT = Get_MLS(object, "what");
  if (object.contains("num2")) {
    item.NUM2 = static_cast<std::int32_t>(json_fields::Integer_In_Range(
        object.at("num2"), 0, std::numeric_limits<std::int32_t>::max(), "History num2"));
  }
  return item;
}

// A line as this system writes it takes the fast reader; any other line the
// full JSON reader, which reports what is wrong with it.
History_Item read_line(std::string_view line) {
  std::optional<History_Item> plain = Scan_History_Line(line);
  return plain ? std::move(*plain) : item_from_line(std::string(line));
}

// Bytes after the last line feed of a history file are kept when they read
// as a whole item (a file whose last line feed was taken off by hand), and
// cut off otherwise: they are what an append cut short left, which nothing
// acknowledged.
line_append::Tail_Rule judge_tail(std::string_view tail) {
  try {
    read_line(tail);
    return line_append::Tail_Rule::END_IT;
  } catch (...) {
    return line_append::Tail_Rule::CUT_IT;
  }
}

// The checks of an appended line, then its text without line end.
UBS history_line(const Context_Base_R& ctx, const TNS& number, const Pending_History_Item& pending,
                 const local_time::Civil_Time& civil) {
  if (pending.Change == Change_Type::INTERNAL_REMOVED) {
    throw Program_Error(
        "Shouldn't be writing a history entry with change type “Internal_Removed” (ERR449)");
  }
  if (!ctx.X_Lock_Held) throw Program_Error("Appending history without lock (ERR062)");
  // Without a silo the relative path would land in the current directory.
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR680)");
  if (pending.Num2 < 0) {
    throw Range_Error("History num2 " + std::to_string(pending.Num2) + " is negative");
  }
  History_Item item;
  item.TIMESTAMP_8601 = time_format::Format_Time(Timestamp_8601_Format, civil);
  item.TIMESTAMP_LOCALE = time_format::Format_Time(Timestamp_Locale_Format, civil);
  item.TIMESTAMP_SHORT = time_format::Format_Time(Timestamp_Short_Format, civil);
  item.CHANGE = pending.Change;
  item.WHO = pending.Who;
  item.WHAT = pending.What;
  item.NUM2 = pending.Num2;
  return History_Item_To_JSON_String(number, item);
}

}  // namespace

void Append_History(const Context_Base_R& ctx, const TNS& number, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2) {
  Append_History(ctx, number, change, who, what, num2, Clock_Now());
}

void Append_History(const Context_Base_R& ctx, const TNS& number, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2, Time when) {
  Append_History_Text(
      ctx, number,
      history_line(ctx, number, {number, change, who, what, num2}, local_time::Split(when)));
}

void Append_History_Text(const Context_Base_R& ctx, const TNS& number, std::string_view lines) {
  open_below::Require_Folder_Below(
      ctx.Silo_Root, paths::Data_Kind_Dir(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA));
  misc::Append_To_File(history_file(ctx, number), lines, judge_tail);
}

void Require_History_Appendable(const Context_Base_R& ctx, const TNS& number) {
  const UBS path = history_file(ctx, number);
  // Looked at, not opened: the append opens it, as the only writer.
  struct stat st;
  std::string reason;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    reason = std::strerror(errno) + file_errors::Write_Advice(errno);
  } else if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
    reason = open_below::Failure_Reason(S_ISLNK(st.st_mode) ? ELOOP : EINVAL) +
             "; put the ticket's history file itself in its place";
  } else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    reason = std::strerror(errno) + file_errors::Write_Advice(errno);
  } else {
    return;
  }
  throw Change_Refused("The change of ticket " + Quoted(number.str()) +
                       " is not saved: its history file " + Quoted(path) +
                       " cannot be appended to: " + reason + " (ERR662)");
}

UBS New_History_Text(const Context_Base_R& ctx, const TNS& number,
                     const Pending_History_Vectors& items) {
  const local_time::Civil_Time civil = local_time::Split(Clock_Now());
  UBS lines;
  for (const Pending_History_Item& item : items) {
    if (!lines.empty()) lines += '\n';
    lines += history_line(ctx, number, item, civil);
  }
  return lines;
}

void Append_History(const Context_Base_R& ctx, const Ticket& written, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2) {
  Append_History(ctx, written.NUMBER, change, who, what, num2, Clock_Now());
}

void Read(const Context_Base_R& ctx, const TNS& number, History_Vectors& history) {
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR215)");
  if (!ctx.R_Lock_Held && !ctx.X_Lock_Held) {
    throw Program_Error("Reading history without lock (ERR060)");
  }
  UBS path = history_file(ctx, number);
  UBS text;
  try {
    text = misc::Read_Silo_File_At_Most(ctx.Silo_Root, path, ticket_ops::Ticket_File_Most,
                                        "history file");
  } catch (const Name_Error&) {
    throw Name_Error("History file " + path + " does not exist or is not an ordinary file");
  } catch (const Program_Error&) {
    throw Use_Error("History file " + path + " could not be read");
  }
  history.clear();

  std::string_view rest = text;
  long long line_number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++line_number;
    // One empty line right before the end of the file ends the history.
    if (line.empty() && rest.empty()) break;
    const bool last_unended = end == std::string_view::npos;
    try {
      history.push_back(read_line(line));
    } catch (...) {
      if (last_unended) {
        // An append cut short: the next one cuts it off (judge_tail).
        if (ctx.Message_Handler) {
          ctx.Message_Handler->Handler_Message(
              Message_Level::WARNING,
              "The last line of the history of ticket " + Quoted(number.str()) + " in " +
                  Quoted(path) +
                  " was cut short (an append that never finished); it is left out (WRN657)",
              Message_Mode::FULL);
        }
        break;
      }
      // A line that cannot be read is the file's damage, told as such.
      try {
        file_errors::Rethrow_Naming(file_errors::History_Line(number.str(), line_number, path));
      } catch (const Storage_Error&) {
        throw;
      } catch (const Coded_Error& e) {
        throw Damaged_File(std::string(e.what()) + "; repair that line, or remove it");
      }
    }
  }
}

JSON_Value History_Item_To_JSON(const TNS& number, const History_Item& item) {
  JSON_Value object = JSON_Value::object();
  object["timestamp-iso8601"] = item.TIMESTAMP_8601;
  object["timestamp-locale"] = item.TIMESTAMP_LOCALE;
  object["timestamp-short"] = item.TIMESTAMP_SHORT;
  object["number"] = number.str();
  object["change"] = std::string(Change_Texts[static_cast<std::size_t>(item.CHANGE)]);
  object["who"] = item.WHO.str();
  object["what"] = item.WHAT.str();
  if (item.NUM2 != 0) object["num2"] = item.NUM2;
  return object;
}

UBS History_Item_To_JSON_String(const TNS& number, const History_Item& item) {
  return json_writer::To_Compact(History_Item_To_JSON(number, item));
}

JSON_Value History_To_JSON(const TNS& number, const History_Vectors& history) {
  JSON_Value array = JSON_Value::array();
  for (const History_Item& item : history) array.push_back(History_Item_To_JSON(number, item));
  return array;
}

}  // namespace tw::ticket_ops
