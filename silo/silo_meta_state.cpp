/*
 * Moves the two numbering counters between state.json and the context. Read_State fills them and
 * sets State_Loaded, which Write_State demands before it will write. Both look at the lock flags
 * before touching the file, though Write_State does so only when asked.
 */
#include "silo/silo_meta_state.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "silo/silo_meta.hpp"

namespace tw::silo_meta {

namespace {

constexpr std::int64_t k_max_count = std::numeric_limits<std::int64_t>::max();

std::int64_t checked_count(std::int64_t value, const char* what) {
  if (value < 0)
    throw Range_Error(std::string(what) + " " + std::to_string(value) + " is negative");
  return value;
}

}  // namespace

void Read_State(Context_Base_R& ctx) {
  if (!ctx.Silo_Set) throw Program_Error("Current silo isn't set (ERR390)");
  if (!ctx.R_Lock_Held && !ctx.X_Lock_Held) {
    throw Program_Error("Silo_Meta.Read_State called without lock held (ERR391)");
  }
  const UBS path = paths::Meta_File(ctx.Silo_Root, "state");
  // A new ticket needs the file: say how to mend it (the manual's “Silo
  // state”), since nothing else may guess the numbering value.
  const auto mend = [&] {
    // Rethrow_Naming is handed no exception, so mend must be called from inside a catch handler,
    // where one is current.
    file_errors::Rethrow_Naming(file_errors::Named_File("silo state", path) +
                                ", which numbering needs: write it anew as the manual's "
                                "“Silo state” says, with previous_ticket_number no "
                                "lower than the highest ticket number in data/tickets (ERR606)");
  };
  UBS text;
  try {
    text = misc::Read_Silo_File(ctx.Silo_Root, path);
  } catch (const Name_Error&) {
    std::error_code ec;
    // The read failed although an entry of that name exists, such as a link that leads nowhere.
    // The original error passes on unchanged, since calling the file missing would be untrue.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) throw;
    try {
      // Thrown only to be caught at once: it gives mend a current exception whose text says that
      // the file is missing.
      throw Name_Error("The file is missing");
    } catch (...) {
      mend();
    }
  }
  // Locals hold the values until both are read, so a good tickets_issued followed by a bad
  // previous_ticket_number does not leave the context half updated.
  std::int64_t issued = 0;
  std::int64_t previous = 0;
  try {
    JSON_Value object = json_reader::Parse(text, "<data>");
    issued = json_fields::Integer_In_Range(json_reader::Member_Of(object, "tickets_issued"), 0,
                                           k_max_count, "tickets_issued");
    previous =
        json_fields::Integer_In_Range(json_reader::Member_Of(object, "previous_ticket_number"), 0,
                                      k_max_count, "previous_ticket_number");
  } catch (...) {
    mend();
  }
  ctx.Tickets_Issued = issued;
  ctx.Previous_Ticket_Number = previous;

  if (Marked_Read_Only(ctx.Silo_Root)) {
    ctx.Message(Message_Level::INFORMATION, "This silo is read-only. (WRN430)", Message_Mode::NONE);
    // The flag is only ever raised here: without the marker, Read_Only keeps the value it had.
    ctx.Config.Read_Only = true;
  }
  ctx.State_Loaded = true;
}

void Write_State(Context_Base_R& ctx, bool check_lock) {
  // Keeps a context whose counters were never loaded from overwriting the real ones in the file.
  if (!ctx.State_Loaded) {
    throw Program_Error("Trying to write metadata state, but it's not loaded (ERR168)");
  }
  if (check_lock && !ctx.X_Lock_Held) {
    throw Program_Error("Writing to metadata without lock (ERR204)");
  }
  JSON_Value object = JSON_Value::object();
  // Both counts are checked while the object is built, before the file is opened for writing; -1
  // raises "Tickets_Issued -1 is negative".
  object["tickets_issued"] = checked_count(ctx.Tickets_Issued, "Tickets_Issued");
  object["previous_ticket_number"] =
      checked_count(ctx.Previous_Ticket_Number, "Previous_Ticket_Number");
  misc::Write_Whole_File(paths::Meta_File(ctx.Silo_Root, "state"), json_writer::To_Compact(object));
  if (ctx.Config_Loaded) {
    // The cache receives the configuration, not the counters. During silo creation this is the
    // step that makes the cache valid for the new silo.
    Update_Meta_Cache(ctx);
  }
}

}  // namespace tw::silo_meta
