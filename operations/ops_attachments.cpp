/*
 * Stores a file as a ticket's attachment, undoes that storing, and hides attachments. Attach_File
 * makes its checks first, then puts the file in place, and only then extends the ticket's list and
 * history. It fills a Placed_Attachment, from which Report_Attached later announces the result or
 * Take_Back returns the file to where it came from. Both do nothing while Target is empty, so a
 * record that was never filled can be passed to them.
 */
#include "operations/ops_attachments.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/file_system.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "operations/handler_texts.hpp"
#include "operations/ops_attachment_files.hpp"
#include "operations/ticket_change.hpp"
#include "selection/acl.hpp"

namespace tw::operations {

namespace fs = std::filesystem;

namespace {

bool is_ordinary_file(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // The error_code form makes a path that cannot be examined count as not ordinary instead of
  // throwing. Links are followed, so a link to a regular file passes.
  return fs::is_regular_file(path, ec);
}

void make_directory(const std::string& directory, const std::string& file) {
  std::error_code ec;
  if (fs::is_directory(directory, ec)) return;
  // As std::filesystem::create_directory: one that appeared meanwhile is fine.
  if (file_system::Mkdir(directory.c_str(), 0777) != 0) {
    // Saved at once, because the folder test on the next line may overwrite errno before the
    // message is built.
    const int error = errno;
    if (error == EEXIST && fs::is_directory(directory, ec)) return;
    throw Change_Refused("The attachment " + Quoted(file) + " is not stored: its folder " +
                         Quoted(directory) + " cannot be made: " + std::strerror(error) +
                         file_errors::Write_Advice(error) + " (ERR746)");
  }
}

}  // namespace

bool Attach_File(Client_Context_R& ctx, Ticket& t, Placed_Attachment& placed) {
  const Operation_Request& request = ctx.Request;
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_ATTACHMENTS);
  const UBS directory = Attachment_Directory(ctx, t.NUMBER);
  const std::string& file = request.Filename;
  if (!is_ordinary_file(file)) {
    ctx.Message(Message_Level::ERROR,
                "File " + Quoted(file) +
                    " for attachment doesn't exist or isn't an ordinary file (ERR124)");
    return false;
  }
  const Duplicate_Result duplicate = Attachment_Is_Duplicate(ctx, t, file);
  if (duplicate.Is_Duplicate) {
    ctx.Message(Message_Level::WARNING,
                "Skipping file " + Quoted(file) +
                    " for attachment because it is a duplicate of attachment number " +
                    Number_Image(duplicate.Duplicate_Of) + " (by SHA256 and length) (WRN338)");
    return false;
  }

  const UBS& source_name = request.Use_Original_Filename ? request.Original_Filename : file;
  Attachment added;
  // Numbers are positions from 1. Hiding leaves an entry in the list, so a hidden one still
  // counts: with three attachments, one of them hidden, the new one is number 4.
  added.ATTACHMENT_NUM = static_cast<std::int32_t>(t.ATTACHMENTS.size() + 1);
  added.ORIGINAL_FILENAME = request.Simple_Name_Only ? Simple_Name(source_name) : source_name;
  added.STORED_BASENAME = Stored_Attachment_Name(added.ATTACHMENT_NUM, source_name);
  added.WHO = ctx.User_ID();
  added.COMMENT = request.Comment;
  added.HIDDEN = false;

