// The steps of the silo lock for a holder with entries of its own in
// meta/lock_state: loading and writing the state under the outer lock, and
// the request loops of a reader and a writer. The silo lock operations
// (silo/lock/inner_lock.hpp) are built on these, and so is the readers'
// shared entry (silo/lock/reader_share.hpp), whose own context takes and
// gives back its entry here; nothing in this file knows of the sharing.
//
// The waiting, warnings and giving up are those described in
// silo/lock/inner_lock.hpp, with the limits of silo/lock/lock_limits.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "silo/lock/inner_lock_states.hpp"

namespace tw::inner_lock::ops {

// "<program or IDNK> __ <user> __ <host> __ <pid> __ <12 random symbols> __
// <pid namespace>" (lock_holder::Own_Namespace). Raises ERR002 when USER is
// not set.
UBS Make_Lock_ID(const Context_Base_R& ctx);

// Reads meta/lock_state of Silo_Root without the outer lock (a hint only:
// the lock decides under it) and tells whether it would let a reader in (no
// exclusive holder, no waiting writer) or, with Writer, a writer (no reader,
// no exclusive holder); entries more than Stale_Age seconds old or ahead of
// the clock do not count. Empty when the file cannot be read.
std::optional<bool> Peek_Would_Grant(const UBS& silo_root, bool writer, std::int64_t stale_age);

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

// The request loop of a reader that holds nothing: enters Ctx in Readers and
// sets R_Lock_Held, waiting while a writer holds the silo or waits for it.
// Giving up: the ERR241 message and Lock_Error. Failures pass on as they
// are; the caller reports them. With Exclusive_When_Free, an attempt that
// finds no entry at all (once stale ones are broken) enters Ctx in Exclusive
// instead and sets X_Lock_Held: the lock_state that a granted reader entry
// and its exchange for the exclusive one (Exchange_Reader_Entry) would
// leave, in one step.
void Request_Reader_Entry(Context_Base_R& ctx, bool exclusive_when_free = false);

// The request loop of a writer that holds nothing: enters Ctx in Exclusive
// and sets X_Lock_Held, registering in Waiting while readers or another
// writer hold the silo. Giving up removes the waiting entry, sends the ERR240
// message and raises Lock_Error. Failures pass on as they are; a waiting
// entry that a failure may have left in the file is kept by the process as
// an unreleased entry would be (Unlock_Own_Entries).
void Request_Exclusive_Entry(Context_Base_R& ctx);

// For a context that holds a reader entry of its own and asks for the
// exclusive lock: when the silo would let it in at once (no other reader,
// no exclusive holder, no stale entry to break), one step gives back the
// reader entry and enters Ctx in Exclusive, leaving lock_state as
// Unlock_Own_Entries and a granted first attempt of Request_Exclusive_Entry
// would, and sets X_Lock_Held for R_Lock_Held. Otherwise, and after any
// failure, false: nothing is sent, lock_state and the flags are as they
// were, and the caller takes the two steps.
bool Exchange_Reader_Entry(Context_Base_R& ctx);

// Request_Reader_Entry for the shared entry's own context, reported as
// Lock_Silo_R reports a failure (the ERR301 line on standard error, the
// outer lock released).
void Lock_Silo_R_For_Share(Context_Base_R& ctx);

// Takes Ctx's entries out of every list of the shared state and clears both
// flags, then releases a forgotten outer lock: Unlock_Silo for a context
// that is no member of a shared entry. Never raises: failures are written to
// standard error as "Exception in Unlock_Silo, <information>". When the
// write of the release fails, the flags stay cleared and the process keeps
// the entries (silo/lock/unreleased_entries.hpp): its later lock steps on
// the silo take them out, and a process never waits for them.
void Unlock_Own_Entries(Context_Base_R& ctx) noexcept;

// Takes the entries the process keeps out of lock_state, one step per silo;
// called at the end of the process (registered with atexit when the first
// entry is kept) and when the readers' shares are given back. Failures are
// written to standard error as Unlock_Own_Entries writes them.
void Give_Back_Kept_Entries() noexcept;

}  // namespace tw::inner_lock::ops
