// The silo lock that every ticket operation runs under: any number of
// readers together, or one writer alone. A writer that has to wait registers
// in the shared state's Waiting list, and from then on new readers wait
// behind it; readers already in keep their lock. Every step takes the outer
// lock, loads meta/lock_state, breaks stale entries (WRN255), decides, writes
// the state back when it changed and releases the outer lock (steps of
// several threads of one process on one silo pass the state on in memory,
// silo/lock/lock_chain.hpp). A refused request retries after 0.2 to 0.6 s, or
// sooner when a change of lock_state lets it in (silo/lock/lock_wakeup.hpp), warns
// after 20 s (reader, WRN264) or 15 s (writer, WRN265) and gives up after
// 80 s (ERR241, ERR240).
//
// Readers and the exclusive holder are entered with the time their lock was
// granted; a waiting writer with the time its request began. An entry more
// than 60 s old is treated as abandoned by any later step.
//
// Each context is a separate holder with its own Lock_ID, also several
// contexts of one process. A context is used by one thread at a time. When
// it first grants a context a lock, the module gives the context a lock
// handle (core/silo_lock_handle.hpp) that releases through Unlock_Silo: the
// dispatcher releases through it, and a destroyed context gives back what it
// holds. Code outside this module never calls Unlock_Silo: it releases
// through the handle, or holds a lock for a scope with Scoped_Silo_Lock
// (silo/lock/inner_lock_scope.hpp).
//
// The steps on lock_state and the request loops of a holder with entries of
// its own are in silo/lock/inner_lock_steps.hpp (included here); the readers'
// shared entry (silo/lock/reader_share.hpp) is built on those, and the
// operations below on both.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "silo/lock/inner_lock_steps.hpp"

namespace tw::inner_lock::ops {

// Gives Ctx the reader lock (R_Lock_Held), waiting while a writer holds the
// silo or waits for it. Holding the exclusive or the reader lock already:
// WRN182 / WRN183 and return. Giving up: "Giving up on reader lock on silo
// “<root>”. ... (ERR241)" (ERROR) and Lock_Error with that text. Every
// failure also writes "Exception in Lock_Silo_R, <information> (ERR301)" to
// standard error and releases a forgotten outer lock. Reason names the
// caller; it changes nothing.
//
// When the process shares its readers' entry (silo/lock/reader_share.hpp), Ctx
// may instead join the shared entry: R_Lock_Held is set all the same, and
// Unlock_Silo takes Ctx out of it.
void Lock_Silo_R(Context_Base_R& ctx, std::string_view reason);

// Gives Ctx the exclusive lock (X_Lock_Held), waiting while readers or
// another writer hold the silo. Needs the configuration loaded (else ERR299)
// and not read-only (else ERR292); holding the exclusive lock already: WRN184
// and return; holding the reader lock: ERR185. Giving up removes the waiting
// entry, sends "Giving up on exclusive lock on silo “<root>”. ... (ERR240)"
// (ERROR) and raises Lock_Error with that text. Every failure also writes
// "Exception in Lock_Silo_X, <information> (ERR300)" to standard error.
void Lock_Silo_X(Context_Base_R& ctx, std::string_view reason);

// Lock_Silo_R for a change that reads its configuration (and runs its
// checks) before it takes the exclusive lock with
// Trade_Reader_For_Exclusive: when the silo is free (no entry once stale
// ones are broken) and the process shares no readers' entry, Ctx gets the
// exclusive lock at once instead (X_Lock_Held), which the trade then
// keeps: one lock step instead of two, and lock_state as the two leave it.
// Otherwise, and in every message and failure, Lock_Silo_R.
void Lock_Silo_R_Or_X(Context_Base_R& ctx, std::string_view reason);

// For a context that holds the reader lock and now needs the exclusive one:
// Unlock_Silo, then Lock_Silo_X, with their messages and the lock_state
// they leave. When Ctx's reader entry is its own and the silo lets a writer
// in at once, that is one lock step instead of two: the reader entry gives
// way to the exclusive one, so no other writer can come in between. A
// context that holds the exclusive lock already (Lock_Silo_R_Or_X), with its
// configuration loaded and not read-only, keeps it.
void Trade_Reader_For_Exclusive(Context_Base_R& ctx, std::string_view reason);

// Takes Ctx out of every list of the shared state (or out of the shared
// readers' entry) and clears both flags, then releases a forgotten outer
// lock. Never raises: failures are written to standard error as "Exception
// in Unlock_Silo, <information>".
void Unlock_Silo(Context_Base_R& ctx) noexcept;

bool Have_Lock(const Context_Base_R& ctx);
bool Have_X_Lock(const Context_Base_R& ctx);

}  // namespace tw::inner_lock::ops
