// The end of a run that changed tickets: a change is stored while its
// exclusive lock is held and the lock is given back after. When giving a
// lock back fails (its write of meta/lock_state on a full disk, say), the
// change stands all the same, and the run must say so, so that nobody who
// sees the failure on standard error makes the change a second time.
//
// Called once the run's locks are given back and its cache's threads ended.
#pragma once

#include "core/message_handler.hpp"
#include "core/string_types.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::unreleased_lock {

// When a release of a silo lock of this process on the silo at Silo_Root
// failed (unreleased_entries::Release_Failed), Cache noted changes of
// tickets (Noted_Changes) and no error was sent to Handler: sends Handler
// the warning (mode FULL) "Ticket “N” is saved, but a lock of the silo could
// not be released (above); other programs break it once it is stale
// (WRN618)" (for many tickets: "Tickets “A”, “B” ... are saved, ..."; ten are
// named, then "and others"). Otherwise nothing. Never throws.
void Report_Saved_Changes(const UBS& silo_root, const search_cache::Cache_T& cache,
                          const Message_Handler& handler) noexcept;

}  // namespace tw::unreleased_lock
