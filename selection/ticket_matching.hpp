// The one routine that decides whether a ticket satisfies a parsed search
// key: listings, access rules and validation rules all match through it. It
// reads only the ticket's number, title, summary, status, tags and properties
// (never entries, attachments or history) and depends on nothing but the key
// and the ticket: no state, no lock, no file, no message; any thread.
#pragma once

#include "core/search_types.hpp"
#include "core/ticket_types.hpp"

namespace tw {

// True when Key selects every ticket, or when some group of its
// specification matches Ticket (groups tried in order, the first match ends
// the search); false for an empty specification.
// Throws what Compare_UBS throws for a term it reaches (ERR041 for an UNSET
// match mode, ERR660 for an empty SUBSTRING or PREFIX pattern).
bool Ticket_Matches_Selector(const Parsed_Search_Key& key, const Ticket& ticket);

// True when every term of Group holds for Ticket (terms tried in order, the
// first false one ends the group); true for a group without terms. An
// inverted term negates its whole result (an inverted tag term holds when no
// tag matches). Throws as Ticket_Matches_Selector.
bool Ticket_Matches_AND_Selector(const AND_Search_Vectors& group, const Ticket& ticket);

}  // namespace tw
