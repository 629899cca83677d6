// The two files of a ticket that does not exist yet. A creation builds both
// texts whole, with every check of the ticket and history writers, before
// it writes anything; then it writes the history file and only then the
// ticket file, so that a ticket file never stands without its history, and
// a ticket file that is not written takes its history file with it. A
// refused creation thus leaves no file of the ticket behind.
//
// Needs the exclusive silo lock, held from Prepare_New_Ticket to
// Write_New_Ticket. No state; any thread.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::ticket_ops {

struct New_Ticket_Files {
  TNS Number;
  UBS Ticket_Text;   // the ticket file, without its last line feed
  UBS History_Text;  // the history file, without its last line feed
};

// The files of Item, with Items its history (New_History_Text, its time
// stamps read now). Touches no file. Throws what New_History_Text and then
// Ticket_File_Text throw (ERR449, ERR062, ERR680, a negative num2, ERR214,
// ERR061, and ERR610 for a text of either that is not valid UTF-8), and
// Require_Room's ERR655 for a file past Ticket_File_Most.
New_Ticket_Files Prepare_New_Ticket(const Context_Base_R& ctx, const Ticket& item,
                                    const Pending_History_Vectors& items);

// Writes the history file of Files.Number, then its ticket file, each whole
// through the atomic whole-file writer (replacing a file of that name).
// When the ticket file is not written, the history file just written is
// removed again (unless a ticket file stands there after all) and the
// failure passes on: misc::Write_Whole_File's ERR271.
void Write_New_Ticket(const Context_Base_R& ctx, const New_Ticket_Files& files);

}  // namespace tw::ticket_ops
