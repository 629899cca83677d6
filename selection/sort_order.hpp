// Ordering the rows of a selection by a parsed sort rule. Rows carry their
// sort texts (made once per row by Sort_Texts); ordering compares only those
// texts, key by key, and rows equal on every key come out in ticket-number
// order, so a listing is the same every time it is made. No state, no locks.
#pragma once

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
// digit runs by value (Ticket_Number_Sort_Text), then as plain text, then by
// their place before the sort. Each row's number key is made once, so the
// sort costs O(n log n) text comparisons and moves each row once.
void Sort_Selection(Selected_Tickets_Vectors& rows, const Sort_Spec_Vectors& rule);

}  // namespace tw
