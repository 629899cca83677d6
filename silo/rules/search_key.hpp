// The search-key parser: turns the one-line text by which tickets are
// selected into a Parsed_Search_Key (core/search_types.hpp).
//
// Grammar, after "${userid}" substitution and Latin-1 lower-casing: a key is
// empty, "*" or "all" (every ticket), or groups separated by "or". A group is
// terms; a term is an optional inversion mark (! or ~), a selector letter
// (t u s g p a n), a match symbol (: = ^ ] [), the pattern, and ':' or the end
// of the key. A property term may add, right after its ':', a second match
// symbol, a value pattern and ':' or the end. Blanks may stand between terms
// and around "or".
//
// Failures: Search_Parse_Error for a malformed term or "or" (the long message
// with its code is first sent to the context at level ERROR, mode NONE; the
// exception carries only the short code), Program_Error ERR033 / ERR034 for a
// key that ends too early or holds no term, and Program_Error ERR032 for any
// other failure while the key is scanned. The parser keeps no state; any
// number of threads may parse at once, each with its own context.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/message_handler.hpp"
#include "core/search_types.hpp"
#include "core/silo_config.hpp"

namespace tw {

// Parses Key into Result, which must arrive as a default Parsed_Search_Key
// (the parser only sets All_Tickets or appends groups). "${userid}" becomes
// the context's user ID before the key is lower-cased and scanned. Property
// terms naming a date key have their date value rewritten against Config.
// On failure Result is left partly filled; callers discard it.
void Parse_Search_Key(std::string_view key, Context_Base_R& ctx, const Silo_Config& config,
                      Parsed_Search_Key& result);

// Parse_Search_Key of the request's Search_Key with the context's Config.
void Parse_Context_Search_Key(Client_Context_R& ctx, Parsed_Search_Key& result);

// Completes one scanned term: a status term gets its STATUS_BOOLEAN flags
// from its letters (Search_Parse_Error "Can't parse string for matching
// statuses (ERR048)" for an unknown one); a property term naming a date key
// with a date value gets both patterns rewritten (reported at level DEBUG to
// Handler, which may be empty). Other terms are left as they are.
void Finish_Search_Term(Search_Record& term, const Message_Handler& handler,
                        const Silo_Config& config);

// Parses the selector of an access stanza like Parse_Search_Key, except that
// "${userid}" is not replaced by any user: it is kept as a user mark inside
// the patterns (silo/rules/user_marks.hpp), so that the parsed selector holds
// no user's ID and every check binds its own user as one literal value. A
// "${userid}" outside a pattern is a syntax error (ERR135). Property terms
// whose patterns hold a user mark are never date-rewritten. Same failures as
// Parse_Search_Key.
void parse_acl_selector(std::string_view selector, Context_Base_R& ctx, const Silo_Config& config,
                        Parsed_Search_Key& result);

}  // namespace tw
