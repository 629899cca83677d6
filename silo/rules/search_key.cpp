/*
 * Parses a search key into groups of terms, where terms in a group are joined by "and" and groups
 * by "or". The entry points first replace or mark the user placeholder and lower-case the text,
 * then hand it to parse_prepared, which settles the short forms for all tickets. Other keys go to
 * scan_key, a state machine over single characters that fills one Search_Record at a time. A
 * completed term passes through finish_term, which expands status letters and normalises dates,
 * before it joins its group.
 */
#include "silo/rules/search_key.hpp"

#include <array>
#include <memory>
#include <string>

#include "core/build.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/rewrite.hpp"
#include "silo/rules/properties.hpp"
#include "silo/rules/substitutions.hpp"
#include "silo/rules/user_marks.hpp"

namespace tw {

namespace {

enum class Scan_State {
  Between_Terms,
  After_Inversion,
  After_Selector,
  In_Pattern,
  In_Value_Pattern
};

// The handler to give the term finisher: the context's own, or a private sink
// when the context has none (its messages are then dropped with it).
Message_Handler handler_for(const Message_Handler& handler) {
  return handler ? handler : std::make_shared<Message_R>();
}

// The position found is cast straight to Search_Selector, so the letters and the enumerators must
// stay in the same order. Minus one means the character is no selector.
int selector_index(char c) {
  for (std::size_t i = 0; i < Search_Selector_Letters.size(); ++i) {
    if (Search_Selector_Letters[i] == c) return static_cast<int>(i);
  }
  return -1;
}

int match_index(char c) {
  // Stops before the last entry of Search_Match_Symbols, so that one is never returned for a
  // character of the key.
  for (std::size_t i = 0; i + 1 < Search_Match_Symbols.size(); ++i) {
    if (Search_Match_Symbols[i][0] == c) return static_cast<int>(i);
  }
  return -1;
}

// The colon is left out because it ends a value pattern. The first pattern has no such ban:
// "t:a=b" looks for the text "a=b".
bool is_value_match_symbol(char c) { return c == '=' || c == '^' || c == ']' || c == '['; }

void set_status_flags(Search_Record& term) {
  auto set = [&](std::initializer_list<Status> statuses) {
    for (Status s : statuses) term.STATUS_BOOLEAN[static_cast<int>(s)] = true;
  };
  // Flags add up over the letters, so "nw" sets NNEW and WAITING, and an empty pattern sets none.
  // Only lower-case letters are known, which the scanner ensures by working on lower-cased text.
  for (char c : term.SEARCH_STRING) {
    switch (c) {
      case '*':
        set({Status::NNEW, Status::OPEN, Status::WAITING, Status::DEFERRED});
        break;
      case 'x':
        set({Status::DONE, Status::CANCELLED, Status::GAVEUP, Status::MERGED, Status::DUPLICATE});
        break;
      case 'n':
        set({Status::NNEW});
        break;
      case 'o':
        set({Status::OPEN});
        break;
      case 'w':
        set({Status::WAITING});
        break;
      case 'f':
        set({Status::DEFERRED});
        break;
      case 'd':
        set({Status::DONE});
        break;
      case 'c':
        set({Status::CANCELLED});
        break;
      case 'a':
        set({Status::GAVEUP});
        break;
      case 'm':
        set({Status::MERGED});
        break;
      case 'u':
        set({Status::DUPLICATE});
        break;
      default:
        throw Search_Parse_Error("Can't parse string for matching statuses (ERR048)");
    }
  }
}

void rewrite_date_term(Search_Record& term, const Message_Handler& handler,
                       const Silo_Config& config) {
  OLS key;
  OLS value;
  // The work is done on copies because the key may be respelled even when the date is refused.
  // To_OLS raises on empty text, so a property term without a value pattern leaves here unchanged.
  try {
    key = To_OLS(term.SEARCH_STRING);
    value = To_OLS(term.SEARCH_STRING_2);
  } catch (const Program_Error&) {
    if constexpr (build::Debug_Selection) {
      rewrite::Put_Line_Error("Attempt to clean property search strings “" + term.SEARCH_STRING +
                              "” and “" + term.SEARCH_STRING_2 + "” failed");
    }
    return;
  }
  if (!properties::Normalise_Date_Search_Term(*handler, key, value, config)) return;
  // Sent before the assignments below, as it quotes both old texts.
  handler->Handler_Message(Message_Level::DEBUG,
                           "Rewriting “" + term.SEARCH_STRING + "” “" + term.SEARCH_STRING_2 +
                               "” to “" + key + "” “" + value + "”",
                           Message_Mode::FULL);
  // The key comes back in the table's spelling, for instance "Last_update", and is lowered again
  // to agree with the rest of the scanned key.
  term.SEARCH_STRING = misc::To_Lower(key.str());
  term.SEARCH_STRING_2 = misc::To_Lower(value.str());
}

void finish_term(Search_Record& term, const Message_Handler& handler, const Silo_Config& config,
                 bool acl_marks) {
  if (acl_marks && term.SEARCH_SELECTOR == Search_Selector::P_PROPERTY) {
    // A mark in either pattern is enough to skip the date check, since the text that will stand in
    // its place is not known yet.
    const bool marked = term.SEARCH_STRING.find(k_user_mark_lead) != std::string::npos ||
                        term.SEARCH_STRING_2.find(k_user_mark_lead) != std::string::npos;
    if (marked) return;
  }
  Finish_Search_Term(term, handler, config);
}

// Never returns, so code after a failed check can rely on the check: the casts to Search_Selector
// and Search_Match are not reached with minus one.
[[noreturn]] void refuse(Context_Base_R& ctx, std::string_view long_message,
                         const char* short_message) {
  ctx.Message(Message_Level::ERROR, long_message, Message_Mode::NONE);
  throw Search_Parse_Error(short_message);
}

// Scans the prepared (substituted, lower-cased) key K into Result.
void scan_key(const std::string& k, Context_Base_R& ctx, const Silo_Config& config,
              Parsed_Search_Key& result, bool acl_marks) {
  const Message_Handler handler = handler_for(ctx.Message_Handler);
  AND_Search_Vectors group;
  Search_Record term = Empty_Search_Record;
  Scan_State state = Scan_State::Between_Terms;
  // Resetting the term keeps inversion, flags and patterns from leaking into the next one.
  auto end_term = [&] {
    finish_term(term, handler, config, acl_marks);
    group.push_back(term);
    term = Empty_Search_Record;
  };

  try {
    std::size_t i = 0;
    while (i < k.size()) {
      const char c = k[i];
      switch (state) {
        case Scan_State::Between_Terms:
          if (c == ' ') {
            ++i;
          } else if (c == '!' || c == '~') {
            term.INVERTED = true;
            state = Scan_State::After_Inversion;
            ++i;
          } else if (selector_index(c) >= 0) {
            term.SEARCH_SELECTOR = static_cast<Search_Selector>(selector_index(c));
            state = Scan_State::After_Selector;
            ++i;
          } else if (c == 'o' && i + 1 < k.size() && k[i + 1] == 'r') {
            // Closes the current group: "t:a: or u:b" gives two groups of one term each. A second
            // "or" straight after the first finds the group empty and is refused.
            if (group.empty()) {
              refuse(ctx, "Found \"or\" keyword but no search key before it (ERR485)", "(ERR486)");
            }
            result.Spec.push_back(std::move(group));
            // A moved-from vector has no guaranteed content, so it is cleared before the next
            // group and the next test for emptiness.
            group.clear();
            i += 2;
          } else {
            refuse(ctx,
                   "Expected a search selector, e.g., t u s g p n; !/~; \"or\"; or space (ERR135)",
                   "(ERR035)");
          }
          break;
        case Scan_State::After_Inversion:
          if (selector_index(c) < 0) {
            refuse(ctx, "Expected a search selector, e.g., t u s g p (ERR136)", "(ERR036)");
          }
          term.SEARCH_SELECTOR = static_cast<Search_Selector>(selector_index(c));
          state = Scan_State::After_Selector;
          ++i;
          break;
        case Scan_State::After_Selector:
          if (match_index(c) < 0) {
            refuse(ctx, "Expected a match symbol, i.e., : ^ = ] [ (ERR137)", "(ERR037)");
          }
          term.SEARCH_MATCH = static_cast<Search_Match>(match_index(c));
          state = Scan_State::In_Pattern;
          ++i;
          break;
        case Scan_State::In_Pattern:
          // A colon after a property key either ends the term or opens the value, depending on the
          // next character. In "p:area:=home" the '=' follows, so both characters are skipped and
          // "home" becomes the value pattern; in "p:area: t:x" a blank follows and the term ends.
          if (c == ':' && term.SEARCH_SELECTOR == Search_Selector::P_PROPERTY && i + 1 < k.size() &&
              match_index(k[i + 1]) >= 0) {
            term.SEARCH_MATCH_2 = static_cast<Search_Match>(match_index(k[i + 1]));
            state = Scan_State::In_Value_Pattern;
            i += 2;
          } else if (c == ':') {
            end_term();
            state = Scan_State::Between_Terms;
            ++i;
          } else {
            term.SEARCH_STRING += c;
            ++i;
          }
          break;
        case Scan_State::In_Value_Pattern:
          if (c == ':') {
            end_term();
            state = Scan_State::Between_Terms;
          } else if (is_value_match_symbol(c)) {
            refuse(ctx, "Can't use match symbol (^=][) in search pattern (ERR139)",
                   "Can't use match symbol (^=][) in search pattern (ERR040)");
          } else {
            term.SEARCH_STRING_2 += c;
          }
          ++i;
          break;
      }
    }
  } catch (const Search_Parse_Error&) {
    // Passed on as it is, or the handler below would replace its code with ERR032.
    throw;
  } catch (...) {
    throw Program_Error("Problem parsing search key (ERR032)");
  }

  // The last term may lack its closing colon and is then finished here, outside the try block, so
  // its exceptions pass on unchanged. A key such as "t" or "!" stops before a pattern has begun
  // and gives ERR033, while "t:" is accepted with an empty pattern.
  switch (state) {
    case Scan_State::Between_Terms:
      if (!group.empty()) result.Spec.push_back(std::move(group));
      break;
    case Scan_State::After_Inversion:
    case Scan_State::After_Selector:
      throw Program_Error("Search key can't be parsed (ERR033)");
    case Scan_State::In_Pattern:
    case Scan_State::In_Value_Pattern:
      end_term();
      result.Spec.push_back(std::move(group));
      break;
  }
  // Reached by a key of blanks only, which is not empty text and so gets past the short forms.
  if (!result.All_Tickets && result.Spec.empty()) {
    throw Program_Error("Search key produced no parsed search records (ERR034)");
  }
}

void parse_prepared(const std::string& k, Context_Base_R& ctx, const Silo_Config& config,
                    Parsed_Search_Key& result, bool acl_marks) {
  // Compared exactly, without trimming: " *" goes on to the scanner, which refuses the '*' as no
  // selector.
  if (k.empty() || k == "*" || k == "all") {
    result.All_Tickets = true;
    return;
  }
  scan_key(k, ctx, config, result, acl_marks);
}

}  // namespace

void Parse_Search_Key(std::string_view key, Context_Base_R& ctx, const Silo_Config& config,
                      Parsed_Search_Key& result) {
  // Substitution comes first because placeholder names are compared exactly; lower-casing before
  // it would make "${USERID}" count as a placeholder.
  const std::string k = misc::To_Lower(substitutions::Substitute_String(ctx, key));
  parse_prepared(k, ctx, config, result, false);
}

void Parse_Context_Search_Key(Client_Context_R& ctx, Parsed_Search_Key& result) {
  Parse_Search_Key(ctx.Request.Search_Key, ctx, ctx.Config, result);
}

void Finish_Search_Term(Search_Record& term, const Message_Handler& handler,
                        const Silo_Config& config) {
  switch (term.SEARCH_SELECTOR) {
    case Search_Selector::S_STATUS:
      set_status_flags(term);
      break;
    case Search_Selector::P_PROPERTY:
      rewrite_date_term(term, handler_for(handler), config);
      break;
    default:
      break;
  }
}

void parse_acl_selector(std::string_view selector, Context_Base_R& ctx, const Silo_Config& config,
                        Parsed_Search_Key& result) {
  const std::string k = misc::To_Lower(mark_user_ids(selector));
  parse_prepared(k, ctx, config, result, true);
}

}  // namespace tw
