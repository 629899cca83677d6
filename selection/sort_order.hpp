// Ordering the rows of a selection by a parsed sort rule. Rows carry their
// sort texts (made once per row by sort_texts); ordering compares only those
// texts, key by key, and rows equal on every key come out in ticket-number
// order, so a listing is the same every time it is made. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "selection/sort_types.hpp"

namespace tw {

// True when Left sorts strictly before Right under Rule: at the first key
// whose texts differ (plain byte order), the lesser text first, or the
// greater for an inverted key. False when every text is equal or the rule
// has no keys. Needs both rows to hold one text per key (checked only by
// vector bounds in debug builds).
bool Compare_Sort_Values(const Sort_Spec_Vectors& rule, const Selected_Ticket& left,
                         const Selected_Ticket& right);

// Sorts Rows in place by Compare_Sort_Values under Rule; rows equal on every
// key (all rows for the empty rule) ascend by ticket number, compared with
// digit runs by value (ticket_number_sort_text), then as plain text, then by
// their place before the sort. Needs every row to hold one text per key.
// Cost: one key text per row, built once from its sort texts and number;
// O(n log n) comparisons of those texts; each row moved once.
void sort_selection(Selected_Tickets_Vectors& rows, const Sort_Spec_Vectors& rule);

// Where a row stands in a selection held in several parts.
struct Row_Place {
  std::size_t Part = 0;
  std::size_t Index = 0;
};
using Row_Places = std::vector<Row_Place>;

// The places of the rows of Parts in the order that sort_selection gives
// them when the parts are put one after the other; no row is moved.
Row_Places Sorted_Places(const std::vector<Selected_Tickets_Vectors>& parts,
                         const Sort_Spec_Vectors& rule);

// The same in two steps, so that the parts can be sorted on several
// threads: the whole sort key of each row of one part (numbered Part), in
// sorted order; then the sorted keys of every part merged into places.
struct Keyed_Place {
  UBS Key;
  std::uint64_t Prefix = 0;  // the first eight bytes of Key, as one number
  Row_Place Place;
};
using Keyed_Places = std::vector<Keyed_Place>;
Keyed_Places Sorted_Part_Keys(const Selected_Tickets_Vectors& rows, std::size_t part,
                              const Sort_Spec_Vectors& rule);
// The whole sort key of a row with sort texts Texts (one per key of Rule)
// and ticket Number: the texts under the rule, then the number by value,
// then the number as written, so that byte order of keys is the row order.
UBS Row_Sort_Key(const Sort_Spec_Vectors& rule, const UBS_Vectors& texts, const TNS& number);
// Keys whose Key and Place are set: their Prefix set and sorted, as
// Sorted_Part_Keys gives them.
void Sort_Keys(Keyed_Places& keys);
Row_Places Merge_Sorted_Keys(const std::vector<Keyed_Places>& parts);

}  // namespace tw
