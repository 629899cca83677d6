// Creating a new, empty silo: the directory tree, the version file, the
// numbering-only config.json and the first state.json; the new silo then
// becomes a known and the active silo of the user's per-user configuration.
//
// The tree under the directory D (see docs/formats.md, "Silo configuration at
// creation" and "Silo state"):
//   D/                         the silo's top directory
//   D/tidewell_silo_version    "1" and a line feed
//   D/meta/config.json         the nine numbering keys, built-in values
//   D/meta/state.json          {"tickets_issued":0,"previous_ticket_number":0}
//   D/data/tickets/  D/data/attachments/  D/data/history/
// No logs directory, lock file or cache file is made.
//
// Creation takes no silo lock: nobody knows the silo before it is
// registered. The metadata cache is changed under its own lock.
#pragma once

#include "core/context.hpp"

namespace tw::silo_creation {

// Creates the silo named by Ctx's Request.Silo_Dir (D, used as given).
// Refusals, each sent at ERROR (mode NONE) with nothing created and no
// failure raised:
//   "The parent of “D” does not exist."      (the containing directory)
//   "The parent of “D” is not a directory."
//   "“D” already exists!"                     (any kind of entry, a dangling
//                                              symbolic link included)
// Otherwise sends INFORMATION "Creating a Tidewell silo in “D”…", makes the
// directories one by one (none may exist), and leaves Ctx on the new silo:
// Silo_Set, Silo_Root = D, Config = Default_Silo_Config (exactly what the new
// config.json says) and loaded, Tickets_Issued = Previous_Ticket_Number = 0
// and loaded. The metadata cache then holds that configuration for D. Then
// loads the per-user configuration, adds D, makes it active and saves it, and
// sends at INFORMATION "Tidewell silo created “D”.", "Remember to set
// crules!  (Plus any required tweaks to numbering, vrules, srules…)" and
// "Consider running the “buildcache” command too.".
// Throws:
//   Name_Error "Invalid silo directory “D” (ERR730)" when D is empty, only
//     slashes or holds a NUL byte (nothing created);
//   Use_Error "Can't create directory “P”: <reason> (ERR731)" when a
//     directory cannot be made;
//   the failures of the version, configuration, state and per-user
//   configuration writers.
// What was made before a failure stays; a retry is refused as existing.
void Create_Tidewell_Silo(Client_Context_R& ctx);

}  // namespace tw::silo_creation
