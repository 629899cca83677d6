// The one routine behind every operation that works on the tickets chosen by
// a search key (listings, value lists, counts, calendar, activity, the check
// of ticket access rules): parse the request's search key and, when asked,
// its sort rule; visit every ticket of the silo, in the running search cache
// or in the ticket files; keep the rows of the tickets that match and may be
// seen (ticket_selection::Selection_State); sort them; report counts and
// timings.
//
// Locks: none of its own. Without the search cache it reads ticket and
// history files, so the caller holds the silo reader or exclusive lock.
// With the cache running it reads the cache's records under the cache's
// shared lock and needs no silo lock (the configuration comes from the
// metadata cache or a reader lock of silo_meta::Read). The cache used is
// the context's (selection_cache.hpp).
#pragma once

#include <functional>
#include <memory>

#include "core/context.hpp"
#include "selection/consider_ticket.hpp"
#include "selection/sort_types.hpp"

namespace tw::ticket_selection {

// The rows of the tickets that Ctx's request selects.
//  1. No silo: Program_Error "Current silo isn't set (ERR213)".
//  2. Loads the configuration (silo_meta::Read), then parses
//     Request.Search_Key and (unless Unsorted) Request.Sort_Order; their
//     errors pass on (the key is parsed first).
//  3. Sets Response.Invalid_Count to 0 and visits: the cache's records in
//     ascending number order when the cache runs (without its stamp check
//     when Request.Skip_Cache_Check), else the ordinary files
//     data/tickets/*.json in directory order. A large cache is visited on
//     worker threads (parallel_selection.hpp); a key that the cache's
//     indexes narrow visits only the records they name
//     (narrowed_visit.hpp). The rows, the messages and failures are the
//     same, in the same order.
//  4. VERBOSE "Considered <n tickets> in <t> seconds."; unless Unsorted the
//     rows are sorted (Sorted_Places) and VERBOSE "Sorting <n tickets> took
//     <t> seconds."; INFORMATION "Found <no tickets | one ticket |  <n>
//     tickets> matching search selector.". All messages in mode NONE.
// Every failure passes on; the partial result is dropped.
Selected_Tickets_Vectors Select_Tickets(Client_Context_R& ctx, const Selection_Options& options);

// What Append_Selected does with the rows it appends: Wants is asked of
// each row on worker threads (it may only read the row and must be safe to
// call from several threads at once); Visit then runs on the calling thread
// for each row that Wants chose, in order.
struct Row_Visit {
  std::function<bool(const Select_And_Sort&)> Wants;
  std::function<void(Select_And_Sort&)> Visit;
};

// Select_Tickets, appending the TH part of each row to Out, in the same
// order (the sort texts are dropped; each row is moved only once, long
// selections on several threads), then visiting the rows as Visit says.
// Failures of the visit pass on.
void Append_Selected(Client_Context_R& ctx, const Selection_Options& options,
                     Select_And_Sort_Vectors& out, const Row_Visit& visit = {});

// What Token_Rows does with the styled properties of a row that holds a
// relation key.
using Relations_Visit = std::function<void(Property_Vectors&)>;

// Append_Selected for a selected token (Options.Token_Rows): the token part
// of each row, in the same order, shared (those of a selection given again
// from the token memo are the memo's own, not a copy); then calls
// Relations, in that order on the calling thread, with the styled
// properties of each row that holds a relation key (as a Row_Visit wanting
// those rows would be called). The same messages and failures;
// Invalid_Count stays 0. Of the rows only a few dozen bytes each are kept,
// and no ticket is copied but for validation, relations and sort keys that
// read the styled ticket.
std::shared_ptr<const Token_Row_Vectors> Token_Rows(Client_Context_R& ctx,
                                                    const Selection_Options& options,
                                                    const Relations_Visit& relations = {});

// The numbers of the tickets that Select_Tickets with Options, Unsorted and
// Numbers_Only would give rows for, in no particular order; the same
// messages and failures. For counts: no rows are built.
TNS_Vectors Select_Ticket_Numbers(Client_Context_R& ctx, const Selection_Options& options);

// Select_Tickets with the three flags of a selection that keeps full rows.
Selected_Tickets_Vectors Select_Tickets(Client_Context_R& ctx, bool unsorted,
                                        bool skip_permission_checks, bool need_read_permission);

// "no tickets", "one ticket" or " <n> tickets": the count texts of the
// "Found ..." messages.
UBS Found_Count_Text(std::size_t n);

}  // namespace tw::ticket_selection
