/*
 * Passes each question or request on to the context's cache. A missing handle means false for
 * Is_Set, while the other two raise, each its own error.
 */
#include "selection/selection_cache.hpp"

namespace tw::selection_cache {

bool Is_Set(const Context_Base_R& ctx) {
  return ctx.Search_Cache && ctx.Search_Cache->Is_Cache_Set();
}

bool Is_Running(const Context_Base_R& ctx) {
  if (!ctx.Search_Cache) search_cache::Raise_Not_Set_For_Running();
  return ctx.Search_Cache->Is_Cache_Running();
}

void Start_If_Requested(Context_Base_R& ctx) {
  if (!ctx.Search_Cache) search_cache::Raise_Not_Set_For_Start();
  ctx.Search_Cache->Enable_If_Requested(ctx);
}

}  // namespace tw::selection_cache
