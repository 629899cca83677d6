/*
 * Turns a helper request into a child process whose program is looked up on PATH. The two browser
 * openers start their program and return at once, so a missing program reaches the caller as an
 * exception. The ZIP and preview functions share Run_And_Wait, which reports trouble to the
 * context and returns a reply value instead. The listener relies on that difference: it sends a
 * returned reply to the waiting sender, whereas an exception ends the connection without one.
 */
#include "helper/rivazu_actions.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "helper/child_processes.hpp"

namespace tw::rivazu_actions {

namespace {

using rivazu_comms::Rivazu_Reply;

// Runs Name (found on PATH) with Arguments after it and waits at most Limit.
Rivazu_Reply Run_And_Wait(Context_Base_R& context, const std::string& name,
                          std::vector<std::string> arguments, const std::string& directory,
                          std::chrono::milliseconds limit) {
  const auto program = child_processes::Find_On_Path(name);
  pid_t pid = 0;
  try {
    if (!program) throw Program_Error("Can't start “" + name + "”: not found on PATH (ERR828)");
    // Start takes the complete argument vector, so the name goes in front as argv[0], just as the
    // browser openers pass it.
    arguments.insert(arguments.begin(), name);
    pid = child_processes::Start(*program, arguments, {directory, true});
  } catch (const std::exception& e) {
    context.Message(Message_Level::ERROR, e.what());
    // OK tells the sender only that the time limit did not run out; that nothing was started is
    // told to the context alone.
    return Rivazu_Reply::OK;
  }
  if (child_processes::Wait(pid, limit)) return Rivazu_Reply::OK;
  // The cast to whole seconds cuts off the rest, so a limit of 1500 ms is reported as 1 s.
  context.Message(
      Message_Level::WARNING,
      "Rivazu stopped “" + name + "” after its time limit of " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
          " s (WRN824)");
  return Rivazu_Reply::FAILED;
}

}  // namespace

void Open_Web_Browser(const UBS& url) {
  const auto program = child_processes::Find_On_Path("xdg-open");
  if (!program) throw Program_Error("Can't find a suitable web browser to run! (ERR312)");
  child_processes::Start(*program, {"xdg-open", url});
}

void Open_File_Browser(const UBS& directory) {
  for (const char* name : {"nautilus", "thunar"}) {
    // The first name found decides: if nautilus is on PATH but fails to start, the exception
    // leaves the loop and thunar is not tried.
    if (const auto program = child_processes::Find_On_Path(name)) {
      child_processes::Start(*program, {name, directory});
      return;
    }
  }
  throw Program_Error("Can't find a suitable file browser to run! (ERR074)");
}

Rivazu_Reply Make_Zip(Context_Base_R& context, const UBS& work_dir, const UBS& source,
                      const UBS& target, std::chrono::milliseconds limit) {
  struct stat st;
  const bool found = ::stat(work_dir.c_str(), &st) == 0;
  if (!found || !S_ISDIR(st.st_mode)) {
    // Saved before the strings below are built, since allocating them may change errno. The value
    // is used only when stat failed.
    const int error = errno;
    const std::string reason = found             ? "it is not a folder"
                               : error == ENOENT ? "it is missing"
                                                 : std::strerror(error);
    context.Message(Message_Level::ERROR, "Rivazu can't make a ZIP file in the work folder " +
                                              Quoted(work_dir) + ": " + reason + " (ERR609)");
    return Rivazu_Reply::OK;
  }
  return Run_And_Wait(context, "zip", {"-r", Zip_Operand(target), Zip_Operand(source)}, work_dir,
                      limit);
}

Rivazu_Reply Squish(Context_Base_R& context, const UBS& source, const UBS& metadata_file,
                    const UBS& content_file, const UBS& date_file,
                    std::chrono::milliseconds limit) {
  return Run_And_Wait(context, "tw_squish", {source, metadata_file, content_file, date_file}, "",
                      limit);
}

std::string Zip_Operand(std::string_view name) {
  // For example "-old" becomes "./-old", which names the same entry of the work folder. An
  // absolute path begins with '/' and passes through as it is.
  if (!name.empty() && name.front() == '-') return "./" + std::string(name);
  return std::string(name);
}

}  // namespace tw::rivazu_actions
