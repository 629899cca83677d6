#include "core/logger.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/build.hpp"
#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/open_below.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/time_format.hpp"

namespace tw::logger {

namespace {

std::mutex logger_mutex;

void ensure_directory(const std::string& dir) {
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
  if (!ctx.Silo_Set) return;
  UBS dir = paths::Log_Dir(ctx.Silo_Root);
  UBS file = paths::Join(dir, platform::User_Name().str() + "-" + platform::Host_Name());
  open_below::Require_Folder_Below(ctx.Silo_Root, dir);
  if (platform::Kind_Of(dir) != platform::Object_Kind::DIRECTORY) ensure_directory(dir);
  misc::Append_To_File(file,
                       Log_Line(local_time::Split(Clock_Now()), platform::Process_ID(), text));
}

void Write(Context_Base_R& ctx, std::string_view text) {
  UBS failure;
  try {
    Writer(ctx, text);
    return;
  } catch (const std::exception& e) {
    failure = misc::Exception_Text(e);
  }
  while (!failure.empty() && failure.back() == '\n') failure.pop_back();
  ctx.Message(Message_Level::WARNING,
              "The silo log could not be written, the line was left out: " + failure + " (WRN626)");
}

}  // namespace tw::logger
