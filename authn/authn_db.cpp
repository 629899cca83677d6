/*
 * Keeps accounts and login sessions in SQLite through statements that Setup prepares once and the
 * operations reuse. An operation calls Require_Set_Up, then wraps a statement in a Statement_Use,
 * which binds, steps and, on leaving its scope, resets it for the next use. Sessions are looked up
 * by the digest of the offered token, then by the raw token for rows stored that way. Failures
 * reach callers as a Program_Error, a cleared flag or a result-code line on standard error,
 * depending on the operation.
 */
#include "authn/authn_db.hpp"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "authn/owner_only.hpp"
#include "authn/password_hash.hpp"
#include "authn/result_codes.hpp"
#include "authn/session_secrets.hpp"
#include "core/errors.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "core/secure_compare.hpp"

namespace tw::authn_db {

namespace {

// The values index both k_statements and statements_, so a new statement needs its name here and
// its text there at the same position. STATEMENT_COUNT stays last because it sizes the array.
enum Statement_Name {
  SELECT_ALL_USERS,
  INSERT_USER,
  DELETE_USER,
  SELECT_SESSION,
  TOUCH_SESSION,
  SELECT_USER,
  SELECT_CREDENTIALS,
  INSERT_SESSION,
  UPDATE_PASSWORD,
  DELETE_SESSION,
  EXPIRE_IDLE_SESSIONS,
  EXPIRE_OLD_SESSIONS,
  DELETE_USER_SESSIONS,
  DELETE_OTHER_SESSIONS,
  STATEMENT_COUNT
};

struct Statement_Text {
  const char* sql;
  const char* prepare_failure;
};

// Times are bound as parameters so that the clock can be injected.
constexpr std::array<Statement_Text, STATEMENT_COUNT> k_statements = {{
    {"select * from users;", "Error preparing statement (ERR402)"},
    {"insert into users values (?, ?, ?);", "Error preparing statement (ERR406)"},
    {"delete from users where username = ?;", "Error preparing statement (ERR407)"},
    {"select * from sessions where token = ?;", "Error preparing statement (ERR409)"},
    {"update sessions set lasttouch = ? where token = ?;", "Error preparing statement (ERR410)"},
    {"select * from users where username = ?;", "Error preparing statement (ERR412)"},
    {"select hashedpassword from users where username = ?;", "Error preparing statement (ERR413)"},
    {"insert into sessions values (?, ?, ?, ?, ?);", "Error preparing statement (ERR414)"},
    {"update users set salt = ?, hashedpassword = ? where username = ?;",
     "Error preparing statement (ERR420)"},
    {"delete from sessions where token = ?;", "Error preparing statement (ERR426)"},
    {"delete from sessions where (lasttouch+(12*60*60))-(?)<0;",
     "Error preparing statement (ERR506)"},
    {"delete from sessions where (started+(5*24*60*60))-(?)<0;",
     "Error preparing statement (ERR507)"},
    {"delete from sessions where username = ?;", "Error preparing statement (ERR653)"},
    {"delete from sessions where username = ? and token <> ? and token <> ?;",
     "Error preparing statement (ERR623)"},
}};

// The key statements run through One_Off instead of k_statements: in a file without the secrets
// table, preparing the select or the insert up front would make Setup fail.
constexpr const char* k_create_secrets =
    "create table if not exists secrets (name text primary key, value text);";
constexpr const char* k_select_key = "select value from secrets where name = 'csrf';";
constexpr const char* k_insert_key = "insert or ignore into secrets values ('csrf', ?);";

// One use of a prepared statement: parameters are bound by position from 1
// without copying, so every bound text must outlive the object; the
// destructor resets the statement and clears its bindings. A failed bind
// makes Step give that failure without running the statement.
class Statement_Use {
 public:
  explicit Statement_Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement_Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Statement_Use(const Statement_Use&) = delete;
  Statement_Use& operator=(const Statement_Use&) = delete;

