/*
 * Two thin forwards to the context's search cache; an update reaches it only after the running
 * test passes.
 */
#include "operations/operation_cache.hpp"

#include "selection/selection_cache.hpp"

namespace tw::operations {

void Start_Cache_If_Needed(Client_Context_R& ctx) { selection_cache::Start_If_Requested(ctx); }

void Update_Cache_After_Change(Client_Context_R& ctx, const TNS& number) {
  if (selection_cache::Is_Running(ctx)) ctx.Search_Cache->Update(ctx, number);
}

}  // namespace tw::operations
