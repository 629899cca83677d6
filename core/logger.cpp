/*
 * Appends time-stamped lines to a log file per user and host in the silo's log folder. Write is
 * the forgiving entry: it calls Writer and turns an exception from it into a warning, so that a
 * failed log line does not stop the work being logged. Writer does the steps under one lock and
 * lets failures through. The wording of a failure is built in append_line and finished in Write,
 * which recognises it by its closing code.
 */
#include "core/logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "core/file_errors.hpp"
#include "core/file_system.hpp"
#include "core/line_append.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/time_format.hpp"

namespace tw::logger {

namespace {

// Held for the whole of Writer, which keeps this process's threads from appending at the same
// time, as Append_Lines requires of its callers. Write sends its warning after the lock is
// released.
std::mutex logger_mutex;

// append_line ends its message with this and Write looks for it at the very end, so nothing may be
// added after it.
constexpr std::string_view k_append_code = " (ERR272)";

// Why the log File in Dir cannot be appended to (Reason as the failure
// gave it) and what the user can do, as the end of a sentence.
std::string unwritable(const std::string& dir, const std::string& file, const std::string& reason) {
  struct stat st;
  // lstat looks at a link itself, not at its target, so a link counts as not an ordinary file.
  // When there is no log file yet, the folder's permissions are tested instead, since a new file
  // has to be made in it.
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return "it is not an ordinary file; move it out of the way, and the next line makes a new "
             "log file";
    }
    if (::access(file.c_str(), W_OK) != 0) return reason + file_errors::Write_Advice(EACCES);
  } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return reason + ": the folder " + Quoted(dir) + " may not be written" +
           file_errors::Write_Advice(EACCES);
  }
  return reason + file_errors::Write_Advice(0);
}

// Appends Line and its line feed to the log File in Dir. Throws
// line_append::Refused as it comes, any other failure as Use_Error "The
// silo log “<file>” cannot be appended to: <reason>; <advice> (ERR272)".
void append_line(const std::string& dir, const std::string& file, std::string line) {
  line.push_back('\n');
  try {
    line_append::Append_Lines(file, line);
  } catch (const line_append::Refused&) {
    throw;
  } catch (const std::exception& e) {
    // "<call> <path>: <reason>"
    const std::string text = e.what();
    // The last ": " is taken because the path may hold one too: "open /a: b/log: Permission
    // denied" gives "Permission denied".
    const std::size_t colon = text.rfind(": ");
    const std::string reason = colon == std::string::npos ? text : text.substr(colon + 2);
    throw Use_Error("The silo log " + Quoted(file) + " cannot be appended to: " +
                    unwritable(dir, file, reason) + std::string(k_append_code));
  }
}

void ensure_directory(const std::string& dir) {
  // EEXIST counts as success, as another process may have made the folder since Writer looked.
  if (file_system::Mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return;
  throw Use_Error("Can't create log directory \xE2\x80\x9C" + dir +
                  "\xE2\x80\x9D: " + std::strerror(errno) + " (ERR677)");
}

}  // namespace

std::string Log_Line(const local_time::Civil_Time& when, long pid, std::string_view text) {
  std::string line = time_format::Format_Time("%Y-%m-%d %H:%M:%S", when);
  line += " p " + std::to_string(pid);
  line += " v ";
  line += build::Version;
  line += " b " + std::to_string(build::Build_Number);
  line += " - ";
  line += text;
  return line;
}

void Writer(const Context_Base_R& ctx, std::string_view text) {
  std::lock_guard lock(logger_mutex);
  // Without a silo there is no log folder, and the line is dropped without a warning.
  if (!ctx.Silo_Set) return;
  UBS dir = paths::Log_Dir(ctx.Silo_Root);
  UBS file = paths::Join(dir, platform::User_Name().str() + "-" + platform::Host_Name());
  // Comes before the folder is made or the file opened, so that a failure here leaves nothing
  // behind.
  open_below::Require_Folder_Below(ctx.Silo_Root, dir);
  if (platform::Kind_Of(dir) != platform::Object_Kind::DIRECTORY) ensure_directory(dir);
  append_line(dir, file, Log_Line(local_time::Split(Clock_Now()), platform::Process_ID(), text));
}

void Write(Context_Base_R& ctx, std::string_view text) {
  UBS failure;
  try {
    Writer(ctx, text);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  while (!failure.empty() && failure.back() == '\n') failure.pop_back();
  if (failure.ends_with(k_append_code)) {
    // The code is cut off so that the sentence can run on and the warning ends in its own code.
    failure.resize(failure.size() - k_append_code.size());
    ctx.Message(Message_Level::WARNING, failure + ", so this line of it was left out (WRN626)");
    return;
  }
  ctx.Message(Message_Level::WARNING,
              "The silo log could not be written, the line was left out: " + failure + " (WRN626)");
}

}  // namespace tw::logger
