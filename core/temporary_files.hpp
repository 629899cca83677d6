// Temporary files that this system's writers leave behind when a process is
// killed between making one and renaming it into place: the atomic writer's
// ".<name>.tmp-<pid>-<n>" (core/misc.hpp) and an attachment copy's
// ".tw_incoming_<random>" (operations/ops_attachment_files.cpp). Nothing ever
// reads them; a sweep removes those old enough that no live writer can still
// be working on them.
//
// No state, no locks; callers hold the exclusive silo lock, under which every
// writer of ticket, history and cache files works (a writer that works under
// another lock is far younger than the sweep's age limit).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tw::temporary_files {

// The age from which a temporary file counts as left behind.
inline constexpr std::chrono::seconds Stale_Age{3600};
// The same for the lock steps' own (".lock_state.tmp-…", ".lock_state.lock.
// tmp-…"): those live for one step of a few milliseconds under the outer
// lock or its break lock, and a killed breaker leaves one each time.
inline constexpr std::chrono::seconds Lock_Step_Stale_Age{60};

// Whether Name (a file name without directory) is one of the two forms above.
bool Is_Temporary_Name(std::string_view name);

// A new name of the atomic writer's form for a temporary file beside Name
// (a path): ".<name>.tmp-<pid>-<n>" in Name's folder, n counting up in the
// process. Any thread.
std::string Name_Beside(const std::string& name);

// Creates a new temporary file beside Name (file_system::Create_Exclusive,
// mode 0666 less the umask) under a Name_Beside name, skipping a name that a killed process
// with the same process id left (never reusing or removing it): its
// descriptor, its name in Temp. Throws Use_Error "create <temp>: <reason>".
int Create_Beside(const std::string& name, std::string& temp);

// What a sweep did: the files it removed and "<path>: <reason>" of each it
// could not remove.
struct Sweep_Result {
  std::vector<std::string> Removed;
  std::vector<std::string> Failures;
};

// Removes every ordinary file in Dir (and, when Recursive, in the folders
// below it) whose name Is_Temporary_Name and whose modification time is more
// than Stale_Age (a lock step's: Lock_Step_Stale_Age) before now. A missing Dir is an empty one; a
// folder that cannot be listed is a failure. Removal goes through the file-system seam. Never
// throws but for lack of memory.
Sweep_Result Sweep(const std::string& dir, bool recursive);

// Removes, whole, what was moved aside in the silo's meta folder Meta_Dir
// because it stood in the place of one of the system's own files
// ("moved-<name>-<6 letters or digits>": a folder, a link, a pipe, planted
// there) once it was moved more than Older_Than ago (its status change
// time). Links are removed, never followed. Removal goes through the
// file-system seam; never throws but for lack of memory.
Sweep_Result Sweep_Moved_Aside(const std::string& meta_dir,
                               std::chrono::seconds older_than = Stale_Age);

// Sweep(Meta_Dir, false), then Sweep_Moved_Aside(Meta_Dir), their results
// joined.
Sweep_Result Sweep_Meta(const std::string& meta_dir);

}  // namespace tw::temporary_files
