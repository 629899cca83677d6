/*
 * Puts a user's name into a search key in two steps, so that one parsed key can serve several
 * users. mark_user_ids replaces each unescaped "${userid}" of a text by a two-character mark, and
 * bind_user_id later replaces the marks in the patterns of a parsed key by the name. Both must
 * agree on the escape: a lead character that stands in the text itself is doubled by the first and
 * made single again by the second.
 */
#include "selection/user_marks.hpp"

#include "core/misc.hpp"

namespace tw {

namespace {

constexpr std::string_view k_user_token = "${userid}";

bool holds_mark(const std::string& pattern) {
  return pattern.find(k_user_mark_lead) != std::string::npos;
}

std::string bind_pattern(const std::string& pattern, const std::string& user) {
  if (!holds_mark(pattern)) return pattern;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != k_user_mark_lead) {
      out += pattern[i];
      continue;
    }
    // Steps to the character after the lead, which decides: the user character gives the name, a
    // second lead gives one literal lead. A lead at the very end also gives one lead.
    ++i;
    if (i < pattern.size() && pattern[i] == k_user_mark_user) {
      out += user;
    } else {
      out += k_user_mark_lead;
    }
  }
  return out;
}

}  // namespace

std::string mark_user_ids(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested before the token, so that "$${userid}" gives the literal text "${userid}": these
    // three characters become "${" and "userid}" is then copied as it stands.
    if (text.substr(i, 3) == "$${") {
      out += "${";
      i += 3;
    } else if (text.substr(i, k_user_token.size()) == k_user_token) {
      out += k_user_mark_lead;
      out += k_user_mark_user;
      i += k_user_token.size();
    } else if (text[i] == k_user_mark_lead) {
      out += k_user_mark_lead;
      out += k_user_mark_lead;
      ++i;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

bool names_user_id(std::string_view text) {
  // Scanning left to right, a "${userid}" is taken as "$${" followed by
  // "userid}" exactly when a '$' stands right before it.
  for (std::size_t at = text.find(k_user_token); at != std::string_view::npos;
       at = text.find(k_user_token, at + 1)) {
    if (at == 0 || text[at - 1] != '$') return true;
  }
  return false;
}

// Also true for a pattern that holds just a doubled lead: it names no user, but still needs
// bind_user_id to make the lead single again.
bool has_user_marks(const Parsed_Search_Key& key) {
  for (const AND_Search_Vectors& group : key.Spec) {
    for (const Search_Record& term : group) {
      if (holds_mark(term.SEARCH_STRING) || holds_mark(term.SEARCH_STRING_2)) return true;
    }
  }
  return false;
}

Parsed_Search_Key bind_user_id(const Parsed_Search_Key& key, const OLS& user) {
  const std::string lowered = misc::To_Lower(user.str());
  // Binds a copy, so the marked key can be bound again for another user.
  Parsed_Search_Key bound = key;
  for (AND_Search_Vectors& group : bound.Spec) {
    for (Search_Record& term : group) {
      term.SEARCH_STRING = bind_pattern(term.SEARCH_STRING, lowered);
      term.SEARCH_STRING_2 = bind_pattern(term.SEARCH_STRING_2, lowered);
    }
  }
  return bound;
}

}  // namespace tw
