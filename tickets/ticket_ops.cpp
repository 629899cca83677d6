// Reading, writing and existence of ticket files.
#include "tickets/ticket_ops.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/string_types_json.hpp"
#include "core/utils.hpp"

namespace tw::ticket_ops {

namespace {

using json_reader::Member_Of;

// Held as 64 bits so that a number from the file is compared before it is narrowed: 2147483647
// still passes, 2147483648 is refused instead of wrapping to a negative number.
constexpr std::int64_t k_max_item_number = std::numeric_limits<std::int32_t>::max();

// The error_code overload does not throw: a path that cannot be examined counts as not existing.
// Links are followed, so a link whose target is gone gives false, while a folder of that name
// gives true.
bool file_exists(const UBS& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The index of the matching text becomes the enumerator, so Status_Texts must stay in the order of
// Status. The match is exact; a different letter case is refused.
Status status_from_text(const std::string& text) {
  for (int i = 0; i < Status_Count; ++i) {
    if (text == Status_Texts[static_cast<std::size_t>(i)]) return static_cast<Status>(i);
  }
  throw Constraint_Error("Error parsing ticket, received status text “" + text + "” (ERR029)");
}

Ticket_Entry entry_from_json(const JSON_Value& object) {
  Ticket_Entry entry;
  entry.TEXT = Get_MLS(object, "text");
  entry.ENTRY_NUM = static_cast<std::int32_t>(json_fields::Integer_In_Range(
      Member_Of(object, "entry_number"), 1, k_max_item_number, "Entry number"));
  entry.WHO = Get_OLS(object, "who");
  entry.HIDDEN = json_fields::Boolean_Of(Member_Of(object, "hidden"));
  return entry;
}

Attachment attachment_from_json(const JSON_Value& object) {
  Attachment attachment;
  attachment.ORIGINAL_FILENAME = json_reader::String_Of(Member_Of(object, "original_filename"));
  attachment.STORED_BASENAME = json_reader::String_Of(Member_Of(object, "stored_basename"));
  attachment.ATTACHMENT_NUM = static_cast<std::int32_t>(json_fields::Integer_In_Range(
      Member_Of(object, "attachment_number"), 1, k_max_item_number, "Attachment number"));
  attachment.WHO = Get_OLS(object, "who");
  attachment.COMMENT = Get_MLS(object, "comment");
  attachment.HIDDEN = json_fields::Boolean_Of(Member_Of(object, "hidden"));
  return attachment;
}

// The ticket Number that Object holds, into Item.
void ticket_from_json(const JSON_Value& object, const TNS& number, Ticket& item) {
  // Compared before the other members are read, so a file under the wrong name changes nothing in
  // Item but NUMBER.
  item.NUMBER = Get_TNS(object, "number");
  if (item.NUMBER != number) {
    throw Constraint_Error(
        "Consistency problem: ticket has different number from filename. (ERR028)");
  }
  item.TITLE = Get_OLS(object, "title");
  item.SUMMARY = Get_MLS(object, "summary");
  item.STATUS = status_from_text(json_reader::String_Of(Member_Of(object, "status")));
  const JSON_Value& tags = Member_Of(object, "tags");
  // Called for its type check alone, the result being dropped: "tags" of another JSON type fails
  // here, before the conversion.
  json_reader::Array_Of(tags);
  item.TAGS = utils::JSON_To_OLS_Vector(tags);

  // Collected aside and moved in whole, so a bad element leaves ENTRIES as it was, never half
  // filled. ATTACHMENTS is built the same way below.
  Entry_Vectors entries;
  for (const JSON_Value& element : json_reader::Array_Of(Member_Of(object, "entries"))) {
    entries.push_back(entry_from_json(element));
  }
  item.ENTRIES = std::move(entries);

  item.PROPERTIES = JSON_To_Property_Vector(Member_Of(object, "properties"));

  Attachment_Vectors attachments;
  for (const JSON_Value& element : json_reader::Array_Of(Member_Of(object, "attachments"))) {
    attachments.push_back(attachment_from_json(element));
  }
  item.ATTACHMENTS = std::move(attachments);
}

}  // namespace

void Read(const Context_Base_R& ctx, const TNS& number, Ticket& item) {
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR200)");
  if (!ctx.R_Lock_Held && !ctx.X_Lock_Held) {
    throw Program_Error("Reading ticket without lock (ERR059)");
  }
  const UBS path = paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number);
  // Stands outside the try block, so a failure to read the file keeps its own type and text; only
  // parsing and conversion failures get the ticket and file added.
  const UBS text =
      misc::Read_Silo_File_At_Most(ctx.Silo_Root, path, Ticket_File_Most, "ticket file");
  try {
    ticket_from_json(json_reader::Parse(text, "<data>"), number, item);
  } catch (...) {
    // Gets just the place, not the exception, so it must be called inside this handler, while the
    // exception is still current.
    file_errors::Rethrow_Naming(file_errors::Ticket_File(number.str(), path));
  }
}

