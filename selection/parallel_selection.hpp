// A selection over the running search cache on worker threads
// (search_cache::Cache_T::Visit_In_Parallel): straight from the bucket files
// for a program that runs one operation, or from the cache's records in
// memory. Each worker considers tickets with a Selection_State on a context
// of its own (Worker_Context_R, a Copy_For_Worker of the caller's), so that
// nothing a worker changes is shared. The messages that considering sends
// are kept per ticket and sent through the caller's context once the workers
// are done, in ascending ticket-number order, with the progress messages
// counted in that order: the caller's handler receives what one thread
// visiting the cache's records would send, whatever it keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.hpp"
#include "core/search_types.hpp"
#include "selection/consider_ticket.hpp"
#include "selection/sort_order.hpp"
#include "selection/sort_types.hpp"

namespace tw::ticket_selection {

struct Parallel_Result {
  // The rows, one part per bucket file or range of the cache, each in
  // ascending number order; the caller puts them in order (rows are large:
  // they are moved only once, into their final place). Empty with
  // Options.Numbers_Only.
  std::vector<Selected_Tickets_Vectors> Row_Parts;
  // With Options.Token_Rows, in place of Row_Parts: the token rows, in parts
  // as those (their KEY moved into Part_Keys).
  std::vector<Token_Selected_Vectors> Token_Parts;
  // Unless Options.Unsorted: per part, its rows' sorted keys under the rule
  // (Sorted_Part_Keys), made on the worker threads.
  std::vector<Keyed_Places> Part_Keys;
  // With Options.Numbers_Only: the numbers, part by part (no order that a
  // count could show).
  TNS_Vectors Numbers;
  std::int32_t Considered = 0;
  std::int32_t Invalid_Count = 0;
};

// Considers every ticket of Ctx's running cache as Selection_State does
// (with the stamp check unless the request's Skip_Cache_Check), sends the
// messages of considering in ticket order and returns true; or returns
// false without considering any or sending anything when the selection
// would not use two threads (the cache does not run, or holds fewer than
// twice Options.Records_Per_Worker records and cannot stream): the caller
// then visits the tickets itself. The first failure in ticket order passes
// on, after the messages before it, as on one thread.
bool Select_In_Parallel(Client_Context_R& ctx, const Parsed_Search_Key& key,
                        const Sort_Spec_Vectors& rule, const Selection_Options& options,
                        Parallel_Result& result);

}  // namespace tw::ticket_selection
