// A selection over the search cache's bucket files on worker threads
// (search_cache::Cache_T::Stream), for programs that run one operation: each
// worker considers tickets with a Selection_State on a context of its own,
// copied from the caller's (configuration, request, user, silo, handler), so
// that nothing a worker changes is shared.
//
// Runs only when nothing it does would show: the handler keeps no VERBOSE or
// DEBUG message (no progress texts, no access-rule traces) and the cache can
// stream. Warnings that considering a ticket sends may then come in another
// order than one thread would send them.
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
  // The rows, one part per bucket file, each in that file's order; the
  // caller puts them in order (rows are large: they are moved only once,
  // into their final place). Empty with Options.Numbers_Only.
  std::vector<Selected_Tickets_Vectors> Row_Parts;
  // Unless Options.Unsorted: per part, its rows' sorted keys under the rule
  // (Sorted_Part_Keys), made on the worker threads.
  std::vector<Keyed_Places> Part_Keys;
  // With Options.Numbers_Only: the numbers, bucket by bucket (no order that
  // a count could show).
  TNS_Vectors Numbers;
  std::int32_t Considered = 0;
  std::int32_t Invalid_Count = 0;
};

// Considers every ticket of the cache as Selection_State::Consider_Ticket
// does and returns true, or returns false without considering any when the
// selection cannot run this way (the caller then visits the tickets
// itself). Failures of considering a ticket pass on.
bool Select_In_Parallel(Client_Context_R& ctx, const Parsed_Search_Key& key,
                        const Sort_Spec_Vectors& rule, const Selection_Options& options,
                        Parallel_Result& result);

}  // namespace tw::ticket_selection
