// Comparison of one text of a ticket (title, summary, number, a tag, a
// property key or value) with one pattern of a search term, under one match
// mode. The value is lower-cased with the Latin-1 letter map before the
// comparison; the pattern is expected in lower case already (the search-key
// parser lower-cases whole keys). Greater and less compare bytes as unsigned
// values, a beginning of a text being less than the text. Pure: no state, no
// locks, any thread.
#pragma once

#include <string_view>

#include "core/search_types.hpp"
#include "core/string_types.hpp"

namespace tw {

// The name of each match mode ("SUBSTRING" .. "UNSET"), indexed by mode.
std::string_view Search_Match_Name(Search_Match match);

// True when Value, lower-cased, relates to Pattern as Match says: SUBSTRING
// contains it, EXACT equals it, PREFIX begins with it, GTE / LTE is not less /
// not greater in byte order.
// Throws Program_Error "Shouldn't be here!  This is a bug (ERR041)" for UNSET,
// and Constraint_Error "Can't search for an empty pattern (ERR660)" for an
// empty Pattern under SUBSTRING or PREFIX.
bool Compare_UBS(Search_Match match, std::string_view pattern, std::string_view value);

}  // namespace tw
