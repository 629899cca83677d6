// The small guards that the dispatcher runs before an operation body, and the
// search-cache notice that ticket-changing bodies give after a change. The
// cache is the context's (selection/selection_cache.hpp). None keeps state;
// each runs on the operation's thread.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::operations {

// Loads the silo configuration (silo_meta::Read: from the metadata cache, or
// under a reader lock of its own when Ctx holds none), then throws
// Program_Error "Attempting operation that will change silo, but silo is
// read-only (ERR302)" when the silo carries the read-only marker. The
// reader's failures pass on.
void Check_Silo_Writable(Client_Context_R& ctx);

// Throws Program_Error "Username must be set to call this operation (ERR362)"
// when Ctx has no user ID.
void Check_User_Set(Client_Context_R& ctx);

// Starts the context's search cache (Enable_Cache: initial load and threads)
// when it has been asked for, is not disabled and does not run yet; of
// several threads sharing the cache, one starts it. The cache's state
// failures (ERR245, ERR246; ERR245 also for a context without a cache) and
// Enable_Cache's failures pass on.
void Start_Cache_If_Needed(Client_Context_R& ctx);

// After Number's files changed (Ctx holds the exclusive lock): remakes its
// record in the context's search cache when the cache runs, else nothing.
// The cache's state failures (ERR176, ERR177; ERR176 also for a context
// without a cache) pass on; Update itself reports its own.
void Update_Cache_After_Change(Client_Context_R& ctx, const TNS& number);

}  // namespace tw::operations
