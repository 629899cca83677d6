// Entries of this process that a release step could not take out of
// meta/lock_state: its write failed (a full disk, say) after the context had
// given its lock up. The process keeps them in memory until they are gone
// from the file. Every later lock step of the process on that silo leaves
// them out of the state it loaded, so that the step's own write takes them
// out of the file and no request of the process waits for an entry it no
// longer holds; a look at lock_state without the outer lock leaves them out
// as well. What is still kept when the process ends is given back then
// (silo/lock/inner_lock_steps.hpp).
//
// Safe to use from any thread. A lock step runs on one thread from its load
// to its write, and each thread takes one step at a time.
#pragma once

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "silo/lock/inner_lock_states.hpp"

namespace tw::unreleased_entries {

// Keeps Ctx's Lock_ID as an entry of Ctx's silo that is still to be taken
// out. Never raises (without memory the entry is left to the age rule).
void Keep(const Context_Base_R& ctx) noexcept;

// For the lock step of this thread on Ctx's silo, after loading State:
// takes the kept entries of that silo out of State (Dirty when one was in
// it) and notes them for Written.
void Leave_Out(const Context_Base_R& ctx, inner_lock_states::Inner_Lock_State& state);

// The same for a look at the file outside a step: nothing is noted.
void Leave_Out_Of_Look(const UBS& silo_root, inner_lock_states::Inner_Lock_State& state);

// The lock step of this thread on Ctx's silo has returned normally: what it
// left out is no longer in the file, and is forgotten.
void Written(const Context_Base_R& ctx) noexcept;

// What is still kept: one record per silo.
struct Silo_Entries {
  UBS Silo_Root;
  UBS Program_Name;
  std::vector<UBS> Lock_IDs;
};
std::vector<Silo_Entries> Kept();

// A release of a silo lock of this process on the silo at Silo_Root failed
// (its entries may be left in the file, kept or not). Never raises.
void Note_Failed_Release(const UBS& silo_root) noexcept;
// Whether one did since the process started.
bool Release_Failed(const UBS& silo_root);

}  // namespace tw::unreleased_entries
