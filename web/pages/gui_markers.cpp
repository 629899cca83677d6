// The marker files of the desktop windows' folders.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "web/pages/gui_attachments.hpp"
#include "web/server/melange.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::gui_attachments {

namespace {

constexpr std::string_view k_header = "Tidewell marker file.  Ignore it.";
constexpr std::string_view k_add_text =
    "Add attachments.  Press the Attach files buttons in Tidewell when ready";
constexpr std::string_view k_view_text =
    "View attachments.  Changes to files in this directory will be lost";
constexpr std::string_view k_stop_text =
    "This directory and its contents may be deleted when Tidewell stops";
constexpr std::string_view k_subdirectory_text =
    "Do not put subdirectories in here, Tidewell will end up Sad";

UBS failure_text() {
  UBS text = misc::Exception_Text(std::current_exception());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The marker's name: Prefix, a blank and Text.
UBS marker_name(std::string_view prefix, std::string_view text) {
  return UBS(prefix) + " " + UBS(text);
}

// Replaces the file Path with exactly Data, refusing to write where
// something other than an ordinary file stands (a link, a folder). The
// file is made under its own name, never through a temporary one beside it:
// a marker name may already be as long as the folder allows.
void write_marker(const UBS& path, std::string_view data) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      throw Use_Error("Refusing to write the marker file " + Quoted(path) +
                      ": something other than an ordinary file is there (ERR644)");
    }
    file_system::Unlink(path.c_str());  // a marker of an earlier window, written anew
  }
  temp_folders::Write_New_File(path, data);
}

void write_marker_file(Server_Context_R& s, const UBS& directory, std::string_view prefix,
                       std::string_view text) {
  write_marker(melange::Compose_Truncated(s, directory, marker_name(prefix, text)),
               UBS(k_header) + "\n" + UBS(text));
}

void maybe_remove_file(Server_Context_R& x, const UBS& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) {
    x.Message(Message_Level::WARNING, "Expected an ordinary file! (ERR085)");
    return;
  }
  if (file_system::Unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    x.Message(Message_Level::WARNING, "Ignoring exception when deleting file " + Quoted(path) +
                                          " (WRN375): USE_ERROR: " + std::strerror(error));
  }
}

}  // namespace

void Write_Marker_Files(Server_Context_R& s, const UBS& directory, const TNS& number,
                        const OLS& title, bool add) {
  const UBS title_marker = melange::Compose_Truncated(
      s, directory, "0000_01 Title is " + misc::Sanitise_Filename(title.str()));
  write_marker_file(s, directory, "0000_00", "Ticket " + number.str());
  write_marker(title_marker, k_header);
  Attachment_Staging_Monitor& staging = s.Attachment_Staging;
  // A window whose file browser could not be asked for left its entry.
  if (add) {
    if (staging.Has_Add_Title_Marker(number)) staging.Delete_Add_Title_Marker(number);
    staging.Insert_Add_Title_Marker(number, title_marker);
  } else {
    if (staging.Has_View_Title_Marker(number)) staging.Delete_View_Title_Marker(number);
    staging.Insert_View_Title_Marker(number, title_marker);
  }
  write_marker_file(s, directory, "0000_02", add ? k_add_text : k_view_text);
  write_marker_file(s, directory, "0000_03", k_stop_text);
  if (add) write_marker_file(s, directory, "0000_04", k_subdirectory_text);
}

void Delete_Marker_Files(Server_Context_R& x, const UBS& directory, const TNS& number, bool add) {
  try {
    if (!temp_folders::Is_Private_Directory(directory)) {
      x.Message(Message_Level::WARNING,
                "Attachments directory missing or not actually a directory! (ERR084)");
      return;
    }
    const auto remove = [&](std::string_view prefix, std::string_view text) {
      maybe_remove_file(x, melange::Compose_Truncated(x, directory, marker_name(prefix, text)));
    };
    remove("0000_00", "Ticket " + number.str());
    maybe_remove_file(x, add ? x.Attachment_Staging.Add_Title_Marker(number)
                             : x.Attachment_Staging.View_Title_Marker(number));
    remove("0000_02", add ? k_add_text : k_view_text);
    remove("0000_03", k_stop_text);
    if (add) remove("0000_04", k_subdirectory_text);
  } catch (...) {
    x.Message(Message_Level::ERROR, "Exception in Delete_Marker_Files (ERR317): " + failure_text());
  }
}

}  // namespace tw::gui_attachments
