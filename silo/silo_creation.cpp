/*
 * Creates a silo in a fixed order: checks that can still refuse, then the directories, the files,
 * and last the per-user registration. The context is pointed at the new silo halfway through,
 * because the configuration and state writers take their paths from it. Nothing is rolled back
 * when a step throws, so each step may rely on the earlier ones having succeeded.
 */
#include "silo/silo_creation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/user_config.hpp"
#include "silo/silo_meta_numbering.hpp"
#include "silo/silo_meta_state.hpp"

namespace tw::silo_creation {

namespace {

const std::string k_ellipsis = "\xE2\x80\xA6";  // …

// The containing directory of Dir: trailing slashes are not a component, a
// simple name lies in ".", a name just below the root in "/".
std::string containing_directory(const std::string& dir) {
  // For "silos//new/" the trailing slash goes first, the cut at the last slash leaves "silos/",
  // and the second trimming gives "silos". For "/new" the cut leaves nothing, which means the
  // root.
  std::string path = dir;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A NUL byte would end the path early once it is passed on as a C string, so the checks and the
  // creation would act on a shorter name than the one given.
  if (path.empty() || path.find('\0') != std::string::npos) {
    throw Name_Error("Invalid silo directory " + Quoted(dir) + " (ERR730)");
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  return parent.empty() ? "/" : parent;
}

bool entry_exists(const std::string& path) {
  struct stat st;
  // Any failure of lstat counts as no entry, not just a missing name; making the directory is then
  // the step that settles the matter.
  return ::lstat(path.c_str(), &st) == 0;
}

void make_directory(const std::string& path) {
  if (file_system::Mkdir(path.c_str(), 0777) != 0) {
    throw Use_Error("Can't create directory " + Quoted(path) + ": " + std::strerror(errno) +
                    " (ERR731)");
  }
}

// False, after the refusal message, when D cannot become a new silo.
bool may_create(Client_Context_R& ctx, const std::string& dir) {
  std::string refusal;
  // An invalid name throws from containing_directory here, before any message is sent or directory
  // made.
  switch (platform::Kind_Of(containing_directory(dir))) {
    case platform::Object_Kind::MISSING:
      refusal = "The parent of " + Quoted(dir) + " does not exist.";
      break;
    case platform::Object_Kind::DIRECTORY:
      // Looked at only when the parent is a directory, so a missing or unsuitable parent is what
      // gets reported first.
      if (entry_exists(dir)) refusal = Quoted(dir) + " already exists!";
      break;
    default:
      refusal = "The parent of " + Quoted(dir) + " is not a directory.";
  }
  if (refusal.empty()) return true;
  ctx.Message(Message_Level::ERROR, refusal);
  return false;
}

}  // namespace

void Create_Tidewell_Silo(Client_Context_R& ctx) {
  const std::string dir = ctx.Request.Silo_Dir;
  if (!may_create(ctx, dir)) return;
  ctx.Message(Message_Level::INFORMATION,
              "Creating a Tidewell silo in " + Quoted(dir) + k_ellipsis);

  // Parents come before children: the data directory must exist before the three kinds of data are
  // given their directories in it.
  make_directory(dir);
  make_directory(paths::Meta_Dir(dir));
  make_directory(paths::Data_Dir(dir));
  for (paths::Data_Kind kind : {paths::Data_Kind::TICKETS_DATA, paths::Data_Kind::ATTACHMENTS_DATA,
                                paths::Data_Kind::HISTORY_DATA}) {
    make_directory(paths::Data_Kind_Dir(dir, kind));
  }

  // Write_Numbering_Config and Write_State build their file paths from Silo_Root, so it has to be
  // set before either is called.
  ctx.Silo_Set = true;
  ctx.Silo_Root = dir;
  misc::Write_Whole_File(paths::Join(dir, "tidewell_silo_version"), "1");
  // Passes false because no silo lock is held during creation. This call also marks the metadata
  // cache stale, so it must precede Write_State, which fills the cache for the new silo.
  silo_meta::Write_Numbering_Config(ctx, false);

  ctx.Config = Default_Silo_Config();
  ctx.Tickets_Issued = 0;
  ctx.Previous_Ticket_Number = 0;
  // Both flags matter to the next call: without State_Loaded, Write_State throws ERR168, and
  // without Config_Loaded it would leave the cache stale.
  ctx.Config_Loaded = true;
  ctx.State_Loaded = true;
  silo_meta::Write_State(ctx, false);

  // Registration waits until the files are written, so a failure in an earlier step leaves the
  // per-user configuration without this silo.
  user_config::Load_User_Config(ctx);
  user_config::Add_Silo(ctx, dir);
  user_config::Set_Active_Silo(ctx, dir);
  user_config::Save_User_Config(ctx);

  ctx.Message(Message_Level::INFORMATION, "Tidewell silo created " + Quoted(dir) + ".");
  ctx.Message(Message_Level::INFORMATION,
              "Remember to set crules!  (Plus any required tweaks to numbering, vrules, srules" +
                  k_ellipsis + ")");
  ctx.Message(Message_Level::INFORMATION,
              "Consider running the " + Quoted("buildcache") + " command too.");
}

}  // namespace tw::silo_creation
