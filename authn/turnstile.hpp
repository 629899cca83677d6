// Turnstile: the wrappers through which the programs use the authentication
// thread (authn/turnstile_task.hpp). They hash passwords on the calling
// thread (authn/password_hash.hpp), hand the call to the thread and wait for
// it. Calling order: Start_Turnstile, then Setup or
// Setup_In_Current_Directory, then any of the others, then Stop_Turnstile.
//
// Every wrapper except Start_Turnstile and Stop_Turnstile first checks that
// the thread was started and otherwise raises Program_Error "Turnstile task
// not started (ERRnnn)" with its own code, before doing anything else.
// Failures of the thread's entries pass through unchanged (see
// turnstile_task.hpp). Passwords and tokens never appear in any output.
//
// A login costs one key derivation of the current form whatever the name:
// for a name that is no user, and after a wrong password checked against a
// hash of the older form, the password is also derived under a fixed salt of
// the current form (made once per process) and compared with a fixed hash,
// so the time of a refusal does not tell which names exist.
//
// A Turnstile object may be used from any thread; the process-wide one is
// Process_Turnstile, which the free functions below use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "authn/authn_db.hpp"
#include "authn/password_hash.hpp"
#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::turnstile {

class Turnstile_Task;

// The hash of a password under a salt, as password_hash::Hash_Password.
using Password_Hasher =
    std::function<std::string(std::string_view salt, std::string_view password)>;

class Turnstile {
 public:
  // A turnstile whose thread is not started; its database will use Clock,
  // and every password is hashed through Hasher.
  explicit Turnstile(authn_db::Clock clock = authn_db::System_Clock,
                     Password_Hasher hasher = password_hash::Hash_Password);
  // Stops the thread if it runs.
  ~Turnstile();
  Turnstile(const Turnstile&) = delete;
  Turnstile& operator=(const Turnstile&) = delete;

  // Creates and starts the thread; later calls do nothing.
  void Start_Turnstile();
  // Sets the database up in Directory (ERR395 when not started).
  void Setup(const std::string& directory);
  // Sets it up in the process's current working directory (ERR394).
  void Setup_In_Current_Directory();
  // Appends every user name to List (ERR403).
  void List_Users(UBS_Vectors& list);
  // Adds the user with a new salt and the hash of Password; the outcome is
  // the result-code line on standard error (ERR404).
  void Add_User(const UBS& name, const UBS& password);
  // Deletes the user and the user's sessions; result-code line (ERR405).
  void Del_User(const UBS& name);
  // When Token names a live session: sets the context's user ID to To_OLS of
  // the session's user name (which may raise ERR097) and its anti-forgery
  // token, and returns true. Otherwise returns false and leaves the context
  // unchanged (ERR408).
  bool Check_Session(Client_Context_R& context, std::string_view token);
  // Empties Token, then (ERR411) logs Name in with Password: on success
  // returns true with a new session token (32 symbols) and anti-forgery
  // token (64 hexadecimal characters). A stored hash of an older form is
  // replaced by one of the current form after the login. On failure returns
  // false; CSRF is left as it was. Every call derives one hash of the current
  // form (see above).
  bool Try_Credentials(const UBS& name, const UBS& password, UBS& token, UBS& csrf);
  // Sets a new password when Old_Password is right, and ends every other
  // session of the user: only Kept_Session (the session that asked, a token
  // as its cookie holds it) stays valid. Returns whether it was changed
  // (ERR419).
  bool Change_Password(const UBS& name, const UBS& old_password, const UBS& new_password,
                       std::string_view kept_session);
  // Whether Name is a user (ERR998).
  bool User_Exists(const UBS& name);
  // Ends the session Token; an unknown token changes nothing (ERR427).
  void Logout(std::string_view token);
  // Stops the thread and waits for it; nothing when it was never started or
  // has ended.
  void Stop_Turnstile();

 private:
  Turnstile_Task& Task(const char* not_started_message);

  // Derives Password under the fixed salt and compares it with the fixed
  // hash; the result is dropped.
  void Derive_In_Vain(std::string_view password);

  authn_db::Clock clock_;
  Password_Hasher hasher_;
  std::mutex mutex_;  // guards task_ (the pointer, not the task)
  std::unique_ptr<Turnstile_Task> task_;
};

// The process-wide turnstile (system clock).
Turnstile& Process_Turnstile();

// The wrappers of the process-wide turnstile.
void Start_Turnstile();
void Setup(const std::string& directory);
void Setup_In_Current_Directory();
void List_Users(UBS_Vectors& list);
void Add_User(const UBS& name, const UBS& password);
void Del_User(const UBS& name);
bool Check_Session(Client_Context_R& context, std::string_view token);
bool Try_Credentials(const UBS& name, const UBS& password, UBS& token, UBS& csrf);
bool Change_Password(const UBS& name, const UBS& old_password, const UBS& new_password,
                     std::string_view kept_session);
bool User_Exists(const UBS& name);
void Logout(std::string_view token);
void Stop_Turnstile();

}  // namespace tw::turnstile
