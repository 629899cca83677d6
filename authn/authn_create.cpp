/*
 * Creates the tables of the authentication database over a connection that lasts for one call. The
 * file gets its restricted permissions before SQLite opens it, then each table is made by its own
 * prepared statement, and a failure becomes a Program_Error. No transaction encloses the two
 * statements, so a users table already made stays when the sessions table fails.
 */
#include "authn/authn_create.hpp"

#include <sqlite3.h>

#include "authn/owner_only.hpp"
#include "core/errors.hpp"

namespace tw::authn_create {

namespace {

class Connection {
 public:
  explicit Connection(const std::string& file) {
    if (!owner_only::Create_Owner_Only(file))
      throw Program_Error("Error creating authn database (ERR396)");
    if (sqlite3_open_v2(file.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      // The destructor does not run for an object whose constructor throws, and sqlite3_open_v2
      // may leave a handle even on failure, so it is closed here.
      sqlite3_close(handle_);
      throw Program_Error("Error creating authn database (ERR396)");
    }
  }
  ~Connection() { sqlite3_close_v2(handle_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares and runs one statement that gives no rows.
  void Run(const char* sql, const char* prepare_failure, const char* step_failure) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw Program_Error(prepare_failure);
    }
    int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw Program_Error(step_failure);
  }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace

void Create_Database(const std::string& file) {
  Connection connection(file);
  // The column order matters: authn_db inserts rows and reads columns by position.
  connection.Run("create table users (username text primary key, salt text, hashedpassword text);",
                 "Error preparing statement (ERR397)", "Error creating table (ERR398)");
  connection.Run(
      "create table sessions (token text primary key, username text, csrftoken text, lasttouch "
      "int, started int);",
      "Error preparing statement (ERR399)", "Error creating table (ERR400)");
}

}  // namespace tw::authn_create
