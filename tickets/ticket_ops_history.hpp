// History files: one file per ticket, data/history/<NUMBER>.json under the
// silo root, beside the ticket file. Each line is one change, a compact JSON
// object with "timestamp-iso8601", "timestamp-locale", "timestamp-short",
// "number", "change", "who", "what" and, when above 0, "num2", followed by a
// line feed, oldest first (see docs/formats.md, "History file"). A new
// ticket's file is written whole once (tickets/ticket_ops_new.hpp); after
// that, lines are only ever appended; nothing rewrites or shortens the file.
//
// Appending needs the exclusive silo lock, reading the reader or the
// exclusive lock; the module checks the context's lock flags and takes no
// lock itself. No state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "core/local_time.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::ticket_ops {

// The text of each change type in the "change" member, indexed by
// Change_Type. INTERNAL_REMOVED is never written; a line carrying its text
// reads back as INTERNAL_REMOVED.
inline constexpr std::array<std::string_view, Change_Type_Count> Change_Texts = {
    "created",         "title_change", "summary_change",  "status_change",  "tag_change",
    "add_entry",       "hide_entry",   "property_change", "add_attachment", "attachment_change",
    "hide_attachment", "other",        "(ERR450)"};

// The formats of the three time stamps of a history line (local time).
inline constexpr std::string_view Timestamp_8601_Format = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view Timestamp_Locale_Format = "%c";
inline constexpr std::string_view Timestamp_Short_Format = "%a %d %b %y, %H:%M";

// Appends one line for a change to the history of Number: the three time
// stamps from one reading of the clock (or of When), Change, Who, What and
// Num2 (left out when 0). The file is created when missing and never read.
// Callers write the ticket file first (Write_Ticket) and then call this, both
// under the same exclusive lock. Needs the exclusive lock.
// Throws, in this order of checks:
//   Program_Error "Shouldn't be writing a history entry with change type
//     “Internal_Removed” (ERR449)" for INTERNAL_REMOVED, lock or not;
//   Program_Error "Appending history without lock (ERR062)" without the
//     exclusive lock;
//   Program_Error "Current silo isn't set (ERR680)" when !Silo_Set;
//   Range_Error for a negative Num2;
//   the JSON writer's ERR610 for a text that is not valid UTF-8;
//   misc::Append_To_File's ERR272.
// Nothing is written when any check fails.
void Append_History(const Context_Base_R& ctx, const TNS& number, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2 = 0);
void Append_History(const Context_Base_R& ctx, const TNS& number, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2, Time when);
// Append_History for the ticket just written with Write_Ticket (its NUMBER
// names the history file), so that an operation appends its line right after
// the ticket write, under the same lock and with the same record at hand.
void Append_History(const Context_Base_R& ctx, const Ticket& written, Change_Type change,
                    const OLS& who, const MLS& what, std::int32_t num2 = 0);

// Refuses, before anything is written, a change of the ticket Number whose
// history could not take its lines: the file is there but cannot be opened
// for appending (another user's file that this one may not write, a link, a
// pipe). Throws Change_Refused "The change of ticket “<Number>” is not
// saved: its history file “<path>” cannot be appended to: <reason>; <what
// to do> (ERR662)" (file_errors::Write_Advice). A missing file passes: the append makes it.
void Require_History_Appendable(const Context_Base_R& ctx, const TNS& number);

// The lines of Items for the history of Number, without the last line
// feed: one line per item, in order, the three time stamps from one reading
// of the clock; for a new ticket its whole history file (written by
// tickets/ticket_ops_new.hpp), for a change what Append_History_Text adds.
// Touches no file. Checks and throws as Append_History but for ERR272.
UBS New_History_Text(const Context_Base_R& ctx, const TNS& number,
                     const Pending_History_Vectors& items);

// Appends Lines (New_History_Text of Number) and a line feed to the history
// of Number, in one write, as Append_History does.
void Append_History_Text(const Context_Base_R& ctx, const TNS& number, std::string_view lines);

// Reads every line of the history of Number into History, oldest first. The
// list is emptied once the file is open; one empty line right at the end of
// the file is allowed, so an empty file or a lone line feed gives an empty
// list. The "number" member is not read. On a failure the items of the lines
// before the failing one stay in History. Needs the reader or the exclusive
// lock.
// Throws:
//   Program_Error "Current silo isn't set (ERR215)" when !Silo_Set;
//   Program_Error "Reading history without lock (ERR060)" without a lock;
//   Name_Error when the file is missing or not an ordinary file, Use_Error
//     when it cannot be read (History unchanged when the file cannot be
//     opened);
//   JSON_Parse_Error (source "<data>") for a line that is not JSON, an
//     empty line among the lines included;
//   nlohmann's type_error / out_of_range for a required member missing or of
//     another JSON type;
//   Constraint_Error "Error parsing history record, received change text
//     “<text>” (ERR030)" for a change text that matches none exactly;
//   To_OLS's ERR097 for an empty "who";
//   Range_Error for a negative "num2" or one beyond 32 bits.
// The failures of a line name the ticket, the line and the file at the end of
// their text ("; in the history of ticket “0012”, line 3 of file “<path>”").
void Read(const Context_Base_R& ctx, const TNS& number, History_Vectors& history);

// The object of one history line, with Number in "number"; "num2" only when
// Item.NUM2 is not 0.
JSON_Value History_Item_To_JSON(const TNS& number, const History_Item& item);

// History_Item_To_JSON in the compact layout, without line end. Throws the
// JSON writer's ERR610 for a text that is not valid UTF-8.
UBS History_Item_To_JSON_String(const TNS& number, const History_Item& item);

// An array of History_Item_To_JSON of Number and each item, in list order.
JSON_Value History_To_JSON(const TNS& number, const History_Vectors& history);

}  // namespace tw::ticket_ops
