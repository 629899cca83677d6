// A selection over the running search cache that considers only the tickets
// that the cache's indexes name (search_cache::Record_Index) when its key
// says that no other ticket can match: every OR-group of the key holds a
// term that the indexes answer (a number or a tag compared exactly, not
// inverted, or a status term). Every output is what the visit of every
// record gives: the same rows in the same order, the same messages (the
// considered count is that of every record held), the same Invalid_Count
// and failures. So the selection visits every record instead when a ticket
// left out could have shown: when the handler keeps DEBUG messages (a
// progress message every tenth ticket), when some term of the key may fail
// on any ticket it reaches (an empty pattern for ":" or "^"), and while the
// cache holds a record that cannot be considered without a failure (a
// history stamp that holds no date).
//
// The styling rules cannot change which tickets a tag term names: they only
// recase a tag to a text equal to it without regard to letter case, and
// reorder the tags.
#pragma once

#include "core/context.hpp"
#include "core/search_types.hpp"
#include "selection/consider_ticket.hpp"
#include "selection/parallel_selection.hpp"
#include "selection/sort_types.hpp"

namespace tw::ticket_selection {

// Whether Key, parsed, is one the indexes could narrow (for any records).
bool Key_Can_Be_Narrowed(const Parsed_Search_Key& key);

// Considers the tickets of Ctx's running cache that the indexes name for
// Key, as Selection_State does (with the stamp check unless the request's
// Skip_Cache_Check): on the calling thread, or on worker threads as
// Select_In_Parallel does when they make two parts or more of
// Options.Candidates_Per_Worker. Fills Result (with Considered the count of
// every record held) and returns true. Returns false having considered
// nothing and sent nothing when the indexes do not narrow the selection (see
// above; also without Options.Use_Indexes, or when they name at least twice
// Options.Records_Per_Worker tickets, which a visit of every ticket on worker
// threads considers faster): the caller then visits every ticket. Failures pass on as they would from
// the visit of every record.
bool Select_Narrowed(Client_Context_R& ctx, const Parsed_Search_Key& key,
                     const Sort_Spec_Vectors& rule, const Selection_Options& options,
                     Parallel_Result& result);

}  // namespace tw::ticket_selection
