// The search cache of an operation's context (selection/selection_cache.hpp):
// started by the dispatcher before an operation body that wants it, and told
// of each ticket a body changed (through Note_Ticket_Changed). None keeps
// state; each runs on the operation's thread.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::operations {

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
