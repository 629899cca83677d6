// Creation of the authentication database file with its two tables, as
// `twgate createdb` does it, outside the authentication thread.
#pragma once

#include <string>

namespace tw::authn_create {

// Opens File read-write-create and creates the tables `users` and
// `sessions`, each with its own statement; the connection is closed before
// returning, also after a failure (a file made by the open stays). Raises
// Program_Error:
// - "Error creating authn database (ERR396)": the file cannot be opened;
// - "Error preparing statement (ERR397)" / "Error creating table (ERR398)":
//   the users table cannot be prepared (for example it exists already) or
//   made;
// - "Error preparing statement (ERR399)" / "Error creating table (ERR400)":
//   the same for the sessions table.
void Create_Database(const std::string& file);

}  // namespace tw::authn_create
