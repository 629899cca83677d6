/*
 * Stands between the programs and the authentication thread: an operation looks up the task object
 * under mutex_, releases the lock, then blocks in one of the task's entries until the thread has
 * answered. Passwords are hashed here, on the calling thread, so slow derivations do not hold up
 * the other callers' entries, and the thread is handed salts and hashes instead. A login or a
 * password change therefore needs at least two entries, Get_Salt and then the one that takes the
 * hash, and other callers' entries may be served in between. The free functions at the end forward
 * to one process-wide object.
 */
#include "authn/turnstile.hpp"

#include <filesystem>

#include "authn/password_hash.hpp"
#include "authn/turnstile_task.hpp"
#include "core/errors.hpp"
#include "core/hashes.hpp"

namespace tw::turnstile {

namespace {

// The fixed salt and hash of logins that have no hash of the current form.
const std::string& Vain_Salt() {
  // Made on first use; C++ lets one thread initialise a local static while others wait, so racing
  // logins get the same salt.
  static const std::string salt = password_hash::New_Salt();
  return salt;
}

const std::string& Vain_Hash() {
  // No password is derived for this value: a digest of the salt will do, since the result of the
  // comparison is dropped.
  static const std::string hash = hashes::SHA256_Hex(Vain_Salt());
  return hash;
}

}  // namespace

Turnstile::Turnstile(authn_db::Clock clock, Password_Hasher hasher)
    : clock_(std::move(clock)), hasher_(std::move(hasher)) {}

// Defined here because destroying the unique_ptr needs the complete Turnstile_Task, which the
// header only declares.
Turnstile::~Turnstile() = default;

void Turnstile::Start_Turnstile() {
  std::lock_guard lock(mutex_);
  // A stopped task stays in task_, so a start after a stop makes no new thread and later entries
  // raise ERR652.
  if (!task_) task_ = std::make_unique<Turnstile_Task>(clock_);
}

// The reference may be used after the lock is released because task_, once set, is not replaced or
// reset before this object is destroyed.
Turnstile_Task& Turnstile::Task(const char* not_started_message) {
  std::lock_guard lock(mutex_);
  if (!task_) throw Program_Error(not_started_message);
  return *task_;
}

void Turnstile::Setup(const std::string& directory) {
  Task("Turnstile task not started (ERR395)").Setup(directory);
}

void Turnstile::Setup_In_Current_Directory() {
  Turnstile_Task& task = Task("Turnstile task not started (ERR394)");
  task.Setup(std::filesystem::current_path().string());
}

void Turnstile::List_Users(UBS_Vectors& list) {
  Task("Turnstile task not started (ERR403)").List_Users(list);
}

void Turnstile::Add_User(const UBS& name, const UBS& password) {
  Turnstile_Task& task = Task("Turnstile task not started (ERR404)");
  const std::string salt = password_hash::New_Salt();
  const std::string hash = hasher_(salt, password);
  task.Add_User(name, salt, hash);
}

void Turnstile::Del_User(const UBS& name) {
  Task("Turnstile task not started (ERR405)").Del_User(name);
}

bool Turnstile::Check_Session(Client_Context_R& context, std::string_view token) {
  Turnstile_Task& task = Task("Turnstile task not started (ERR408)");
  UBS user;
  UBS csrf;
  bool found = false;
  task.Check_Session(token, user, csrf, found);
  if (found) {
    // To_OLS may raise, so this step comes first: the context's tokens are then still untouched.
    context.Set_User_ID(To_OLS(user));
    context.Set_CSRF_Token(csrf);
    context.Request.Session_Token = UBS(token);
  }
  return found;
}

bool Turnstile::Try_Credentials(const UBS& name, const UBS& password, UBS& token, UBS& csrf) {
  // Emptied before Task can raise, so a caller never finds an old token here after a failure.
  token.clear();
  Turnstile_Task& task = Task("Turnstile task not started (ERR411)");
  bool found = false;
  UBS salt;
  task.Get_Salt(name, found, salt);
  if (!found) {
    Derive_In_Vain(password);
    return false;
  }
  const std::string hash = hasher_(salt, password);
  bool success = false;
  task.Create_Session(name, hash, success, token, csrf);
  // Derivations per login: unknown name, one in vain; current form, the one above; older form, the
  // older one above plus one of the current form, in vain after a wrong password or for the new
  // hash after a right one.
  if (password_hash::Is_Current_Form(salt)) return success;
  if (!success) {
    Derive_In_Vain(password);
    return false;
  }
  const std::string new_salt = password_hash::New_Salt();
  const std::string new_hash = hasher_(new_salt, password);
  // Only receives the outcome: the session already exists, so the login counts as successful even
  // when the hash was not replaced.
  bool rehashed = false;
  // The same password in its current form: every session stays.
  task.Set_Password(name, hash, new_salt, new_hash, std::nullopt, rehashed);
  return true;
}

void Turnstile::Derive_In_Vain(std::string_view password) {
  (void)password_hash::Hashes_Equal(hasher_(Vain_Salt(), password), Vain_Hash());
}

bool Turnstile::Change_Password(const UBS& name, const UBS& old_password, const UBS& new_password,
                                std::string_view kept_session) {
  Turnstile_Task& task = Task("Turnstile task not started (ERR419)");
  bool found = false;
  UBS salt;
  task.Get_Salt(name, found, salt);
  if (!found) return false;
  const std::string old_hash = hasher_(salt, old_password);
  const std::string new_salt = password_hash::New_Salt();
  const std::string new_hash = hasher_(new_salt, new_password);
  bool success = false;
  // The old hash travels with the new one in a single entry, so no other caller's entry can run
  // between its check and the replacement.
  task.Set_Password(name, old_hash, new_salt, new_hash, kept_session, success);
  return success;
}

bool Turnstile::User_Exists(const UBS& name) {
  Turnstile_Task& task = Task("Turnstile task not started (ERR998)");
  bool found = false;
  UBS salt;
  task.Get_Salt(name, found, salt);
  return found;
}

void Turnstile::Logout(std::string_view token) {
  Task("Turnstile task not started (ERR427)").Logout(token);
}

void Turnstile::Stop_Turnstile() {
  Turnstile_Task* task = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is read under the lock. Stop waits for the thread, and holding mutex_
    // meanwhile would block every other wrapper in Task.
    task = task_.get();
  }
  if (task != nullptr) task->Stop();
}

