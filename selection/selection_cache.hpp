// The search cache that a context works with: the one its handle names
// (Context_Base_R::Search_Cache, core/search_cache_handle.hpp). The
// selection, the relation look-up, the ACL checks and the dispatcher's guards
// reach the cache only this way, through the context in hand.
//
// A context without a handle works as in a program that never asked for a
// cache: the state checks below raise what a cache never set up raises, and
// Is_Set is false (the relation look-up then reads the ticket files).
//
// No state of its own; any thread (the cache is a monitor).
#pragma once

#include "core/context.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::selection_cache {

// Ctx holds a cache that the program has asked for (Is_Cache_Set).
bool Is_Set(const Context_Base_R& ctx);

// Is_Cache_Running of Ctx's cache; without one, Program_Error "Shouldn't be
// calling into search cache without setting enabled (ERR176)".
bool Is_Running(const Context_Base_R& ctx);

// Enable_If_Requested of Ctx's cache with Ctx: starts it when it was asked
// for, is not disabled and does not run yet. Without a cache, Program_Error
// "Shouldn't be calling into search cache without setting enabled
// (ERR245)"; the cache's own failures pass on.
void Start_If_Requested(Context_Base_R& ctx);

}  // namespace tw::selection_cache
