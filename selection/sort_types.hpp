// The parsed form of a sort rule and the rows that a selection sorts: the
// sort keys (Sort_Selector) with their rule letters, one key of a rule
// (Sort_Spec), a whole rule (Sort_Spec_Vectors), the text that stands for a
// missing date (Far_Future_Date) and one result row of a selection
// (Selected_Ticket). The parser, the sort texts and the ordering live in
// their own modules; this header holds only the types. Values, no locks.
#pragma once

#include <array>
#include <vector>

#include "core/operation_model.hpp"
#include "core/string_types.hpp"

namespace tw {

// What a sort key orders by. The last four are custom keys: they name a
// property key in the rule.
enum class Sort_Selector {
  N_NUMBER = 0,
  T_TITLE = 1,
  S_STATUS = 2,
  D_DEADLINE = 3,
  H_SCHEDULED = 4,
  R_REVIEW = 5,
  F_FIRST_HISTORY = 6,
  L_LAST_HISTORY = 7,
  E_EARLIEST = 8,
  V_PKV = 9,
  U_NUMERIC = 10,
  P_STRING = 11,
  M_MULTI = 12
};
inline constexpr int Sort_Selector_Count = 13;
// The rule letter of each selector, indexed by selector.
inline constexpr std::array<char, Sort_Selector_Count> Sort_Selector_Letters = {
    'n', 't', 's', 'd', 'h', 'r', 'f', 'l', 'e', 'v', 'u', 'p', 'm'};

// True for the selectors that carry a property key (v, u, p, m).
constexpr bool is_custom_sort_selector(Sort_Selector s) { return s >= Sort_Selector::V_PKV; }

// One key of a sort rule. INVERTED orders the key descending. KEY is the
// lower-cased property key of a custom selector, empty for the others.
struct Sort_Spec {
  Sort_Selector SELECTOR = Sort_Selector::N_NUMBER;
  bool INVERTED = false;
  OLS KEY;
  bool operator==(const Sort_Spec&) const = default;
};

// The keys of a rule in the order of their letters; the first is the most
// significant. Empty for the empty rule.
using Sort_Spec_Vectors = std::vector<Sort_Spec>;

// Stands for a missing date wherever dates are sorted; after every real date
// written YYYY-MM-DD.
inline const OLS Far_Future_Date = To_OLS("9999-99-99");

// One result row of a selection: one sort text per key of the selection's
// rule, at the index of its key (empty when the rule is empty), and the row
// handed to the operation's response.
struct Selected_Ticket {
  UBS_Vectors SORT_VALUES;
  Select_And_Sort TH;
  bool operator==(const Selected_Ticket&) const = default;
};

// The row every selection row starts from: no sort texts, a default TH.
inline const Selected_Ticket Selected_Ticket_Init{};

using Selected_Tickets_Vectors = std::vector<Selected_Ticket>;

// One result row of a selection made for a selected token: the row's token
// part, its whole sort key under the rule (Row_Sort_Key; empty when the
// selection is not sorted), and the properties of the styled ticket when one
// of them is a relation key (else none).
struct Token_Selected {
  Token_Row ROW;
  UBS KEY;
  Property_Vectors PROPERTIES;
};
using Token_Selected_Vectors = std::vector<Token_Selected>;

}  // namespace tw
