/*
 * Narrows a selection by taking, for each OR-group of the key, the indexed term that names the
 * fewest records, and considering only those. Cheap checks of options, handler and key come first;
 * the choice of records is made in a callback during the cache's visit, where the index is at
 * hand. The candidates then go either to one Selection_State or to the sink's workers, and the
 * result is filled from whichever was used. Any refusal returns false before a ticket is
 * considered.
 */
#include "selection/narrowed_visit.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/build.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/cache/visit_parts.hpp"
#include "selection/selection_cache.hpp"
#include "selection/selection_sink.hpp"

namespace tw::ticket_selection {

namespace {

using search_cache::Packed_Record;
using search_cache::Record_Index;
using search_cache::Record_Set;

bool pattern_may_fail(Search_Match match, const UBS& pattern) {
  return match == Search_Match::UNSET ||
         (pattern.empty() && (match == Search_Match::SUBSTRING || match == Search_Match::PREFIX));
}

// Whether matching Term against some ticket may throw (Compare_UBS).
bool term_may_fail(const Search_Record& term) {
  // A status term is looked up in STATUS_BOOLEAN and has no pattern that could fail.
  if (term.SEARCH_SELECTOR == Search_Selector::S_STATUS) return false;
  if (pattern_may_fail(term.SEARCH_MATCH, term.SEARCH_STRING)) return true;
  return term.SEARCH_SELECTOR == Search_Selector::P_PROPERTY &&
         term.SEARCH_MATCH_2 != Search_Match::UNSET &&
         pattern_may_fail(term.SEARCH_MATCH_2, term.SEARCH_STRING_2);
}

// An inverted number or tag would need the records that the index does not name. An inverted
// status is still answered, since records_of can take the other statuses' sets.
bool indexed(const Search_Record& term) {
  switch (term.SEARCH_SELECTOR) {
    case Search_Selector::S_STATUS:
      return true;
    case Search_Selector::N_NUMBER:
    case Search_Selector::G_TAG:
      return !term.INVERTED && term.SEARCH_MATCH == Search_Match::EXACT;
    default:
      return false;
  }
}

// The records that an indexed term can hold for: each record once, or none.
struct Term_Records {
  // Record serves a number term, Sets a tag or status term; both point into the index and copy
  // nothing.
  const Packed_Record* Record = nullptr;
  std::vector<const Record_Set*> Sets;
  std::size_t Count = 0;
};

Term_Records records_of(const Record_Index& index, const Search_Record& term) {
  Term_Records out;
  if (term.SEARCH_SELECTOR == Search_Selector::N_NUMBER) {
    out.Record = index.Numbered(term.SEARCH_STRING);
    out.Count = out.Record ? 1 : 0;
  } else if (term.SEARCH_SELECTOR == Search_Selector::G_TAG) {
    // A tag that no record has leaves Count at 0, so its group adds no candidates.
    if (const Record_Set* set = index.Tagged(term.SEARCH_STRING)) out.Sets.push_back(set);
  } else {
    for (int s = 0; s < Status_Count; ++s) {
      // The comparison flips the choice for an inverted term: with only one status marked, it
      // takes the sets of all the others.
      if (term.STATUS_BOOLEAN[static_cast<std::size_t>(s)] != term.INVERTED) {
        out.Sets.push_back(&index.With_Status(static_cast<Status>(s)));
      }
    }
  }
  for (const Record_Set* set : out.Sets) out.Count += set->size();
  return out;
}

// Every ticket that matches Key is among the candidates: each group holds
// only for the records of its indexed term with the fewest.
bool narrow(const Parsed_Search_Key& key, const Record_Index& index,
            std::vector<const Packed_Record*>& candidates) {
  if (index.Undated() > 0) return false;
  if (index.Size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;  // the visit of every record fails on its count
  }
  for (const AND_Search_Vectors& group : key.Spec) {
    bool found = false;
    Term_Records fewest;
    for (const Search_Record& term : group) {
      if (!indexed(term)) continue;
      Term_Records records = records_of(index, term);
      // The terms of a group must all hold, so the records of any one of them include all its
      // matches. With a tag on 40 records and a status on 900, the 40 are enough; on a tie the
      // first term stays.
      if (!found || records.Count < fewest.Count) fewest = std::move(records);
      found = true;
    }
    if (!found) return false;
    if (fewest.Record) candidates.push_back(fewest.Record);
    // Candidates are appended group by group, so they are not in number order here, and a record
    // that two groups name is appended twice.
    for (const Record_Set* set : fewest.Sets)
      candidates.insert(candidates.end(), set->begin(), set->end());
  }
  return true;
}

}  // namespace

bool Key_Can_Be_Narrowed(const Parsed_Search_Key& key) {
  if (key.All_Tickets || key.Spec.empty()) return false;
  for (const AND_Search_Vectors& group : key.Spec) {
    bool found = false;
    for (const Search_Record& term : group) {
      // Checked for every term, not just indexed ones: a failure on a ticket left out would
      // otherwise go unseen.
      if (term_may_fail(term)) return false;
      found = found || indexed(term);
    }
    if (!found) return false;
  }
  return true;
}

bool Select_Narrowed(Client_Context_R& ctx, const Parsed_Search_Key& key,
                     const Sort_Spec_Vectors& rule, const Selection_Options& options,
                     Parallel_Result& result) {
  if constexpr (build::Debug_Selection) return false;  // traces every ticket
  if (!options.Use_Indexes || !selection_cache::Is_Running(ctx)) return false;
  const Message_Handler& handler = ctx.Message_Handler;
  if (handler && handler->Level() >= Message_Level::DEBUG) return false;
  if (!Key_Can_Be_Narrowed(key)) return false;
  // At least 1, since 0 would make the subtraction below wrap round to the largest size.
  const std::size_t per_worker = std::max<std::size_t>(options.Records_Per_Worker, 1);
  // Both are made up front, but only one does the work; sink.Began() tells afterwards which.
  Selection_State state(ctx, key, rule, options);
  Selection_Sink sink(ctx, key, rule, options);
  std::size_t total = 0;
  // The largest count still worth narrowing: 4096 per worker gives 8191. The first branch keeps
  // the doubling from overflowing.
  const std::size_t most = per_worker > SIZE_MAX / 2 ? SIZE_MAX : 2 * per_worker - 1;
  const bool visited = ctx.Search_Cache->Visit_Narrowed(
      ctx, !ctx.Request.Skip_Cache_Check,
      [&](const Record_Index& index, std::vector<const Packed_Record*>& candidates) {
        if (!narrow(key, index, candidates)) return false;
        const std::size_t count = candidates.size();
        // Room is made only when this state will take the rows itself; with two parts or more the
        // workers' states hold them.
        if (count <= most && search_cache::Part_Count(count, options.Candidates_Per_Worker) < 2) {
          state.Reserve_Rows(count);
        }
        return true;
      },
      most, [&state](const Packed_Record& record) { state.Consider_Packed(record); }, total,
      &sink, options.Candidates_Per_Worker);
  if (!visited) return false;
  if (sink.Began()) {
    sink.Finish(result);
  } else {
    result.Row_Parts.push_back(std::move(state.Rows()));
    result.Token_Parts.push_back(std::move(state.Token_Rows()));
    result.Numbers = std::move(state.Numbers());
    // The single state raises the count in the caller's own response, so it is read from there;
    // the sink adds up its workers' counts instead.
    result.Invalid_Count = ctx.Response.Invalid_Count;
  }
  // Fits, because narrow refuses an index whose size reaches the 32-bit maximum.
  result.Considered = static_cast<std::int32_t>(total);
  return true;
}

}  // namespace tw::ticket_selection
