/*
 * Empties and deletes the staging folders still recorded in the server context, then drops their
 * records. Release_Remaining runs Release for the add folders and then for the view folders;
 * Release takes the last record each time and has Empty_Folder clear the directory before it is
 * removed. Failures on single files or folders are reported and passed over, while an exception
 * ends the whole run.
 */
#include "web/server/release_remaining.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "web/server/server_context.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::gui_attachments {

namespace {

namespace fs = std::filesystem;

// Selects the add or view records in Release and holds the codes for a failed listing and a failed
// directory deletion.
struct Folder_Kind {
  bool add;
  const char* listing_code;
  const char* directory_code;
};

UBS Failure_Text(const std::error_code& error) {
  return misc::Exception_Text(Use_Error(error.message()));
}

// Works on one level only. Subfolders and other special entries stay, which makes the later Rmdir
// fail and be reported.
void Empty_Folder(Server_Context_R& server, const UBS& directory, const Folder_Kind& kind) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  // The error_code forms keep listing failures from throwing; the first one ends the loop and is
  // reported once below it.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path path = entries->path();
    std::error_code kind_error;
    // An entry whose type can't be determined counts as not regular and is left in place.
    if (!fs::is_regular_file(path, kind_error)) continue;
    // As std::filesystem::remove: a file already gone is no error of its own.
    std::error_code remove_error;
    if (file_system::Unlink(path.c_str()) != 0) {
      if (errno != ENOENT) remove_error.assign(errno, std::generic_category());
      server.Message(
          Message_Level::WARNING,
          "Ignoring exception when deleting file “" + path.string() + "” (WRN374): " +
              Failure_Text(remove_error ? remove_error : std::make_error_code(std::errc::io_error)),
          Message_Mode::NONE);
    }
  }
  if (error) {
    rewrite::Put_Error(std::string("Ignoring exception while deleting remaining attachments (") +
                       kind.listing_code + ") " + Failure_Text(error));
  }
}

void Release(Server_Context_R& server, const Folder_Kind& kind) {
  Attachment_Staging_Monitor& staging = server.Attachment_Staging;
  // The loop ends only because each round deletes the record it has read, whether or not the
  // folder could be removed.
  while (kind.add ? !staging.No_Add_Directories() : !staging.No_View_Directories()) {
    const TNS number = kind.add ? staging.Last_Add_Ticket() : staging.Last_View_Ticket();
    const UBS directory = kind.add ? staging.Last_Add_Directory() : staging.Last_View_Directory();
    struct stat st;
    // lstat looks at the entry itself, so a link counts as present even when its target is
    // missing. A missing folder takes the other branch, where listing and deletion fail with a
    // report and the record still goes.
    if (::lstat(directory.c_str(), &st) == 0 && !temp_folders::Is_Private_Directory(directory)) {
      // Never empty a folder that is not ours alone (replaced by a link, say).
      rewrite::Put_Error("Refusing to empty " + Quoted(directory) +
                         ": it is not a private folder of this user (WRN645)");
    } else {
      Empty_Folder(server, directory, kind);
      if (file_system::Rmdir(directory.c_str()) != 0) {
        // errno is captured before building the message, which could change it.
        const std::error_code error(errno, std::generic_category());
        rewrite::Put_Error("Ignoring exception while deleting remaining attachment directory “" +
                           directory + "” (" + kind.directory_code + ") " + Failure_Text(error));
      }
    }
    if (kind.add) {
      staging.Delete_Add_Directory(number);
    } else {
      staging.Delete_View_Directory(number);
    }
  }
}

}  // namespace

void Release_Remaining(Server_Context_R& server) {
  try {
    // An exception here skips the view folders too, as both calls share one try block.
    Release(server, {true, "WRN090", "WRN081"});
    Release(server, {false, "WRN091", "WRN083"});
  } catch (...) {
    // Building the report can itself throw, for instance when memory is short; the inner handler
    // keeps that from leaving the function.
    try {
      rewrite::Put_Error("Exception in Release_Remaining (ERR316): " +
                         misc::Exception_Text(std::current_exception()));
    } catch (...) {
    }
  }
}

}  // namespace tw::gui_attachments
