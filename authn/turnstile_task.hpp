// The authentication thread: one thread, named "tt", that alone owns an
// authentication database connection (authn/authn_db.hpp) and serves its
// operations as entries, one call at a time, so the connection needs no lock.
// Every entry may be called from any thread; the caller waits until the
// thread has finished the whole operation and set the out values.
//
// Phases of the thread:
// - waiting for set-up (from construction): Setup and Stop are served; calls
//   of the other entries wait. After a failed Setup, Setup may be tried again
//   and calls of the other entries fail at once with Program_Error
//   "Authentication database is not set up (ERR651)";
// - serving (after a successful Setup): every entry is served in arrival
//   order; a further Setup fails with Program_Error "Authentication database
//   is set up already (ERR650)";
// - ended (after Stop): every entry fails at once with Program_Error
//   "Turnstile task has ended (ERR652)"; Stop does nothing.
// A failure inside an entry reaches its caller with the same exception and the
// thread goes on serving. A failed Setup also writes the line "Oh crap,
// problem in setup for authn db! (ERR415) — " and the failure's information
// text on standard output before the failure passes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "authn/authn_db.hpp"
#include "core/string_types.hpp"

namespace tw::turnstile {

class Turnstile_Task {
 public:
  // Starts the thread, waiting for set-up. The database uses Clock.
  explicit Turnstile_Task(authn_db::Clock clock);
  // Stops the thread (unless ended) and waits for it to end.
  ~Turnstile_Task();
  Turnstile_Task(const Turnstile_Task&) = delete;
  Turnstile_Task& operator=(const Turnstile_Task&) = delete;

  // The entries, as the operations of authn_db::Database of the same names.
  void Setup(const std::string& directory);
  void List_Users(UBS_Vectors& list);
  void Add_User(std::string_view name, std::string_view salt, std::string_view hash);
  void Del_User(std::string_view name);
  void Check_Session(std::string_view token, UBS& user, UBS& csrf, bool& found);
  void Get_Salt(std::string_view name, bool& found, UBS& salt);
  void Create_Session(std::string_view name, std::string_view hash, bool& success, UBS& token,
                      UBS& csrf);
  void Set_Password(std::string_view name, std::string_view old_hash, std::string_view new_salt,
                    std::string_view new_hash, std::optional<std::string_view> kept_session,
                    bool& success);
  void Logout(std::string_view token);
  // Ends the serving loop and waits until it is served; nothing once ended.
  void Stop();
  // Whether the thread has left its serving loop.
  bool Has_Ended() const;

 private:
  enum class Entry_Kind { SETUP, STOP, OTHER };
  struct Call;

  void Call_Entry(Entry_Kind kind, std::function<void(authn_db::Database&)> work);
  Call* Take_Call(bool set_up, bool setup_failed);
  void Finish(Call& call, std::exception_ptr failure);
  void Serve(Call& call, bool& running, bool& set_up, bool& setup_failed);
  void Body();

  authn_db::Database database_;      // used by the thread only
  mutable std::mutex mutex_;         // guards calls_, ended_ and the calls' results
  std::condition_variable arrived_;  // a call was queued
  std::condition_variable served_;   // a call was served
  std::deque<Call*> calls_;          // waiting calls, each on its caller's stack
  bool ended_ = false;
  std::jthread thread_;  // last: starts once the members above exist
};

}  // namespace tw::turnstile