  Statement_Use& Text(int position, std::string_view text) {
    // A default string_view has a null pointer, which SQLite would bind as NULL. In
    // DELETE_OTHER_SESSIONS a NULL would make "token <> ?" neither true nor false, and no session
    // would be deleted.
    const char* data = text.data() != nullptr ? text.data() : "";
    Record(
        sqlite3_bind_text64(statement_, position, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
  }
  Statement_Use& Integer(int position, std::int64_t value) {
    Record(sqlite3_bind_int64(statement_, position, value));
    return *this;
  }
  int Step() { return bind_failure_ != SQLITE_OK ? bind_failure_ : sqlite3_step(statement_); }
  // Column Index (from 0) of the current row as text; NULL gives "".
  UBS Column(int index) const {
    // The text is fetched before its byte count: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the length of the converted form.
    const unsigned char* text = sqlite3_column_text(statement_, index);
    if (text == nullptr) return {};
    return UBS(reinterpret_cast<const char*>(text),
               static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
  }

 private:
  void Record(int result) {
    // The first failure is kept, so binds can be chained without checks and Step still reports
    // what went wrong first.
    if (result != SQLITE_OK && bind_failure_ == SQLITE_OK) bind_failure_ = result;
  }
  sqlite3_stmt* statement_;
  int bind_failure_ = SQLITE_OK;
};

// Prepares Sql on Connection for one use and finalizes it afterwards.
class One_Off {
 public:
  One_Off(sqlite3* connection, const char* sql) {
    if (sqlite3_prepare_v2(connection, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~One_Off() { sqlite3_finalize(statement_); }
  One_Off(const One_Off&) = delete;
  One_Off& operator=(const One_Off&) = delete;

  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

std::int64_t System_Clock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Database::Database(Clock clock) : clock_(std::move(clock)) {}

Database::~Database() { Close(); }

// Also runs on an object that was never opened or only partly set up. Statements go before the
// connection, because sqlite3_close refuses to close while one is unfinalized. The key is
// overwritten before clear(), which may leave the bytes in memory.
void Database::Close() {
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (connection_ != nullptr) sqlite3_close(connection_);
  connection_ = nullptr;
  set_up_ = false;
  OPENSSL_cleanse(csrf_key_.data(), csrf_key_.size());
  csrf_key_.clear();
}

// When a prepare or Load_Key raises, set_up_ is still false, and the connection and the statements
// made so far are held until the next Setup or the destructor calls Close.
void Database::Setup(const std::string& directory) {
  Close();
  std::string path = (std::filesystem::path(directory) / File_Name).string();
  // Must run while this process has no connection to the file: on POSIX systems, closing any
  // descriptor of a file drops the process's record locks on it, SQLite's included. Close() above
  // has ended this object's own connection.
  owner_only::Make_Owner_Only(path);
  if (sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Close();
    throw Program_Error("Error opening authn database (ERR401)");
  }
  sqlite3_busy_timeout(connection_, Busy_Timeout_Milliseconds);
  for (const Statement_Text& text : k_statements) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection_, text.sql, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw Program_Error(text.prepare_failure);
    }
    statements_.push_back(statement);
  }
  csrf_key_ = Load_Key();
  set_up_ = true;
}

// A missing table, a missing row, a NULL value and a failed read all give the empty text, which
// Load_Key takes as "no key yet".
std::string Database::Read_Key() const {
  One_Off select(connection_, k_select_key);
  if (select.get() == nullptr || sqlite3_step(select.get()) != SQLITE_ROW) return {};
  const unsigned char* text = sqlite3_column_text(select.get(), 0);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
}

// The key is read back after the insert instead of returning the one just made. If two processes
// both find no key, the second insert is ignored because name is the primary key, and both read
// the first one's value. A malformed key is not empty, so it is not replaced and ends in ERR604.
std::string Database::Load_Key() {
  std::string key = Read_Key();
  if (key.empty()) {
    const std::string made = session_secrets::New_Key();
    One_Off create(connection_, k_create_secrets);
    if (create.get() != nullptr && sqlite3_step(create.get()) == SQLITE_DONE) {
      One_Off insert(connection_, k_insert_key);
      if (insert.get() != nullptr) {
        sqlite3_bind_text64(insert.get(), 1, made.data(), made.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_step(insert.get());
      }
    }
    key = Read_Key();
  }
  if (!session_secrets::Is_Key(key)) {
    throw Program_Error("Error making the anti-forgery key (ERR604)");
  }
  return key;
}

bool Database::Is_Set_Up() const { return set_up_; }

void Database::Require_Set_Up() const {
  if (!set_up_) throw Program_Error("Authentication database is not set up (ERR651)");
}

// The index is not checked, and statements_ is empty or short until Setup succeeds, so
// Require_Set_Up has to come first.
sqlite3_stmt* Database::Statement(int which) const {
  return statements_[static_cast<std::size_t>(which)];
}

void Database::List_Users(UBS_Vectors& list) {
  Require_Set_Up();
  Statement_Use use(Statement(SELECT_ALL_USERS));
  while (use.Step() == SQLITE_ROW) list.push_back(use.Column(0));
}

void Database::Add_User(std::string_view name, std::string_view salt, std::string_view hash) {
  Require_Set_Up();
  Statement_Use use(Statement(INSERT_USER));
  use.Text(1, name).Text(2, salt).Text(3, hash);
  rewrite::Put_Line_Error(result_codes::Result_Code_Name(use.Step()));
}

void Database::Del_User(std::string_view name) {
  Require_Set_Up();
  int result;
  {
    Statement_Use sessions(Statement(DELETE_USER_SESSIONS));
    result = sessions.Text(1, name).Step();
  }
  if (result == SQLITE_DONE) {
    // The two deletes commit separately: if this one fails, the account remains but its sessions
    // are gone.
    Statement_Use user(Statement(DELETE_USER));
    result = user.Text(1, name).Step();
  }
  rewrite::Put_Line_Error(result_codes::Result_Code_Name(result));
}

void Database::Check_Session(std::string_view token, bool& found, UBS& user, UBS& csrf) {
  Require_Set_Up();
  found = false;
  // One clock reading serves both expiries and the touch. With lasttouch 1000 the idle limit is
  // 1000 + 43200 = 44200: at 44200 the difference is 0 and the row stays, at 44201 it is -1 and
  // the row goes. Expiring first means that a row found below is within both limits.
  const std::int64_t now = clock_();
  {
    Statement_Use idle(Statement(EXPIRE_IDLE_SESSIONS));
    if (idle.Integer(1, now).Step() != SQLITE_DONE) {
      throw Program_Error("Error expiring sessions (ERR508)");
    }
  }
  {
    Statement_Use old(Statement(EXPIRE_OLD_SESSIONS));
    if (old.Integer(1, now).Step() != SQLITE_DONE) {
      throw Program_Error("Error expiring sessions (ERR509)");
    }
  }
  std::string stored = session_secrets::Token_Digest(token);
  UBS stored_csrf;
  if (!Find_Session(stored, user, stored_csrf)) {
    // A token that itself looks like a digest is not tried raw. Otherwise a digest read from the
    // table would match its own row and work as a token.
    if (session_secrets::Is_Digest(token)) return;
    stored = token;
    if (!Find_Session(stored, user, stored_csrf)) return;
    csrf = stored_csrf;
  } else {
    csrf = session_secrets::CSRF_Token(csrf_key_, token);
  }
  found = true;
  // By now stored holds whichever form matched, so the touch reaches the row that was found.
  Statement_Use touch(Statement(TOUCH_SESSION));
  touch.Integer(1, now).Text(2, stored).Step();
}

bool Database::Find_Session(std::string_view stored, UBS& user, UBS& csrf) {
  Statement_Use select(Statement(SELECT_SESSION));
  if (select.Text(1, stored).Step() != SQLITE_ROW) return false;
  if (!secure_compare::Equal_Constant_Time(select.Column(0), stored)) return false;
  user = select.Column(1);
  csrf = select.Column(2);
  return true;
}

void Database::Get_Salt(std::string_view name, bool& found, UBS& salt) {
  Require_Set_Up();
  found = false;
  Statement_Use select(Statement(SELECT_USER));
  if (select.Text(1, name).Step() != SQLITE_ROW) return;
  salt = select.Column(1);
  found = true;
}

void Database::Create_Session(std::string_view name, std::string_view hash, bool& success,
                              UBS& token, UBS& csrf) {
  Require_Set_Up();
  success = false;
  token.clear();
  {
    Statement_Use select(Statement(SELECT_CREDENTIALS));
    if (select.Text(1, name).Step() != SQLITE_ROW) return;
    if (!password_hash::Hashes_Equal(select.Column(0), hash)) return;
  }
  UBS new_token = rng::Random_String(Session_Token_Length);
  UBS new_csrf = session_secrets::CSRF_Token(csrf_key_, new_token);
  // Declared before the Statement_Use so that it is destroyed after it; the binding points into
  // this string.
  const std::string digest = session_secrets::Token_Digest(new_token);
  const std::int64_t now = clock_();
  Statement_Use insert(Statement(INSERT_SESSION));
  // The csrftoken column stays empty because Check_Session derives that token again from the key
  // and the offered token. Both times start at now, so the idle and the age limit count from the
  // login.
  insert.Text(1, digest).Text(2, name).Text(3, "").Integer(4, now).Integer(5, now);
  if (insert.Step() != SQLITE_DONE) return;
  token = new_token;
  csrf = new_csrf;
  success = true;
}

void Database::Set_Password(std::string_view name, std::string_view old_hash,
                            std::string_view new_salt, std::string_view new_hash,
                            std::optional<std::string_view> kept_session, bool& success) {
  Require_Set_Up();
  success = false;
  {
    Statement_Use select(Statement(SELECT_CREDENTIALS));
    if (select.Text(1, name).Step() != SQLITE_ROW) return;
    if (!password_hash::Hashes_Equal(select.Column(0), old_hash)) return;
  }
  // A stolen session must not outlive the password it was opened with: the
  // new password and the end of the other sessions are stored together.
  if (sqlite3_exec(connection_, "begin immediate;", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  // "begin immediate" has already taken the write lock, so no other connection can write between
  // the update and the delete.
  bool done = false;
  {
    Statement_Use update(Statement(UPDATE_PASSWORD));
    update.Text(1, new_salt).Text(2, new_hash).Text(3, name);
    done = update.Step() == SQLITE_DONE;
  }
  if (done && kept_session) {
    const std::string digest = session_secrets::Token_Digest(*kept_session);
    Statement_Use remove(Statement(DELETE_OTHER_SESSIONS));
    // The session to keep may be stored under its digest or as the raw token, so a row is spared
    // when it equals either.
    remove.Text(1, name).Text(2, digest).Text(3, *kept_session);
    done = remove.Step() == SQLITE_DONE;
  }
  if (done && sqlite3_exec(connection_, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK) {
    success = true;
    return;
  }
  // Reached when a step or the commit failed. A failed commit can leave the transaction open, and
  // the next "begin" on this connection would then fail.
  sqlite3_exec(connection_, "rollback;", nullptr, nullptr, nullptr);
}

void Database::Logout(std::string_view token) {
  Require_Set_Up();
  const std::string digest = session_secrets::Token_Digest(token);
  {
    Statement_Use remove(Statement(DELETE_SESSION));
    remove.Text(1, digest).Step();
  }
  // As in Check_Session, a digest is not accepted in place of a token, so it cannot end the
  // session it names. Other tokens get a second delete for a row stored raw.
  if (session_secrets::Is_Digest(token)) return;
  Statement_Use remove(Statement(DELETE_SESSION));
  remove.Text(1, token).Step();
}

}  // namespace tw::authn_db
