/*
 * Answers attachment requests with one stored file or with a ZIP file packed by the helper
 * process. Both handlers read a copy of the ticket under a short reader lock, check permission,
 * then work on files with that lock released, and turn exceptions into an empty answer and a
 * message. A ZIP request also sweeps old work folders, fills a new one with copies and waits for
 * the helper. Zip_Work_Folders in the server context is the shared record, so making and removing
 * a folder go with Record and Forget.
 */
#include "web/pages/attachment_downloads.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"
#include "selection/acl.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/pages/stored_files.hpp"
#include "web/server/global_server.hpp"
#include "web/server/helper_link.hpp"
#include "web/server/melange.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::attachments {

namespace {

using inner_lock::Scoped_Silo_Lock;
using rivazu_comms::Rivazu_Command;
using rivazu_comms::Rivazu_Message;

// Call it only inside a catch block, since it asks for the exception being handled. Trailing line
// feeds are cut so that the text can end a message.
UBS failure_text() {
  UBS text = misc::Exception_Text(std::current_exception());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The inner block ends the lock as soon as t is filled, so the permission check and the callers'
// file work run without it. A failed read or check throws to the caller.
Ticket read_ticket(Client_Context_R& ctx, const TNS& number, const char* reason) {
  Ticket t;
  {
    const Scoped_Silo_Lock lock(ctx, Scoped_Silo_Lock::Kind::READER, reason);
    ticket_ops::Read(ctx, number, t);
  }
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_READ);
  return t;
}

// The name of a ZIP work folder after the fixed part of its name: decimal
// digits, "-zip-" and 9 random symbols.
bool is_zip_folder_tail(std::string_view tail) {
  // For "4711-zip-" and nine symbols, digits is 4, and cutting "-zip-" leaves the nine. A tail
  // with no leading digit gives 0; an empty one, or one of digits only, gives npos.
  const std::size_t digits = tail.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  tail.remove_prefix(digits);
  if (!tail.starts_with("-zip-")) return false;
  tail.remove_prefix(5);
  return tail.size() == 9 && tail.find_first_not_of(rng::Symbols) == std::string_view::npos;
}

struct Dir_Closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The ZIP copies of T's visible attachments in Source.
void copy_visible(Client_Context_R& ctx, const Ticket& t, const UBS& source) {
  // Positions count from 1 for Stored_File, hence the minus 1 for the vector. Hidden attachments
  // are skipped but still counted, so later ones keep their numbers.
  for (std::size_t position = 1; position <= t.ATTACHMENTS.size(); ++position) {
    const Attachment& attachment = t.ATTACHMENTS[position - 1];
    if (attachment.HIDDEN) continue;
    const UBS stored = stored_files::Stored_File(ctx, t, position);
    temp_folders::Copy_To_New_File(
        ctx.Silo_Root, stored,
        melange::Compose_Truncated(ctx, source,
                                   t.NUMBER.str() + "__" + attachment.STORED_BASENAME));
  }
}

}  // namespace

httplib::Response Download_File(Client_Context_R& ctx, const TNS& number, std::int32_t attachment) {
  httplib::Response response;
  try {
    const Ticket t = read_ticket(ctx, number, "TWDESK1Conn file download");
    // The test for values below 1 must come first: 0 would pass the size test and then wrap round
    // to a huge index.
    if (attachment < 1 || static_cast<std::size_t>(attachment) > t.ATTACHMENTS.size() ||
        t.ATTACHMENTS[static_cast<std::size_t>(attachment) - 1].HIDDEN) {
      stored_files::Set_Empty_Response(response, 404);
      return response;
    }
    const auto position = static_cast<std::size_t>(attachment);
    try {
      const UBS stored = stored_files::Stored_File(ctx, t, position);
      // A link planted in the silo is refused: nothing of its target is sent.
      stored_files::Set_File_Response(
          response, ctx.Silo_Root, stored,
          number.str() + "__" + t.ATTACHMENTS[position - 1].STORED_BASENAME);
    } catch (const Constraint_Error& e) {
      ctx.Message(Message_Level::ERROR, e.what(), Message_Mode::FULL);
      stored_files::Set_Empty_Response(response, 404);
      return response;
    }
  } catch (...) {
    ctx.Message(Message_Level::WARNING,
                "Ignoring exception during file download (WRN380): " + failure_text(),
                Message_Mode::FULL);
    stored_files::Set_Empty_Response(response, 500);
  }
  return response;
}

