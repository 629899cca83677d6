// The authentication database: the SQLite file `authn.db` with the tables
// `users` (username, salt, hashedpassword) and `sessions` (token, username,
// csrftoken, lasttouch, started) that hold the accounts and the login
// sessions of the multi-user web server, and `secrets` (name, value), whose
// row "csrf" holds the key from which anti-forgery tokens are derived.
//
// No secret of a live session is stored (authn/session_secrets.hpp): a
// session's row holds the digest of its token and an empty `csrftoken`, and
// its anti-forgery token is derived from the token that the caller offers.
// Rows of older versions, with the token and the anti-forgery token as they
// are, still work until they expire: a token whose digest names no row is
// looked for as it is, unless it has the digest form itself. The file is
// kept owner-only (authn/owner_only.hpp).
//
// A Database object owns one connection and its prepared statements. It is
// meant to be used by one thread only (the authentication thread of
// authn/turnstile.hpp); it has no lock of its own. Setup opens the file
// read-write (it never creates it), sets a busy timeout of a few seconds so
// that another process working on the file delays a call instead of failing
// it, and prepares every statement once; the operations then only bind, step
// and reset. Every value reaches SQL as a bound parameter.
//
// Times are whole seconds since 1970-01-01 00:00 UTC from the object's clock
// (injectable for tests). A session is deleted at the start of any session
// check when its last touch lies more than 12 hours back or its login more
// than 5 days back; a session exactly at a limit survives.
//
// Salts and hashes are made and checked by authn/password_hash.hpp; stored
// hashes are compared in constant time, never by SQL equality. Tokens and
// passwords are never written to any output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::authn_db {

inline constexpr const char* File_Name = "authn.db";
inline constexpr std::int64_t Idle_Limit_Seconds = 12 * 60 * 60;
inline constexpr std::int64_t Age_Limit_Seconds = 5 * 24 * 60 * 60;
inline constexpr int Busy_Timeout_Milliseconds = 5000;
inline constexpr int Session_Token_Length = 32;

// Seconds since 1970-01-01 00:00 UTC.
using Clock = std::function<std::int64_t()>;
// The system's clock.
std::int64_t System_Clock();

class Database {
 public:
  explicit Database(Clock clock = System_Clock);
  // Finalizes the statements and closes the connection.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Takes group and other permissions off Directory/authn.db when this
  // process owns it, opens it read-write, prepares the statements and reads
  // the anti-forgery key, making it (and its table) first when the file has
  // none, after closing any connection of an earlier Setup. Raises
  // Program_Error:
  // - "Error opening authn database (ERR401)" when the file cannot be opened
  //   (a missing file is not created);
  // - "Error preparing statement (ERRnnn)" with the statement's own code
  //   (ERR402, 406, 407, 409, 410, 412, 413, 414, 420, 426, 506, 507, 653)
  //   when a statement cannot be prepared: no such table, not a database;
  // - "Error making the anti-forgery key (ERR604)" when the file has no key
  //   and none can be stored (a read-only file, a lock held too long), or
  //   its key is damaged.
  void Setup(const std::string& directory);
  // Whether Setup has succeeded.
  bool Is_Set_Up() const;

  // Every operation below raises Program_Error "Authentication database is
  // not set up (ERR651)" before a successful Setup.

  // Appends every user name to List (not emptied first), in the database's
  // order. An error ends the listing early and silently.
  void List_Users(UBS_Vectors& list);
  // Inserts the user and writes the name of the step's result code on
  // standard error as one line: "SQLITE_DONE", "SQLITE_CONSTRAINT" when the
  // name exists, "SQLITE_BUSY", ...
  void Add_User(std::string_view name, std::string_view salt, std::string_view hash);
  // Deletes the user's sessions, then the user, and writes one result-code
  // line as Add_User does: the first result that is not SQLITE_DONE, else
  // "SQLITE_DONE" (also when no such user existed). When the sessions cannot
  // be deleted, the user is kept.
  void Del_User(std::string_view name);
  // Expires old sessions, then looks Token up (by its digest, else as an
  // older row). When found, sets Found, User and CSRF and touches the
  // session; otherwise clears Found and leaves User and CSRF as they were.
  // Raises Program_Error "Error expiring sessions (ERR508)" or "(ERR509)"
  // when an expiry statement fails; then nothing is looked up.
  void Check_Session(std::string_view token, bool& found, UBS& user, UBS& csrf);
  // When the user exists: Found set and Salt its salt; otherwise Found
  // cleared and Salt left as it was. An error reads as not found.
  void Get_Salt(std::string_view name, bool& found, UBS& salt);
  // Clears Success and Token. When Hash equals the user's stored hash, makes
  // a session token (32 symbols) and its anti-forgery token (64 upper-case
  // hexadecimal characters), inserts the session and, once it is stored,
  // sets Success and both tokens. CSRF is left as it was on failure.
  void Create_Session(std::string_view name, std::string_view hash, bool& success, UBS& token,
                      UBS& csrf);
  // Clears Success. When Old_Hash equals the user's stored hash, stores the
  // new salt and hash and, when Kept_Session is given, deletes every session
  // of the user but that one (a token as its cookie holds it; empty: none
  // is kept), all in one transaction, and once that is committed sets
  // Success. On a failure nothing changes. Without Kept_Session (the same
  // password stored anew) every session stays.
  void Set_Password(std::string_view name, std::string_view old_hash, std::string_view new_salt,
                    std::string_view new_hash, std::optional<std::string_view> kept_session,
                    bool& success);
  // Deletes the session Token (of either form); an unknown token changes
  // nothing.
  void Logout(std::string_view token);

 private:
  void Close();
  void Require_Set_Up() const;
  sqlite3_stmt* Statement(int which) const;
  std::string Read_Key() const;
  std::string Load_Key();
  // The row whose stored token is Stored: sets User and CSRF (its stored
  // column) and returns true; otherwise leaves them alone.
  bool Find_Session(std::string_view stored, UBS& user, UBS& csrf);

  Clock clock_;
  sqlite3* connection_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;  // in the order of the statement table
  bool set_up_ = false;
  std::string csrf_key_;
};

}  // namespace tw::authn_db
