// The programs the helper starts: found on the search path, started with an
// argument vector (no shell), waited for with a time limit, killed with
// their process group when they run past it, and reaped when they end.
//
// The helper keeps SIGCHLD blocked (Prepare_Child_Signals); it waits for a
// child with sigtimedwait, and its listener lets SIGCHLD through only while
// it waits for a connection, to reap browsers as soon as they end. Children
// start with no signal blocked and the default handling of SIGPIPE and
// SIGCHLD. Single-threaded use only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::child_processes {

// Blocks SIGCHLD in the calling thread and gives it a handler that does
// nothing (so that a wait that lets it through is interrupted).
void Prepare_Child_Signals();

// The path of the first executable ordinary file called Name in a directory
// of PATH (absolute directories only), or nothing.
std::optional<std::string> Find_On_Path(std::string_view name);

struct Start_Options {
  std::string Directory;   // the child's working directory; empty: the helper's
  bool Own_Group = false;  // the child leads a process group of its own
};

// Starts Program (a path) with Arguments (the first being the program's
// name as it sees it). The child changes into Options.Directory first and
// runs nothing when that fails. Raises Program_Error "Can't start “<name>”:
// <reason> (ERR823)" when the program could not be started.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const Start_Options& options = {});

// Waits until the child Pid (started with Own_Group) has ended, at most
// Limit. True when it ended by itself; otherwise its process group is killed
// with SIGKILL, the child reaped, and the result is false.
bool Wait(pid_t pid, std::chrono::milliseconds limit);

// Reaps every child that has ended; never waits.
void Reap_Ended_Children();

}  // namespace tw::child_processes
