// The silo lock that every ticket operation runs under: any number of
// readers together, or one writer alone. A writer that has to wait registers
// in the shared state's Waiting list, and from then on new readers wait
// behind it; readers already in keep their lock. Every step takes the outer
// lock, loads meta/lock_state, breaks stale entries (WRN255), decides, writes
// the state back when it changed and releases the outer lock (steps of
// several threads of one process on one silo pass the state on in memory,
// silo/lock_chain.hpp). A refused request retries after 0.2 to 0.6 s, or
// sooner when a change of lock_state lets it in (silo/lock_wakeup.hpp), warns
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
// (silo/inner_lock_scope.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "silo/inner_lock_states.hpp"

namespace tw::inner_lock::ops {

// "<program or IDNK> __ <user> __ <host> __ <pid> __ <12 random symbols>".
// Raises ERR002 when USER is not set.
UBS Make_Lock_ID(const Context_Base_R& ctx);

// Gives Ctx the reader lock (R_Lock_Held), waiting while a writer holds the
// silo or waits for it. Holding the exclusive or the reader lock already:
// WRN182 / WRN183 and return. Giving up: "Giving up on reader lock on silo
// “<root>”. ... (ERR241)" (ERROR) and Lock_Error with that text. Every
// failure also writes "Exception in Lock_Silo_R, <information> (ERR301)" to
// standard error and releases a forgotten outer lock. Reason names the
// caller; it changes nothing.
//
// When the process shares its readers' entry (silo/reader_share.hpp), Ctx
// may instead join the shared entry: R_Lock_Held is set all the same, and
// Unlock_Silo takes Ctx out of it.
void Lock_Silo_R(Context_Base_R& ctx, std::string_view reason);

// Lock_Silo_R for the shared entry's own context: always an entry of its
// own.
void Lock_Silo_R_For_Share(Context_Base_R& ctx);

// Gives Ctx the exclusive lock (X_Lock_Held), waiting while readers or
// another writer hold the silo. Needs the configuration loaded (else ERR299)
// and not read-only (else ERR292); holding the exclusive lock already: WRN184
// and return; holding the reader lock: ERR185. Giving up removes the waiting
// entry, sends "Giving up on exclusive lock on silo “<root>”. ... (ERR240)"
// (ERROR) and raises Lock_Error with that text. Every failure also writes
// "Exception in Lock_Silo_X, <information> (ERR300)" to standard error.
void Lock_Silo_X(Context_Base_R& ctx, std::string_view reason);

// Takes Ctx out of every list of the shared state and clears both flags, then
// releases a forgotten outer lock. Never raises: failures are written to
// standard error as "Exception in Unlock_Silo, <information>".
void Unlock_Silo(Context_Base_R& ctx) noexcept;

// Reads meta/lock_state of Silo_Root without the outer lock (a hint only:
// the lock decides under it) and tells whether it would let a reader in (no
// exclusive holder, no waiting writer) or, with Writer, a writer (no reader,
// no exclusive holder); entries more than Stale_Age seconds old or ahead of
// the clock do not count. Empty when the file cannot be read.
std::optional<bool> Peek_Would_Grant(const UBS& silo_root, bool writer, std::int64_t stale_age);

bool Have_Lock(const Context_Base_R& ctx);
bool Have_X_Lock(const Context_Base_R& ctx);

// Makes Ctx's Lock_ID when it has none, takes the outer lock (else
// Program_Error ERR261) and loads meta/lock_state, when it exists, into
// State. A damaged or unreadable file raises Program_Error
// "Lock_And_Load_State got exception <information> in “<path>” (ERR269)"
// with the outer lock still held.
void Lock_And_Load_State(Context_Base_R& ctx, inner_lock_states::Inner_Lock_State& state);

// Writes State to meta/lock_state (atomically) when it is dirty, then
// releases the outer lock. Without the outer lock: Program_Error ERR262; a
// failed write: Program_Error "Write_And_Unlock_State got exception
// <information> (ERR270)" with the outer lock still held.
void Write_And_Unlock_State(Context_Base_R& ctx, inner_lock_states::Inner_Lock_State& state);

// When Ctx still holds the outer lock: releases it and warns "<program> still
// holding lock on exit from <where>! (WRN263)".
void Check_Outer_Lock_Released(Context_Base_R& ctx, std::string_view where);

}  // namespace tw::inner_lock::ops
