// Creation of the authentication database file with its two tables, as
// `twgate createdb` does it, outside the authentication thread.
#pragma once

#include <string>

namespace tw::authn_create {

// Creates File owner-only (mode 0600; an existing file of this process's
// user loses group and other permissions), opens it read-write-create and
// creates the tables `users` and `sessions`, each with its own statement;
// the connection is closed before returning, also after a failure (a file
// made by the open stays). The anti-forgery key is made by the first Setup
// (authn/authn_db.hpp). Raises Program_Error:
// - "Error creating authn database (ERR396)": the file cannot be created or
//   opened (also when File is a symbolic link);
// - "Error preparing statement (ERR397)" / "Error creating table (ERR398)":
//   the users table cannot be prepared (for example it exists already) or
//   made;
// - "Error preparing statement (ERR399)" / "Error creating table (ERR400)":
//   the same for the sessions table.
void Create_Database(const std::string& file);

}  // namespace tw::authn_create
