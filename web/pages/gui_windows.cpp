// The add and view windows of the desktop attachment folders.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "selection/acl.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/pages/gui_attachments.hpp"
#include "web/pages/stored_files.hpp"
#include "web/server/helper_link.hpp"
#include "web/server/melange.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::gui_attachments {

namespace {

using inner_lock::Scoped_Silo_Lock;

// Works only inside a catch handler, where std::current_exception has something to return.
// Trailing newlines go because callers append more text, such as an error code, after the result.
UBS failure_text() {
  UBS text = misc::Exception_Text(std::current_exception());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Window requests of the process, one at a time: the test, creation and
// recording of a ticket's folder are one step for other window requests.
std::mutex& window_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Asks the helper at the other end of the link to show the folder; no browser is started from this
// code.
void open_file_browser(const UBS& directory) {
  rivazu_comms::Rivazu_Message message;
  message.Kind = rivazu_comms::Rivazu_Command::OPEN_FILE_BROWSER;
  message.Directory = directory;
  helper_link::Current().Send(message);
}

// Reads ticket Number under C's reader lock; false when it does not exist.
bool read_ticket(Client_Context_R& c, const TNS& number, const char* reason, Ticket& t,
                 const std::function<void()>& missing, const std::function<void()>& loading) {
  // The lock lasts until this function returns, so both callbacks run under it, while the callers
  // take window_mutex only after it has been released. They go on working with the data read into
  // T.
  const Scoped_Silo_Lock lock(c, Scoped_Silo_Lock::Kind::READER, reason);
  if (!ticket_ops::Ticket_Exists(c, number)) {
    missing();
    return false;
  }
  loading();
  ticket_ops::Read(c, number, t);
  return true;
}

// The folder D, made private, with its creation told to S. The caller
// records it at once, so that a window that fails later still leaves it to
// the release at stop.
void make_folder(Server_Context_R& s, const UBS& directory) {
  // The first message is sent before the attempt and the second only after it succeeded, so a
  // DEBUG line without its INFORMATION line marks a creation that threw.
  s.Message(Message_Level::DEBUG, "Wanting to create directory " + Quoted(directory));
  temp_folders::Make_Private_Directory(directory);
  s.Message(Message_Level::INFORMATION, "Created directory " + Quoted(directory));
}

enum class Source_State { GOOD, MISSING, NOT_ORDINARY };

// stat follows links, so a link to an ordinary file counts as GOOD, unlike the lstat test on the
// target in refresh_one. Every failure of stat gives MISSING.
Source_State source_state(const UBS& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return Source_State::MISSING;
  return S_ISREG(st.st_mode) ? Source_State::GOOD : Source_State::NOT_ORDINARY;
}

// Brings one attachment's copy in line with the ticket. With a good source there are four cases:
// hidden and present is deleted, hidden and absent is left alone, visible and present is kept as
// it stands, visible and absent is copied. Position counts from 1, so position 1 reads
// ATTACHMENTS[0]; 0 is not allowed.
void refresh_one(Client_Context_R& c, Server_Context_R& s, const Ticket& t, std::size_t position,
                 const UBS& directory) {
  const Attachment& attachment = t.ATTACHMENTS[position - 1];
  UBS source;
  try {
    source = stored_files::Stored_File(c, t, position);
  } catch (const Constraint_Error& e) {
    // Reporting and returning here, instead of letting the exception pass, lets the caller's loop
    // go on to the next attachment.
    c.Message(Message_Level::ERROR, e.what(), Message_Mode::FULL);
    return;
  }
  const UBS target = melange::Compose_Truncated(s, directory, attachment.STORED_BASENAME);
  const Source_State state = source_state(source);
  // A bad source is reported without returning yet, so that a bad target is reported in the same
  // pass. The check of state further down then stops the work, leaving an existing target
  // untouched.
  if (state == Source_State::MISSING) {
    c.Message(Message_Level::ERROR,
              "Source for attachment " + Quoted(source) +
                  " doesn't exist, this is a serious inconsistency problem! (ERR329)",
              Message_Mode::FULL);
  } else if (state == Source_State::NOT_ORDINARY) {
    c.Message(
        Message_Level::ERROR,
        "Source for attachment " + Quoted(source) + " exists but isn't an ordinary file! (ERR328)",
        Message_Mode::FULL);
  }
  struct stat st;
  // lstat looks at the entry itself, so a link standing under the target's name is refused and not
  // followed.
  const bool target_exists = ::lstat(target.c_str(), &st) == 0;
  if (target_exists && !S_ISREG(st.st_mode)) {
    c.Message(
        Message_Level::ERROR,
        "Target for attachment " + Quoted(target) + " exists but isn't an ordinary file! (ERR092)",
        Message_Mode::FULL);
    return;
  }
  if (state != Source_State::GOOD) return;
  if (target_exists) {
    // ENOENT means the file vanished after the lstat, which is the wanted result, so it raises no
    // warning. A visible attachment's existing copy is not compared with its source.
    if (attachment.HIDDEN && file_system::Unlink(target.c_str()) != 0 && errno != ENOENT) {
      const int error = errno;
      s.Message(Message_Level::WARNING, "Ignoring exception when deleting file " + Quoted(target) +
                                            " (WRN376) USE_ERROR: " + std::strerror(error));
    }
    return;
  }
  if (attachment.HIDDEN) return;
  try {
    // A failed copy is reported and swallowed here, so the remaining attachments still get their
    // turn.
    temp_folders::Copy_To_New_File(c.Silo_Root, source, target);
  } catch (...) {
    c.Message(Message_Level::ERROR,
              "Ignoring exception when copying file " + Quoted(source) + " to " + Quoted(target) +
                  " (WRN377): " + failure_text(),
              Message_Mode::FULL);
  }
}

}  // namespace

// Shows the ticket's add folder, reusing the recorded one if it is still a private directory and
// making a new one otherwise. Exceptions do not reach the caller; they end as an ERR165 message to
// S.
void Create_Add_Window(Client_Context_R& c, Server_Context_R& s, const TNS& number) {
  try {
    Ticket t;
    const auto missing = [&] {
      c.Message(Message_Level::ERROR,
                "Ticket doesn't exist when creating attachment add window! (ERR086)");
      s.Message(Message_Level::ERROR,
                "Ticket doesn't exist when creating attachment add window! (ERR193)");
    };
    if (!read_ticket(c, number, "GUI_attachments create add window", t, missing, [] {})) return;

    // Held to the end of the function. Without it, two requests for the same ticket could both
    // find no record and both set out to create the folder.
    const std::lock_guard window(window_mutex());
    Attachment_Staging_Monitor& staging = s.Attachment_Staging;
    if (staging.Has_Add_Directory(number)) {
      const UBS recorded = staging.Add_Directory(number);
      s.Message(Message_Level::DEBUG, "Looking for existing directory " + Quoted(recorded));
      if (temp_folders::Is_Private_Directory(recorded)) {
        open_file_browser(recorded);
        return;
      }
      // The record points to a folder that is gone or no longer private. Both entries are dropped
      // so that the new folder and its title marker are recorded afresh.
      staging.Delete_Add_Directory(number);
      if (staging.Has_Add_Title_Marker(number)) staging.Delete_Add_Title_Marker(number);
    }
    const UBS directory = platform::Temp_Prefix() + "add-" + number.str();
    make_folder(s, directory);
    staging.Insert_Add_Directory(number, directory);
    // The markers are in place before the browser is asked for, so the user sees their
    // instructions as soon as the folder opens.
    Write_Marker_Files(s, directory, number, t.TITLE, true);
    open_file_browser(directory);
    s.Message(Message_Level::INFORMATION, "Started file browser in " + Quoted(directory));
  } catch (...) {
    s.Message(Message_Level::ERROR,
              "Exception in Create_Add_Window — " + failure_text() + " (ERR165)");
  }
}

void Create_View_Window(Client_Context_R& c, Server_Context_R& s, const TNS& number) {
  try {
    Ticket t;
    const auto missing = [&] {
      s.Message(Message_Level::ERROR,
                "Ticket doesn't exist when creating attachment view window! (ERR087)");
      c.Message(Message_Level::ERROR,
                "Ticket doesn't exist when creating attachment view window! (ERR194)");
    };
    const auto loading = [&] {
      s.Message(Message_Level::DEBUG, "Create_View_Window: load ticket");
    };
    if (!read_ticket(c, number, "GUI_attachments create view window", t, missing, loading)) {
      return;
    }
    // Checked before the staging records or the disk are touched. A refusal raised as an exception
    // skips everything below and ends in the handler as an ERR166 message.
    acl::Require_Ticket_Permission(c, t, ACL_Permission::ACL_READ);

    const std::lock_guard window(window_mutex());
    Attachment_Staging_Monitor& staging = s.Attachment_Staging;
    // The two DEBUG messages bracket the request, so a log with the first but not the second shows
    // that sending did not return normally.
    const auto open = [&](const UBS& directory) {
      s.Message(Message_Level::DEBUG, "Create_View_Window: calling out to File_Browser.Open");
      open_file_browser(directory);
      s.Message(Message_Level::DEBUG, "Create_View_Window: back from File_Browser.Open");
    };
    s.Message(Message_Level::DEBUG, "Create_View_Window: look for window to open");
    if (staging.Has_View_Directory(number)) {
      const UBS recorded = staging.View_Directory(number);
      s.Message(Message_Level::DEBUG, "Looking for existing directory " + Quoted(recorded));
      if (temp_folders::Is_Private_Directory(recorded)) {
        // A reused folder is brought up to date before it is shown: attachments added since are
        // copied in and those hidden since are removed. Its marker files are not rewritten.
        Copy_Or_Refresh_Files(c, s, t, recorded);
        open(recorded);
        return;
      }
      staging.Delete_View_Directory(number);
      if (staging.Has_View_Title_Marker(number)) staging.Delete_View_Title_Marker(number);
    }
    s.Message(Message_Level::DEBUG, "Create_View_Window: need new temp dir");
    const UBS directory = platform::Temp_Prefix() + "view-" + number.str();
    make_folder(s, directory);
    staging.Insert_View_Directory(number, directory);
    Write_Marker_Files(s, directory, number, t.TITLE, false);
    // The copies are made before the browser is asked for, so the folder opens already filled.
    // Failures in copying do not stop the window, because Copy_Or_Refresh_Files catches them.
    Copy_Or_Refresh_Files(c, s, t, directory);
    open(directory);
    s.Message(Message_Level::INFORMATION, "Started file browser in " + Quoted(directory));
  } catch (...) {
    s.Message(Message_Level::ERROR,
              "Exception in Create_View_Window — " + failure_text() + " (ERR166)");
  }
}

void Copy_Or_Refresh_Files(Client_Context_R& c, Server_Context_R& s, const Ticket& t,
                           const UBS& directory) {
  try {
    // Positions run from 1 to the size inclusive, as refresh_one expects; a ticket without
    // attachments does nothing.
    for (std::size_t position = 1; position <= t.ATTACHMENTS.size(); ++position) {
      refresh_one(c, s, t, position, directory);
    }
  } catch (...) {
    // Reached only by what refresh_one does not handle itself. The remaining attachments are then
    // passed over, but the caller still goes on to open the folder.
    c.Message(Message_Level::ERROR, "Exception in Copy_Or_Refresh_Files — “" + failure_text(),
              Message_Mode::FULL);
  }
}

}  // namespace tw::gui_attachments
