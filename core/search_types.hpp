// The parsed form of a search key: a search term (Search_Record), an AND-group
// of terms, the OR-list of groups (Search_Specification) and the parse result
// (Parsed_Search_Key), with the enumerations that say what a term looks at
// and how its pattern is compared. The parser and the matcher live in their
// own modules; this header holds only the types. Values, no locks.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// What a term looks at, each with the letter that selects it in a key.
enum class Search_Selector {
  T_TITLE = 0,
  U_SUMMARY = 1,
  S_STATUS = 2,
  G_TAG = 3,
  P_PROPERTY = 4,
  A_ANY = 5,
  N_NUMBER = 6
};
inline constexpr std::array<char, 7> Search_Selector_Letters = {'t', 'u', 's', 'g', 'p', 'a', 'n'};

// How a pattern is compared, each with its match symbol; UNSET has none and
// means "no condition" (only for the value condition of a property term).
enum class Search_Match { SUBSTRING = 0, EXACT = 1, PREFIX = 2, GTE = 3, LTE = 4, UNSET = 5 };
inline constexpr std::array<std::string_view, 6> Search_Match_Symbols = {":", "=", "^",
                                                                         "]", "[", ""};

// One search term. Both patterns are lower case. A status term is decided by
// STATUS_BOOLEAN alone; SEARCH_MATCH_2 and SEARCH_STRING_2 are set only for
// property terms. The default value is the empty term every term starts from.
struct Search_Record {
  Search_Selector SEARCH_SELECTOR = Search_Selector::T_TITLE;
  bool INVERTED = false;
  Search_Match SEARCH_MATCH = Search_Match::UNSET;
  UBS SEARCH_STRING;
  std::array<bool, Status_Count> STATUS_BOOLEAN{};  // indexed by Status
  Search_Match SEARCH_MATCH_2 = Search_Match::UNSET;
  UBS SEARCH_STRING_2;
  bool operator==(const Search_Record&) const = default;
};

// The term from which every parsed term begins.
inline const Search_Record Empty_Search_Record{};

// One group of terms, ANDed, in key order.
using AND_Search_Vectors = std::vector<Search_Record>;
// Groups, ORed, in key order.
using OR_Search_Vectors = std::vector<AND_Search_Vectors>;

// The groups of a parsed key; adds nothing to OR_Search_Vectors.
class Search_Specification : public OR_Search_Vectors {
 public:
  using OR_Search_Vectors::OR_Search_Vectors;
};

// The result of parsing a key. After a successful parse either All_Tickets is
// true and Spec is empty, or All_Tickets is false and Spec holds at least one
// group, each with at least one term.
struct Parsed_Search_Key {
  bool All_Tickets = false;
  Search_Specification Spec;
  bool operator==(const Parsed_Search_Key&) const = default;
};

}  // namespace tw
