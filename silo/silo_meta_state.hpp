// The silo's numbering state: how many tickets have been issued and the
// numbering value of the last one. It lives in meta/state.json, one compact
// JSON object {"tickets_issued":N,"previous_ticket_number":M} and a line feed
// (see docs/formats.md, "Silo state"), and, while an operation works, in the
// context's Tickets_Issued, Previous_Ticket_Number and State_Loaded fields.
//
// The file is read under the reader or exclusive silo lock and written under
// the exclusive lock (silo creation writes it before the silo can be locked).
// These operations check the context's lock flags and take no silo lock
// themselves. The context's fields belong to the thread running the context.
#pragma once

#include "core/context.hpp"

namespace tw::silo_meta {

// Loads state.json into the context: reads "tickets_issued" then
// "previous_ticket_number" (other members ignored) and stores them only when
// both were read. When an entry named "readonly" exists in the meta
// directory (of any kind; never read), sends "This silo is read-only.
// (WRN430)" at INFORMATION with mode NONE and sets Config.Read_Only. Then
// State_Loaded := true. Reads the file again on every call.
// Throws:
//   Program_Error "Current silo isn't set (ERR390)" when !Silo_Set;
//   Program_Error "Silo_Meta.Read_State called without lock held (ERR391)"
//     without a silo lock;
//   misc::Read_Whole_File's failures for a missing or unreadable file;
//   JSON_Parse_Error (source "<data>"), nlohmann's type_error / out_of_range
//     for a text that is not JSON, a missing member or one that is not a
//     JSON integer;
//   Range_Error for a negative value or one beyond 64 bits.
// The failures after the file was read end with "; in the silo state file
// “<path>”". On failure the context's fields keep their old values.
void Read_State(Context_Base_R& ctx);

// Writes the context's state to state.json in the compact layout,
// "tickets_issued" first, through the atomic whole-file writer; then, when
// the context's configuration is loaded, refreshes the metadata cache with
// it (Update_Meta_Cache). With Check_Lock the
// exclusive lock must be held; silo creation passes false.
// Throws:
//   Program_Error "Trying to write metadata state, but it's not loaded
//     (ERR168)" when !State_Loaded;
//   Program_Error "Writing to metadata without lock (ERR204)" when
//     Check_Lock and the exclusive lock is not held (file unchanged);
//   Range_Error for a negative value (file unchanged);
//   misc::Write_Whole_File's ERR271.
// A failed write leaves the metadata cache untouched.
void Write_State(Context_Base_R& ctx, bool check_lock);

}  // namespace tw::silo_meta
