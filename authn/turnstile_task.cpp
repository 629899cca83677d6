/*
 * Turns calls from many threads into work for one. An entry wraps its database operation in a
 * lambda, and Call_Entry queues a pointer to a Call on the caller's stack and sleeps; Body takes
 * the next call allowed in the present phase, Serve runs it without holding mutex_, and Finish
 * stores the outcome and wakes the caller. The lambdas capture arguments and out values by
 * reference, which holds only because the caller cannot return before its call is done.
 */
#include "authn/turnstile_task.hpp"

#include <pthread.h>

#include <exception>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"

namespace tw::turnstile {

// One call of an entry. It lives on the caller's stack until it is served;
// Done and Failure are written by the thread under mutex_, and after that the
// thread does not touch the call again.
struct Turnstile_Task::Call {
  Entry_Kind kind;
  std::function<void(authn_db::Database&)> work;
  bool done = false;
  // Null after success; otherwise Call_Entry rethrows it on the caller's thread.
  std::exception_ptr failure;
};

Turnstile_Task::Turnstile_Task(authn_db::Clock clock)
    : database_(std::move(clock)), thread_([this] { Body(); }) {}

Turnstile_Task::~Turnstile_Task() {
  // Must precede the join: Body leaves its loop only for a STOP call, so joining first would wait
  // forever.
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Turnstile_Task::Call_Entry(Entry_Kind kind, std::function<void(authn_db::Database&)> work) {
  Call call{kind, std::move(work), false, nullptr};
  std::unique_lock lock(mutex_);
  // Tested under the same lock that covers the push below, so a call either sees the end here or
  // is in calls_ before Body empties it for the last time.
  if (ended_) {
    if (kind == Entry_Kind::STOP) return;
    throw Program_Error("Turnstile task has ended (ERR652)");
  }
  calls_.push_back(&call);
  // Only the authentication thread waits on arrived_, so waking one is enough. A call that must
  // wait for set-up leaves its predicate false, and it sleeps on.
  arrived_.notify_one();
  served_.wait(lock, [&] { return call.done; });
  if (call.failure) std::rethrow_exception(call.failure);
}

// The caller must hold mutex_. Gives the oldest call that may run now, or null, which keeps Body
// waiting. With OTHER, OTHER, SETUP queued before set-up, the third is taken and the first two
// keep their order; after a failed set-up the OTHER calls are taken too, so that Serve can refuse
// them.
Turnstile_Task::Call* Turnstile_Task::Take_Call(bool set_up, bool setup_failed) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (set_up || setup_failed || (*it)->kind != Entry_Kind::OTHER) {
      Call* call = *it;
      calls_.erase(it);
      return call;
    }
  }
  return nullptr;
}

void Turnstile_Task::Finish(Call& call, std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    call.failure = std::move(failure);
    // Once the lock is released the caller may see this, return and destroy the call, so the
    // notification below uses only the task's own member. All callers share served_, hence
    // notify_all; each tests its own flag.
    call.done = true;
  }
  served_.notify_all();
}

