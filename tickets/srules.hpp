// Styling rules: the silo configuration fixes the letter case in which tags,
// property keys and property values are shown, and which tags and properties
// come first. Applied to tickets in memory before they are shown or matched;
// a styled ticket is never written back. The colour rules are not applied
// here (the browser client gets them as configured).
#pragma once

#include "core/silo_config.hpp"
#include "core/ticket_types.hpp"

namespace tw::srules {

// Applies Config's casing and ordering rules to T's TAGS and PROPERTIES, in
// four steps; every comparison ignores letter case and a replacement is the
// rule's own text, first matching entry wins:
//   1. each tag equal to an entry of srules_t_case becomes that entry;
//   2. for each entry of srules_t_priority, in order, the first remaining tag
//      equal to it moves to the front (in its own text); the rest follow in
//      their order;
//   3. each property key equal to an entry of srules_pk_case becomes that
//      entry; then, when srules_pkv_case has the (new) key, a value equal to
//      one of its list becomes that list entry;
//   4. for each key of srules_pk_priority, in order, the first remaining
//      property with that key moves to the front; the rest follow.
// Everything else of T stays. Applying twice gives what applying once gives.
// Raises nothing of its own; takes no lock.
void Apply_Srules(const Silo_Config& config, Ticket& t);

// Whether Apply_Srules may change a ticket under Config: false when it has
// no case and no priority rules, so that every ticket keeps its tags and
// properties as stored.
bool Changes_Tickets(const Silo_Config& config);

}  // namespace tw::srules
