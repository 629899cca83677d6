/*
 * Checks a context before an operation runs and passes cache starts and updates on to the
 * selection cache.
 */
#include "operations/ops_guards.hpp"

#include "core/errors.hpp"
#include "selection/selection_cache.hpp"
#include "silo/silo_meta.hpp"

namespace tw::operations {

void Check_Silo_Writable(Client_Context_R& ctx) {
  // Must come first, because it loads the configuration that holds Read_Only.
  silo_meta::Read(ctx);
  if (ctx.Config.Read_Only) {
    throw Program_Error(
        "Attempting operation that will change silo, but silo is read-only (ERR302)");
  }
}

void Check_User_Set(Client_Context_R& ctx) {
  if (!ctx.Has_User_ID())
    throw Program_Error("Username must be set to call this operation (ERR362)");
}

void Start_Cache_If_Needed(Client_Context_R& ctx) { selection_cache::Start_If_Requested(ctx); }

void Update_Cache_After_Change(Client_Context_R& ctx, const TNS& number) {
  // Without a cache Is_Running throws, so Search_Cache is not dereferenced then.
  if (selection_cache::Is_Running(ctx)) ctx.Search_Cache->Update(ctx, number);
}

}  // namespace tw::operations
