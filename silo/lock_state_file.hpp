// Reading meta/lock_state for one silo-lock step, and telling whether a new
// text would change it.
//
// The file read stays open until the step has released the outer lock. When
// the step replaces lock_state, the old file's space is then freed only at
// that later close instead of inside the rename; on a file system that
// discards freed blocks at once that is a device round trip, which no longer
// holds up every other lock step on the silo.
//
// Only the thread that runs a lock step uses what it loaded (the record is
// kept per thread); nothing here takes a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::lock_state_file {

// Forgets (and closes) what this thread loaded last, then reads the file at
// Path and keeps it open. Nothing when the file does not exist. A file that
// cannot be opened or read raises Use_Error "<what> <path>: <reason>".
std::optional<std::string> Load(const std::string& path);

// True unless this thread's last Load read exactly Text.
bool Differs_From_Loaded(std::string_view text);

// Closes what this thread's last Load kept open.
void Release_Loaded();

}  // namespace tw::lock_state_file
