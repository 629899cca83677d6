// Silo-lock steps of one process on one silo, passed on in memory.
//
// Every step of the silo lock (silo/lock/inner_lock.hpp) takes the outer lock,
// reads lock_state, decides, writes lock_state when the state changed and
// releases the outer lock. When several threads of one process take steps on
// the same silo at once, they take turns in a chain instead: a step that ends
// while another thread of the process waits for its turn hands the state on
// in memory, keeping the outer lock, and only the last step of the chain
// writes lock_state (once, with its fsync) and releases the outer lock. A
// step whose change was handed on unwritten returns only once a later step
// has written it, so that a step's change is on disk when the step returns,
// as if it had written it itself. Other processes see none of this: they
// cannot read lock_state while the chain holds the outer lock, and what the
// chain writes is what the steps one after another would have left.
//
// A chain is cut after 64 steps or 20 ms, and after a chain of several steps
// the process leaves the outer lock free for a quarter of the time the chain
// held it (at most 5 ms), so that steps on other silos and other processes' waiters,
// woken by the release, get the outer lock in time; the steps still waiting
// then begin a new chain. Turns are first come, first served.
//
// A context takes one turn at a time, and a thread that holds a turn asks for
// no other before it gives this one back.
#pragma once

#include <functional>

#include "core/context.hpp"
#include "silo/lock/inner_lock_states.hpp"
#include "silo/lock/lock_state_file.hpp"

namespace tw::lock_chain {

// Waits for Ctx's turn on its silo and gives Ctx the outer lock
// (Outer_Lock_Held). When the previous step handed the state on, State is
// set to it (not dirty) and the result is true. Otherwise Ctx takes the outer
// lock itself (outer_lock::ops::Lock) and the result is false: the caller
// reads lock_state and passes what it read to Loaded. When the outer lock is
// not obtained, Outer_Lock_Held stays false and the turn passes on.
bool Take(Context_Base_R& ctx, inner_lock_states::Inner_Lock_State& state);

// After Take returned false: lock_state as the caller read it, kept for the
// comparison before a write and closed once the outer lock is released.
void Loaded(Context_Base_R& ctx, lock_state_file::Loaded_File file);

// Ends Ctx's step with State and clears Ctx.Outer_Lock_Held. The state goes
// on to the next step of the process that waits for a turn; or, when none
// waits (or the chain is cut), it is written to lock_state when some step
// changed it and it differs from the file, and the outer lock is released.
// Before_Release is called while the state this step leaves is still current
// and no other process can have changed lock_state: a waiting request takes
// its snapshot of the changes there. A failed write raises Program_Error
// "Write_And_Unlock_State got exception <information> (ERR270)", with the
// outer lock still held when the write was this step's own; a step that
// handed on a change gets the same failure from the write it waited for.
void Give_Back(Context_Base_R& ctx, inner_lock_states::Inner_Lock_State& state,
               const std::function<void()>& before_release);

// Ends Ctx's turn after a failure in its step: the chain goes on with the
// state as the earlier steps left it (written now when this was the last
// step; a failure of that write reaches the steps that wait for it), and the
// outer lock is released when no step follows. False when Ctx holds no turn
// (the caller then releases its outer lock itself). Never raises.
bool Abandon(Context_Base_R& ctx) noexcept;

}  // namespace tw::lock_chain