httplib::Response Zip_File(Client_Context_R& ctx, const TNS& number) {
  httplib::Response response;
  UBS work;
  Server_Context_R* made = nullptr;  // the server context, once the folder is made
  try {
    work = platform::Temp_Prefix() + "zip-" + rng::Random_String(9);
    const UBS zip_name = number.str() + "__" + rng::Random_String(6) + ".zip";
    const UBS source = paths::Join(work, number.str());
    const UBS zip_path = paths::Join(work, zip_name);
    // Comes before the first folder is made, so a missing ticket or permission leaves nothing to
    // remove.
    const Ticket t = read_ticket(ctx, number, "TWDESK2Conn zip download");

    Sweep_Old_Zip_Folders(std::chrono::system_clock::now());
    Server_Context_R& server = global_server::Get_Server_Context();
    temp_folders::Make_Private_Directory(work);
    server.Zip_Work_Folders.Record(work);
    made = &server;
    temp_folders::Make_Private_Directory(source);
    ctx.Message(Message_Level::DEBUG, "Attachments.Zip_File creating directory " + source,
                Message_Mode::CONSOLE_ONLY);
    copy_visible(ctx, t, source);

    Rivazu_Message message;
    message.Kind = Rivazu_Command::MAKE_ZIP;
    message.Zip_Work_Dir = work;
    // The source is a name inside Zip_Work_Dir, while the target is a full path.
    message.Zip_Source = number.str();
    message.Zip_Target = zip_path;
    const rivazu_comms::Rivazu_Reply reply =
        helper_link::Current().Send_Wait(message, rivazu_comms::Zip_Reply_Wait);
    ctx.Message(Message_Level::DEBUG, "Back in Attachments.Zip_File after asking for zip file",
                Message_Mode::CONSOLE_ONLY);
    if (reply == rivazu_comms::Rivazu_Reply::FAILED) {
      throw Program_Error("The helper stopped zip at its time limit (ERR638)");
    }
    // A reply other than FAILED is not taken as proof that the file exists. lstat does not follow
    // links, so a symbolic link at this path is refused as well.
    struct stat st;
    if (::lstat(zip_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw Program_Error("zip wrote no ZIP file " + Quoted(zip_path) + " (ERR637)");
    }
    stored_files::Set_File_Response(response, "", zip_path, zip_name);
    temp_folders::Remove_Tree(source);
  } catch (...) {
    ctx.Message(Message_Level::WARNING,
                "Ignoring exception during ZIP attachment handling (WRN433): " + failure_text(),
                Message_Mode::FULL);
    stored_files::Set_Empty_Response(response, 500);
    // made is still null when the failure came before the folder was made and recorded, so a path
    // this request did not create is not removed. Forget follows a successful removal; a folder
    // that could not be deleted stays in the record.
    if (made != nullptr) {
      try {
        temp_folders::Remove_Tree(work);
        made->Zip_Work_Folders.Forget(work);
      } catch (...) {
        ctx.Message(Message_Level::WARNING,
                    "Ignoring exception while deleting ZIP work folder " + Quoted(work) +
                        " (WRN647) " + failure_text(),
                    Message_Mode::FULL);
      }
    }
  }
  return response;
}

void Sweep_Old_Zip_Folders(std::chrono::system_clock::time_point now) {
  const UBS prefix = platform::Temp_Prefix();
  // With the prefix "/tmp/tidewell-u-4711-" in process 4711, directory becomes "/tmp", own "4711-"
  // and start "tidewell-u-", which fits the folders of any process id. A slash at position 0 needs
  // "/" spelled out, because the substring would be empty.
  const std::size_t slash = prefix.rfind('/');
  const UBS directory = slash == 0 ? "/" : prefix.substr(0, slash);
  const std::string own = std::to_string(platform::Process_ID()) + "-";
  UBS start = prefix.substr(slash + 1);
  if (!start.ends_with(own)) return;
  start.resize(start.size() - own.size());  // "tidewell-<user>-"

  // Paths are collected first and removed later, so the sweep does not delete entries from a
  // directory it is still reading.
  std::vector<UBS> old;
  {
    std::unique_ptr<DIR, Dir_Closer> dir(::opendir(directory.c_str()));
    if (!dir) return;  // nothing to sweep; making the work folder will tell why
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with(start) || !is_zip_folder_tail(name.substr(start.size()))) continue;
      const UBS path = paths::Join(directory, name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !temp_folders::Is_Private_Directory(path)) continue;
      const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
      // Strictly more than the lifetime: a folder changed at 10:00:00 stays at 11:00:00 and goes
      // at 11:00:01. The time is the work folder's own, which moves when an entry directly in it
      // is added or removed.
      if (now - changed > Zip_Folder_Lifetime) old.push_back(path);
    }
  }
  Server_Context_R& server = global_server::Get_Server_Context();
  for (const UBS& path : old) {
    try {
      temp_folders::Remove_Tree(path);
      server.Zip_Work_Folders.Forget(path);
    } catch (...) {
      server.Message(Message_Level::WARNING, "Ignoring exception while sweeping ZIP work folder " +
                                                 Quoted(path) + " (WRN646) " + failure_text());
    }
  }
}

}  // namespace tw::attachments