void Turnstile_Task::Serve(Call& call, bool& running, bool& set_up, bool& setup_failed) {
  std::exception_ptr failure;
  try {
    switch (call.kind) {
      case Entry_Kind::STOP: {
        // Ended before the caller of Stop is released, so no call is queued after.
        std::lock_guard lock(mutex_);
        // The guard ends with this case's block, before Finish locks the same mutex, which is not
        // recursive.
        ended_ = true;
        running = false;
        break;
      }
      case Entry_Kind::SETUP:
        // Thrown outside the inner try, so a repeated Setup prints nothing and leaves the serving
        // phase as it is.
        if (set_up) throw Program_Error("Authentication database is set up already (ERR650)");
        try {
          call.work(database_);
        } catch (...) {
          // Not cleared by a later success; from then on set_up alone lets the other entries
          // through.
          setup_failed = true;
          std::string text = misc::Exception_Text(std::current_exception());
          if (text.empty() || text.back() != '\n') text += '\n';
          rewrite::Put("Oh crap, problem in setup for authn db! (ERR415) — " + text);
          rewrite::Flush();
          // Goes to the outer handler, past the line that sets set_up, so Setup can be tried
          // again.
          throw;
        }
        set_up = true;
        break;
      case Entry_Kind::OTHER:
        if (!set_up) throw Program_Error("Authentication database is not set up (ERR651)");
        call.work(database_);
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Outside the handler, so that the call holds the only reference to the failure.
  Finish(call, std::move(failure));
}

void Turnstile_Task::Body() {
  pthread_setname_np(pthread_self(), "tt");
  // These three flags belong to this thread alone and need no lock; ended_ is the shared sign of
  // the end.
  bool running = true;
  bool set_up = false;
  bool setup_failed = false;
  while (running) {
    Call* call = nullptr;
    {
      std::unique_lock lock(mutex_);
      // The predicate runs with the lock held and removes the call it finds, so testing and taking
      // are one step.
      arrived_.wait(lock, [&] { return (call = Take_Call(set_up, setup_failed)) != nullptr; });
    }
    Serve(*call, running, set_up, setup_failed);
  }
  std::deque<Call*> left;
  {
    std::lock_guard lock(mutex_);
    // Moved out first because Finish locks mutex_ for each call. These callers queued before
    // ended_ was set; a second Stop among them returns normally, the others get ERR652.
    left.swap(calls_);
  }
  for (Call* call : left) {
    Finish(*call,
           call->kind == Entry_Kind::STOP
               ? nullptr
               : std::make_exception_ptr(Program_Error("Turnstile task has ended (ERR652)")));
  }
}

bool Turnstile_Task::Has_Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void Turnstile_Task::Setup(const std::string& directory) {
  Call_Entry(Entry_Kind::SETUP, [&](authn_db::Database& db) { db.Setup(directory); });
}

void Turnstile_Task::List_Users(UBS_Vectors& list) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) { db.List_Users(list); });
}

void Turnstile_Task::Add_User(std::string_view name, std::string_view salt, std::string_view hash) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) { db.Add_User(name, salt, hash); });
}

void Turnstile_Task::Del_User(std::string_view name) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) { db.Del_User(name); });
}

void Turnstile_Task::Check_Session(std::string_view token, UBS& user, UBS& csrf, bool& found) {
  // The database takes found before the two strings, the entry takes it last.
  Call_Entry(Entry_Kind::OTHER,
             [&](authn_db::Database& db) { db.Check_Session(token, found, user, csrf); });
}

void Turnstile_Task::Get_Salt(std::string_view name, bool& found, UBS& salt) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) { db.Get_Salt(name, found, salt); });
}

void Turnstile_Task::Create_Session(std::string_view name, std::string_view hash, bool& success,
                                    UBS& token, UBS& csrf) {
  Call_Entry(Entry_Kind::OTHER,
             [&](authn_db::Database& db) { db.Create_Session(name, hash, success, token, csrf); });
}

void Turnstile_Task::Set_Password(std::string_view name, std::string_view old_hash,
                                  std::string_view new_salt, std::string_view new_hash,
                                  std::optional<std::string_view> kept_session, bool& success) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) {
    db.Set_Password(name, old_hash, new_salt, new_hash, kept_session, success);
  });
}

void Turnstile_Task::Logout(std::string_view token) {
  Call_Entry(Entry_Kind::OTHER, [&](authn_db::Database& db) { db.Logout(token); });
}

void Turnstile_Task::Stop() {
  // The empty work is never run, since Serve handles STOP itself. After set-up, calls queued
  // earlier are served first; before it, Stop overtakes the waiting ones, which then fail with
  // ERR652.
  Call_Entry(Entry_Kind::STOP, [](authn_db::Database&) {});
}

}  // namespace tw::turnstile