UBS Ticket_File_Text(const Context_Base_R& ctx, const Ticket& item) {
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR214)");
  // The reader lock that is enough for Read does not count here.
  if (!ctx.X_Lock_Held) throw Program_Error("Writing ticket without lock (ERR061)");
  return Ticket_To_JSON_String(item);
}

void Write_Ticket(const Context_Base_R& ctx, const Ticket& item) {
  // The lock checks and the conversion run as the argument, so when they throw, Write_Ticket_File
  // is never entered.
  Write_Ticket_File(ctx, item.NUMBER, Ticket_File_Text(ctx, item));
}

void Write_Ticket_File(const Context_Base_R& ctx, const TNS& number, std::string_view text) {
  open_below::Require_Folder_Below(
      ctx.Silo_Root, paths::Data_Kind_Dir(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA));
  misc::Write_Whole_File(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number),
                         text);
}

void Require_Room(const Context_Base_R& ctx, const TNS& number, std::uint64_t ticket_bytes,
                  std::uint64_t history_bytes, bool new_ticket) {
  std::uint64_t history_size = history_bytes;
  // With no bytes to add, the present size is not looked up, so a history already past the limit
  // does not block a change that leaves it alone. A new ticket has no earlier lines to count.
  if (history_bytes != 0 && !new_ticket) {
    struct stat st;
    const UBS history = paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number);
    // lstat does not follow a link, so the size of a link's target is never counted. A missing
    // file, a link or a pipe adds 0 and is not refused here.
    if (::lstat(history.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      history_size += static_cast<std::uint64_t>(st.st_size);
    }
  }
  const auto refuse = [&](std::string_view file, std::uint64_t size) {
    const std::string start =
        new_ticket ? "The new ticket " + Quoted(number.str()) + " is not made: its "
                   : "The change of ticket " + Quoted(number.str()) + " is not saved: its ";
    throw Change_Refused(start + std::string(file) + " would hold " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(Ticket_File_Most) +
                         " it may (ERR655)");
  };
  // Exactly the limit passes. A history of 67108800 bytes growing by 100 gives 67108900, more than
  // 67108864, and is refused. When both files are too large, the message names the ticket file.
  if (ticket_bytes > Ticket_File_Most) refuse("ticket file", ticket_bytes);
  if (history_size > Ticket_File_Most) refuse("history file", history_size);
}

bool Ticket_Exists(const Context_Base_R& ctx, const TNS& number) {
  // A ticket file without its history file counts as no ticket, so Check_Ticket_Exists refuses
  // that number too.
  return file_exists(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number)) &&
         file_exists(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number));
}

void Check_Ticket_Exists(const Context_Base_R& ctx, const TNS& number) {
  if (!Ticket_Exists(ctx, number)) {
    throw Constraint_Error("Ticket “" + number +
                           "” does not appear to exist in this silo (ERR031)");
  }
}

}  // namespace tw::ticket_ops
