/*
 * Selector text is first marked, then parsed elsewhere, and the parsed key is bound to one user at
 * a time. mark_user_ids and names_user_id share one scanner, walk_placeholders, so what one
 * reports and what the other replaces follow the same rules. Binding works on a copy, so a single
 * parsed key can serve many users.
 */
#include "silo/rules/user_marks.hpp"

#include "core/misc.hpp"

namespace tw {

namespace {

bool holds_mark(const std::string& pattern) {
  return pattern.find(k_user_mark_lead) != std::string::npos;
}

// Reads the pattern once from left to right, taking each mark as a pair: 'a' NUL 'u' 'b' with the
// user "joe" gives "ajoeb". The inserted ID is not scanned again.
std::string bind_pattern(const std::string& pattern, const std::string& user) {
  if (!holds_mark(pattern)) return pattern;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != k_user_mark_lead) {
      out += pattern[i];
      continue;
    }
    ++i;
    if (i < pattern.size() && pattern[i] == k_user_mark_user) {
      out += user;
    } else {
      // The second byte of the pair is dropped here, which is right for NUL NUL; a lone NUL at the
      // end also comes out as one NUL.
      out += k_user_mark_lead;
    }
  }
  return out;
}

// Walks Text as the substitution of search keys scans it, handing on the
// text that substitution copies (On_Text) and each "${userid}" (On_User,
// which returns true to stop the walk).
template <typename On_Text, typename On_User>
void walk_placeholders(std::string_view text, On_Text on_text, On_User on_user) {
  std::size_t p = 0;
  while (p < text.size()) {
    const std::string_view rest = text.substr(p);
    if (rest.starts_with("$${")) {
      // Stepping over all three bytes keeps the brace from opening a placeholder: "$${userid}"
      // comes out as the plain text "${userid}".
      on_text("${");
      p += 3;
    } else if (rest.starts_with("${")) {
      const std::size_t close = text.find('}', p + 2);
      if (close == std::string_view::npos) {
        on_text("${");
        p += 2;
        continue;
      }
      if (text.substr(p + 2, close - p - 2) == "userid") {
        if (on_user()) return;
      } else {
        // The name runs to the first closing brace, and a nested opening is not looked at:
        // "${a${userid}" has the name "a${userid" and is copied whole.
        on_text(text.substr(p, close + 1 - p));
      }
      p = close + 1;
    } else {
      on_text(text.substr(p, 1));
      ++p;
    }
  }
}

}  // namespace

std::string mark_user_ids(std::string_view text) {
  std::string out;
  walk_placeholders(
      text,
      [&](std::string_view piece) {
        for (char c : piece) {
          out += c;
          // Without the doubling, a NUL followed by 'u' in the selector text would later be bound
          // as a user mark. Doubled, it binds back to the same two bytes.
          if (c == k_user_mark_lead) out += k_user_mark_lead;
        }
      },
      [&] {
        out += k_user_mark_lead;
        out += k_user_mark_user;
        return false;
      });
  return out;
}

bool names_user_id(std::string_view text) {
  bool found = false;
  walk_placeholders(
      text, [](std::string_view) {},
      [&] {
        found = true;
        return true;
      });
  return found;
}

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
