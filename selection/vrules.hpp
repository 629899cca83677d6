// Validation rules: the checks that the silo configuration (and four built-in
// rules) make of a ticket, each problem found becoming one message text. A
// ticket is never refused or changed: the messages are shown beside it.
#pragma once

#include "core/context.hpp"
#include "core/silo_config.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::vrules {

// Adds to Messages (not cleared first; an ordered set) one text for each
// problem of T, checking in this order (keys and values compared ignoring
// letter case):
//   1-4. Deadline_Warning without Deadline, and Scheduled_Repeats,
//        Review_Repeats, Deadline_Repeats without their date property;
//   5.   for rule N (from 1) of vrules_pk_required whose selector, parsed
//        anew with Ctx and Config, matches T while T lacks its key:
//        "Ticket matches selector <selector>, but doesn't have required key
//        “<key>” (vrules_pk_required  <N>)";
//   6.   for each property whose key has an entry in vrules_pkv_values and
//        whose value is none of the permitted ones: "Ticket has key <key>,
//        but value “<value>” isn't in permitted values: “<v1>” “<v2>”
//        (vrules_pkv_values)".
// Keys and values in texts are T's; selectors and permitted values Config's.
// Throws only what the search-key parser throws (a malformed selector, or
// "${userid}" with a context that has no user); Messages keeps what was
// added before. Takes no lock.
void Validate_Ticket(const Ticket& t, const Silo_Config& config, Context_Base_R& ctx,
                     UBS_Sets& messages);

}  // namespace tw::vrules
