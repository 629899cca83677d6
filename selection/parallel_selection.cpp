/*
 * Hands a selection to the cache's parallel visit, which feeds a Selection_Sink. Only after a
 * completed visit does Finish send the kept messages and gather the parts; a declined visit
 * returns false with the result untouched.
 */
#include "selection/parallel_selection.hpp"

#include "selection/cache/search_cache.hpp"
#include "selection/selection_cache.hpp"
#include "selection/selection_sink.hpp"

namespace tw::ticket_selection {

bool Select_In_Parallel(Client_Context_R& ctx, const Parsed_Search_Key& key,
                        const Sort_Spec_Vectors& rule, const Selection_Options& options,
                        Parallel_Result& result) {
  if (!selection_cache::Is_Running(ctx)) return false;
  Selection_Sink sink(ctx, key, rule, options);
  if (!ctx.Search_Cache->Visit_In_Parallel(ctx, sink, !ctx.Request.Skip_Cache_Check,
                                           options.Records_Per_Worker)) {
    return false;
  }
  sink.Finish(result);
  return true;
}

}  // namespace tw::ticket_selection
