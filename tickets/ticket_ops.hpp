// Ticket files: one JSON file per ticket, data/tickets/<NUMBER>.json under the
// silo root, holding one object with the eight members "number", "title",
// "summary", "status", "tags", "entries", "properties" and "attachments" in
// the pretty layout of the JSON writer and one final line feed (see
// docs/formats.md, "Ticket file"). The history file beside it has its own
// module part (tickets/ticket_ops_history.hpp).
//
// The file operations use only the context's Silo_Set, Silo_Root and lock
// flags: reading needs the reader or the exclusive silo lock, writing the
// exclusive lock. The module checks the flags and takes no lock itself. No
// state; any thread.
#pragma once

#include <cstdint>

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "core/property_json.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::ticket_ops {

// What a ticket file, and a history file, may hold: a real one holds a few
// KiB; a larger one is refused unread (ERR627), since reading it costs
// several times its size. A change that would take either file past it is
// refused before anything is written (Require_Room), so that no change
// leaves its ticket unreadable.
inline constexpr std::uint64_t Ticket_File_Most = std::uint64_t{64} << 20;

// Refuses, before anything is written, a change of the ticket Number whose
// ticket file would hold Ticket_Bytes (0: it is not written) or whose
// history file would grow by History_Bytes, past Ticket_File_Most:
// Change_Refused "The change of ticket “<Number>” is not saved: its ticket file
// would hold <n> bytes, more than the 67108864 it may (ERR655)" ("its
// history file would hold"; "The new ticket “<Number>” is not made:" when
// New_Ticket). The history file's size is looked at, never read.
void Require_Room(const Context_Base_R& ctx, const TNS& number, std::uint64_t ticket_bytes,
                  std::uint64_t history_bytes, bool new_ticket = false);

// Reads the ticket file of Number into Item, one member at a time in the
// order number, title, summary, status, tags, entries, properties,
// attachments; members may stand in any order in the file, other members are
// ignored. On failure the members stored so far stay in Item (callers treat
// it as unusable). Needs the reader or the exclusive lock.
// Throws:
//   Program_Error "Current silo isn't set (ERR200)" when !Silo_Set;
//   Program_Error "Reading ticket without lock (ERR059)" without a silo lock;
//   misc::Read_Whole_File's failures (Name_Error for a missing file), and
//     Range_Error (ERR627) for a file above Ticket_File_Most bytes;
//   JSON_Parse_Error (source "<data>") for a text that is not JSON;
//   nlohmann's type_error / out_of_range for a missing member or one of
//     another JSON type;
//   Constraint_Error "Consistency problem: ticket has different number from
//     filename. (ERR028)" when "number" (made a TNS) differs from Number;
//   Constraint_Error "Error parsing ticket, received status text “<text>”
//     (ERR029)" when "status" is none of the nine display texts exactly;
//   the text types' ERR096 / ERR097, JSON_To_OLS_Vector's ERR356 for tags;
//   Range_Error for an entry or attachment number below 1 or beyond 32 bits.
// Every failure after the file was read names the ticket and the file at the
// end of its text ("; in ticket “0012”, file “<path>”", core/file_errors).
void Read(const Context_Base_R& ctx, const TNS& number, Ticket& item);

// Replaces the ticket file named after Item.NUMBER with Ticket_To_JSON_String
// of Item and a line feed, through the atomic whole-file writer. The whole
// text is built before the file is touched. No other file is touched: the
// history line is appended by the caller (Append_History) right after this
// returns, under the same exclusive lock. Needs the exclusive lock.
// Throws:
//   Program_Error "Current silo isn't set (ERR214)" when !Silo_Set;
//   Program_Error "Writing ticket without lock (ERR061)" without the
//     exclusive lock;
//   the JSON writer's ERR610 for a text that is not valid UTF-8 (file
//     untouched);
//   misc::Write_Whole_File's ERR271.
void Write_Ticket(const Context_Base_R& ctx, const Ticket& item);

// Write_Ticket of a text made with Ticket_File_Text for the ticket Number,
// without the checks of the ticket.
void Write_Ticket_File(const Context_Base_R& ctx, const TNS& number, std::string_view text);

// The checks of Write_Ticket and the text it would write, without its line
// feed; touches no file. Throws ERR214, ERR061 and ERR610 as Write_Ticket.
UBS Ticket_File_Text(const Context_Base_R& ctx, const Ticket& item);

// True when both the ticket file and the history file of Number exist (the
// ticket file is tested first). Checks neither Silo_Set nor the lock.
bool Ticket_Exists(const Context_Base_R& ctx, const TNS& number);

// Returns when Ticket_Exists; otherwise throws Constraint_Error
// "Ticket “<Number>” does not appear to exist in this silo (ERR031)".
void Check_Ticket_Exists(const Context_Base_R& ctx, const TNS& number);

// The ticket as the JSON object of the ticket file, members in file order.
JSON_Value Ticket_To_JSON(const Ticket& item);

// Ticket_To_JSON in the pretty layout, without a final line end. Throws the
// JSON writer's ERR610 for a text that is not valid UTF-8.
UBS Ticket_To_JSON_String(const Ticket& item);

}  // namespace tw::ticket_ops