  // Made only after the file and duplicate checks, so a skipped file leaves no empty folder
  // behind.
  make_directory(directory, file);
  // A folder that another process that may write the silo put as a link
  // would take the file outside the silo.
  if (!open_below::Is_Folder_Below(ctx.Silo_Root, directory)) {
    throw Use_Error("The attachment directory " + Quoted(directory) +
                    " is not a folder of the silo's own: " + open_below::Failure_Reason(errno) +
                    "; nothing is stored there (ERR607)");
  }
  const UBS target = paths::Join(directory, added.STORED_BASENAME);
  bool moved = false;
  bool renamed = false;
  if (request.Operation == Operation::COPY_FILE) {
    Copy_Into_Place(file, target);
  } else {
    std::string reason;
    // False does not mean failure: the copy is stored and only the source could not be removed.
    // The attachment goes ahead, and moved stays false so that Take_Back knows the source still
    // exists.
    moved = Move_Into_Place(file, target, reason, &renamed);
    if (!moved) {
      ctx.Message(Message_Level::WARNING, "Attached a copy of " + Quoted(file) +
                                              ", but could not remove the file: " + reason +
                                              " (WRN742)");
    }
  }

  // Reached only with the file in place, as both ways of storing throw when they fail; the ticket
  // therefore never lists a file that was not stored.
  t.ATTACHMENTS.push_back(added);
  const std::int32_t k = added.ATTACHMENT_NUM;
  Record_History(ctx, t, Change_Type::ADD_ATTACHMENT,
                 To_MLS("Add attachment number " + Number_Image(k)), k);
  placed = {target, file, moved, renamed, k, added.STORED_BASENAME};
  return true;
}

void Report_Attached(Client_Context_R& ctx, const Placed_Attachment& placed) {
  if (placed.Target.empty()) return;
  ctx.Message(Message_Level::INFORMATION, "Added attachment number " + Number_Image(placed.Number) +
                                              " " + Quoted(placed.Stored_Name));
}

void Take_Back(Client_Context_R& ctx, const Placed_Attachment& placed) {
  if (placed.Target.empty()) return;
  // The source was copied across file systems and then removed, so the stored file is the only one
  // left. It is copied back before the unlink below, and if that fails it stays where it is.
  if (placed.Moved && !placed.Renamed) {
    try {
      Copy_Into_Place(placed.Target, placed.Source);
    } catch (const std::exception& e) {
      ctx.Message(Message_Level::WARNING,
                  "The file of the attachment that was not added stays as " +
                      Quoted(placed.Target) + ": " + e.what() + " (WRN665)");
      return;
    }
  }
  // A renamed file goes back by the reverse rename. In the other cases the source exists again or
  // was never removed, so the stored copy can be deleted.
  const int done = placed.Renamed
                       ? file_system::Rename(placed.Target.c_str(), placed.Source.c_str())
                       : file_system::Unlink(placed.Target.c_str());
  if (done == 0 || errno == ENOENT) {
    // A folder made for it alone goes too (one that holds files stays).
    const UBS folder = placed.Target.substr(0, placed.Target.rfind('/'));
    static_cast<void>(file_system::Rmdir(folder.c_str()));
    return;
  }
  ctx.Message(Message_Level::WARNING, "The file of the attachment that was not added stays as " +
                                          Quoted(placed.Target) + ": " + std::strerror(errno) +
                                          " (WRN665)");
}

bool Hide_Attachment(Client_Context_R& ctx, Ticket& t) {
  acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_HIDE);
  const std::int32_t n = ctx.Request.File_Num;
  // The lower bound matters as much as the upper: 0 would pass the size test and then index with
  // -1. With three attachments, 1 to 3 are accepted.
  if (n < 1 || static_cast<std::size_t>(n) > t.ATTACHMENTS.size()) {
    ctx.Message(Message_Level::ERROR, "No such attachment for this ticket (ERR125)");
    return false;
  }
  Attachment& attachment = t.ATTACHMENTS[static_cast<std::size_t>(n - 1)];
  // Hiding twice counts as success but adds no second history item.
  if (attachment.HIDDEN) {
    ctx.Message(Message_Level::WARNING, "This attachment is already hidden.");
    return true;
  }
  attachment.HIDDEN = true;
  Record_History(ctx, t, Change_Type::HIDE_ATTACHMENT,
                 To_MLS("Hide attachment number " + Number_Image(n)), n);
  return true;
}

}  // namespace tw::operations
