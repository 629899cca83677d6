// User marks: how a parsed access selector keeps "${userid}" without holding
// any user's ID. In the patterns of such a selector the byte pair NUL 'u'
// stands for the acting user's ID and NUL NUL for one NUL byte of the
// selector text; no other byte pair starts with NUL. Binding replaces the
// marks by a user's ID, lower-cased, as one literal piece of the pattern, so
// a user ID that looks like key syntax can never change what the selector
// means. Pure functions: no state, no locks, any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/search_types.hpp"
#include "core/string_types.hpp"

namespace tw {

inline constexpr char k_user_mark_lead = '\0';
inline constexpr char k_user_mark_user = 'u';

// Selector Text with each "${userid}" made a user mark, each "$${" made "${"
// and each NUL byte doubled; everything else unchanged (as the substitution
// of search keys does with no value and no user).
std::string mark_user_ids(std::string_view text);

// True when Text holds a "${userid}" that substitution would replace.
bool names_user_id(std::string_view text);

// True when some pattern of Key holds a mark (a user mark or a doubled NUL),
// so that it must be bound before it is matched.
bool has_user_marks(const Parsed_Search_Key& key);

// A copy of Key with every mark of its patterns replaced (user marks by the
// lower-cased User, doubled NULs by one NUL). Key is not changed.
Parsed_Search_Key bind_user_id(const Parsed_Search_Key& key, const OLS& user);

}  // namespace tw
