// Building and writing the files of a new ticket.
#include "tickets/ticket_ops_new.hpp"

#include <filesystem>
#include <system_error>

#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace tw::ticket_ops {

New_Ticket_Files Prepare_New_Ticket(const Context_Base_R& ctx, const Ticket& item,
                                    const Pending_History_Vectors& items) {
  New_Ticket_Files files;
  files.Number = item.NUMBER;
  files.History_Text = New_History_Text(ctx, item.NUMBER, items);
  files.Ticket_Text = Ticket_File_Text(ctx, item);
  // The + 1 on each size counts the last line feed, which the texts leave out: a text of 99 bytes
  // is checked as 100.
  Require_Room(ctx, item.NUMBER, files.Ticket_Text.size() + 1, files.History_Text.size() + 1, true);
  return files;
}

void Write_New_Ticket(const Context_Base_R& ctx, const New_Ticket_Files& files) {
  const UBS history =
      paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, files.Number);
  const UBS ticket =
      paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, files.Number);
  // Both folders are checked before either write, so a refused tickets folder cannot leave a
  // history file behind.
  for (const paths::Data_Kind kind :
       {paths::Data_Kind::HISTORY_DATA, paths::Data_Kind::TICKETS_DATA}) {
    open_below::Require_Folder_Below(ctx.Silo_Root, paths::Data_Kind_Dir(ctx.Silo_Root, kind));
  }
  // Outside the try block, because a failure here comes before the ticket file is touched.
  misc::Write_Whole_File(history, files.History_Text);
  try {
    misc::Write_Whole_File(ticket, files.Ticket_Text);
  } catch (...) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as a ticket file and
    // keeps the history. The error_code form does not throw, which would replace the failure being
    // passed on.
    if (!std::filesystem::exists(std::filesystem::symlink_status(ticket, ec))) {
      file_system::Unlink(history.c_str());
    }
    throw;
  }
}

}  // namespace tw::ticket_ops
