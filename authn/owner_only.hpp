// The authentication database holds password hashes and session digests, so
// its file is kept readable and writable by its owner alone (mode 0600).
// SQLite gives its journal files the mode of the database file, so they
// follow. No state; any thread.
#pragma once

#include <string>

namespace tw::owner_only {

// Creates File with mode 0600 when it does not exist (never through a
// symbolic link) and then makes it owner-only as Make_Owner_Only does.
// Returns false when the file can be neither opened nor created.
bool Create_Owner_Only(const std::string& file);

// When File is an ordinary file of this process's effective user that
// group or others may use, takes their permissions away and leaves the
// owner's. A missing file, another user's file or a failing chmod is left
// as it is: opening it then fails or succeeds as it would have.
void Make_Owner_Only(const std::string& file);

}  // namespace tw::owner_only
