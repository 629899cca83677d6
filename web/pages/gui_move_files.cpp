// Attaching the files of a ticket's add folder.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "operations/operations.hpp"
#include "web/pages/gui_attachments.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::gui_attachments {

namespace {

// Closes the listing on each way out of entry_names, the throws included. unique_ptr skips the
// deleter when opendir gave null.
struct Dir_Closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in Directory in the order the listing gives them.
std::vector<std::string> entry_names(const UBS& directory) {
  std::unique_ptr<DIR, Dir_Closer> dir(::opendir(directory.c_str()));
  if (!dir) {
    throw Use_Error("Can't list " + Quoted(directory) + ": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared again after each entry because push_back may change it, and a leftover value would
  // turn a normal end into an exception.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) {
    throw Use_Error("Can't list " + Quoted(directory) + ": " + std::strerror(errno));
  }
  return names;
}

}  // namespace

void Move_files(Client_Context_R& c, Server_Context_R& s) {
  const TNS number = c.Request.Number;
  Attachment_Staging_Monitor& staging = s.Attachment_Staging;
  if (!staging.Has_Add_Directory(number)) {
    c.Message(Message_Level::ERROR, "No directory marked for attachments! (ERR077)",
              Message_Mode::FULL);
    return;
  }
  const UBS directory = staging.Add_Directory(number);
  if (!temp_folders::Is_Private_Directory(directory)) {
    c.Message(Message_Level::ERROR,
              "Problem locating the source directory for the attachments (ERR076)",
              Message_Mode::FULL);
    return;
  }
  // Must run before the listing, so that the markers it removes are not attached, and before the
  // title marker's entry is dropped below, since it looks up that marker's path there.
  Delete_Marker_Files(s, directory, number, true);

  Operation_Request& request = c.Request;
  request.Operation = Operation::MOVE_FILE;
  request.Comment = To_MLS("Added via twdesk");
  request.Simple_Name_Only = true;
  // The names are collected in full before the first dispatch, so files leaving the folder cannot
  // disturb the listing.
  for (const std::string& name : entry_names(directory)) {
    const UBS path = paths::Join(directory, name);
    struct stat st;
    // lstat does not follow links, so a symbolic link is skipped like a folder.
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode)) {
      c.Message(Message_Level::WARNING,
                "Skipping " + Quoted(path) +
                    " in the add folder: only ordinary files are attached (WRN633)",
                Message_Mode::FULL);
      continue;
    }
    request.Filename = path;
    operations::Dispatch(c);
  }

  staging.Delete_Add_Directory(number);
  if (staging.Has_Add_Title_Marker(number)) staging.Delete_Add_Title_Marker(number);
  // rmdir removes only an empty folder: a skipped subfolder keeps it in place and leads to WRN078.
  if (file_system::Rmdir(directory.c_str()) != 0) {
    const int error = errno;
    c.Message(Message_Level::WARNING,
              "Ignoring exception while deleting source directory " + Quoted(directory) +
                  " (WRN078) USE_ERROR: " + std::strerror(error),
              Message_Mode::FULL);
  }
}

}  // namespace tw::gui_attachments
