/*
 * Evaluates a parsed search key against one ticket as an OR of AND groups. Ticket_Matches_Selector
 * tries the groups, Ticket_Matches_AND_Selector the terms of one group, and raw_term_result picks
 * the ticket fields that a term's selector names. Text comparisons end in Compare_UBS, whose
 * exceptions pass through uncaught. Evaluation stops as soon as the result is settled, so a term
 * that would throw does so only when it is reached.
 */
#include "selection/ticket_matching.hpp"

#include <string>

#include "core/build.hpp"
#include "core/rewrite.hpp"
#include "selection/compare_ubs.hpp"

namespace tw {

namespace {

bool main_compare(const Search_Record& term, std::string_view value) {
  return Compare_UBS(term.SEARCH_MATCH, term.SEARCH_STRING, value);
}

bool any_tag_matches(const Search_Record& term, const Ticket& ticket) {
  const std::size_t count = ticket.TAGS.size();
  for (std::size_t j = 0; j < count; ++j) {
    if constexpr (build::Debug_Selection) {
      rewrite::Put_Line_Error("  tag, J= " + std::to_string(j + 1) + " of  " +
                              std::to_string(count));
    }
    if (main_compare(term, ticket.TAGS[j].str())) return true;
  }
  return false;
}

// An empty SEARCH_STRING accepts every property key without calling Compare_UBS, which would throw
// for an empty SUBSTRING or PREFIX pattern. The value is compared only when SEARCH_MATCH_2 is set,
// and key and value must both match on this same property.
bool property_matches(const Search_Record& term, const Property& property) {
  const bool value_condition = term.SEARCH_MATCH_2 != Search_Match::UNSET;
  if (term.SEARCH_STRING.empty()) {
    if constexpr (build::Debug_Selection) {
      rewrite::Put_Line_Error(
          std::string("  property, match on empty search key, SR.Search_Match_2 /= Unset is ") +
          (value_condition ? "TRUE" : "FALSE"));
    }
    return !value_condition ||
           Compare_UBS(term.SEARCH_MATCH_2, term.SEARCH_STRING_2, property.VALUE.str());
  }
  if (!main_compare(term, property.KEY.str())) return false;
  return !value_condition ||
         Compare_UBS(term.SEARCH_MATCH_2, term.SEARCH_STRING_2, property.VALUE.str());
}

bool any_property_matches(const Search_Record& term, const Ticket& ticket) {
  for (const Property& property : ticket.PROPERTIES) {
    if (property_matches(term, property)) return true;
  }
  return false;
}

// Status is not compared here, and SEARCH_MATCH_2 plays no part: the one pattern is tried on
// property keys and values separately.
bool any_field_matches(const Search_Record& term, const Ticket& ticket) {
  if (main_compare(term, ticket.TITLE.str())) return true;
  if (main_compare(term, ticket.NUMBER.str())) return true;
  if (main_compare(term, ticket.SUMMARY.str())) return true;
  if (any_tag_matches(term, ticket)) return true;
  for (const Property& property : ticket.PROPERTIES) {
    if (main_compare(term, property.KEY.str())) return true;
    if (main_compare(term, property.VALUE.str())) return true;
  }
  return false;
}

bool raw_term_result(const Search_Record& term, const Ticket& ticket) {
  switch (term.SEARCH_SELECTOR) {
    case Search_Selector::T_TITLE:
      return main_compare(term, ticket.TITLE.str());
    case Search_Selector::U_SUMMARY:
      return main_compare(term, ticket.SUMMARY.str());
    case Search_Selector::N_NUMBER:
      return main_compare(term, ticket.NUMBER.str());
    case Search_Selector::S_STATUS:
      // The match mode and search string are ignored; the array must have an element for every
      // Status value.
      return term.STATUS_BOOLEAN[static_cast<int>(ticket.STATUS)];
    case Search_Selector::G_TAG:
      return any_tag_matches(term, ticket);
    case Search_Selector::P_PROPERTY:
      return any_property_matches(term, ticket);
    case Search_Selector::A_ANY:
      return any_field_matches(term, ticket);
  }
  return false;
}

}  // namespace

bool Ticket_Matches_AND_Selector(const AND_Search_Vectors& group, const Ticket& ticket) {
  if constexpr (build::Debug_Selection) {
    rewrite::Put_Line_Error("Ticket_Matches_AND_Selector: T=" + ticket.NUMBER.str());
  }
  for (const Search_Record& term : group) {
    // Equality means the term fails: a raw true with INVERTED true gives false, while a raw false
    // with INVERTED true lets the group go on.
    if (raw_term_result(term, ticket) == term.INVERTED) return false;
  }
  return true;
}

bool Ticket_Matches_Selector(const Parsed_Search_Key& key, const Ticket& ticket) {
  if constexpr (build::Debug_Selection) {
    rewrite::Put_Line_Error("Ticket_Matches_Selector: T=" + ticket.NUMBER.str());
  }
  // Returns before Spec is looked at, so its terms can neither reject the ticket nor throw.
  if (key.All_Tickets) return true;
  for (const AND_Search_Vectors& group : key.Spec) {
    if (Ticket_Matches_AND_Selector(group, ticket)) return true;
  }
  return false;
}

}  // namespace tw