Turnstile& Process_Turnstile() {
  // Built on first use and destroyed at process exit, which also stops and joins a thread that is
  // still running.
  static Turnstile turnstile;
  return turnstile;
}

void Start_Turnstile() { Process_Turnstile().Start_Turnstile(); }
void Setup(const std::string& directory) { Process_Turnstile().Setup(directory); }
void Setup_In_Current_Directory() { Process_Turnstile().Setup_In_Current_Directory(); }
void List_Users(UBS_Vectors& list) { Process_Turnstile().List_Users(list); }
void Add_User(const UBS& name, const UBS& password) {
  Process_Turnstile().Add_User(name, password);
}
void Del_User(const UBS& name) { Process_Turnstile().Del_User(name); }
bool Check_Session(Client_Context_R& context, std::string_view token) {
  return Process_Turnstile().Check_Session(context, token);
}
bool Try_Credentials(const UBS& name, const UBS& password, UBS& token, UBS& csrf) {
  return Process_Turnstile().Try_Credentials(name, password, token, csrf);
}
bool Change_Password(const UBS& name, const UBS& old_password, const UBS& new_password,
                     std::string_view kept_session) {
  return Process_Turnstile().Change_Password(name, old_password, new_password, kept_session);
}
bool User_Exists(const UBS& name) { return Process_Turnstile().User_Exists(name); }
void Logout(std::string_view token) { Process_Turnstile().Logout(token); }
void Stop_Turnstile() { Process_Turnstile().Stop_Turnstile(); }

}  // namespace tw::turnstile
