// The outer level of the silo lock: the lock file meta/lock_state.lock,
// which serialises every read-decide-write cycle on meta/lock_state across
// all processes and threads. Whoever creates the file holds the lock and
// deleting it releases it. It is held only for the few file operations of one
// silo-lock step, never while an operation works on tickets. Threads of one
// process take turns through the process's Outer_Lock_Guard. The file holds
// one line, the Lock_ID of the context that took it; a lock file left by a
// crashed process is broken once it is more than 4 s old (WRN256), or at
// once when its line names this host and a process that is gone
// (silo/lock/lock_holder.hpp). A request that finds the file taken backs off
// until the file is removed or its pause ends (silo/lock/lock_wakeup.hpp).
//
// A context is used by one thread at a time; Outer_Lock_Held is read and
// written only by that thread.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::outer_lock::ops {

// Takes the outer lock of Ctx's silo and sets Ctx.Outer_Lock_Held: creates
// the file holding Ctx.Lock_ID and a line feed (an empty file when Ctx has no
// Lock_ID yet). While the file exists it backs off (0.1 to 0.4 s, cut short
// by the file's removal; a retry that finds it taken again goes on with the
// same back-off, and only back-offs that ran out are counted) and tries
// again; a file more than 4 s old, or one whose holder is gone (above; a file
// without one whole line of a Lock_ID, or of another host, waits for its
// age), is deleted with the warning "<program> breaking stale outer lock on
// silo “<root>”, age <age> seconds, removing file “<path>”. (WRN256)". After
// 51 back-offs it sends "<program> cannot get lock on “<path>”.  Perhaps ..."
// (ERROR) and gives up. Never raises, except when the path cannot be formed:
// every other failure (no silo: ERR259; already held: ERR257; giving up) is
// written to standard error as "Exception in Outer_Lock.Ops.Lock, <program>,
// <information>" and the call returns; the caller checks Have_Outer_Lock.
void Lock(Context_Base_R& ctx);

// Releases the outer lock and clears Ctx.Outer_Lock_Held. A failed deletion
// only warns: "<program> ignoring exception “<information>” when releasing
// outer lock. (WRN266)" (console). Never raises, except when the path cannot
// be formed; no silo (ERR260) or not held (ERR258) is written to standard
// error as "Exception in Outer_Lock.Ops.Unlock, <program>, <information>" and
// changes nothing.
void Unlock(Context_Base_R& ctx);

// Ctx.Outer_Lock_Held.
bool Have_Outer_Lock(const Context_Base_R& ctx);

// The lock file's path: meta/lock_state.lock under Ctx's silo root. When the
// path cannot be formed it writes "Exception in
// Outer_Lock.Ops.Give_Lock_State_Lock, <program>, <information>" to standard
// error and raises the failure again.
UBS Give_Lock_State_Lock(const Context_Base_R& ctx);

}  // namespace tw::outer_lock::ops
