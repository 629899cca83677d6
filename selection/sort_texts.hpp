// The sort texts of a ticket: for each key of a sort rule, one text that
// compares with the plain byte order the way the key orders tickets. The
// texts are made once per selected row and live only inside the selection,
// so their form serves the order alone:
//   - dates are compared as written, and a missing date is Far_Future_Date;
//   - numbers compare by value: a u key's number is written with an offset
//     that makes every value non-negative, ten digits wide; digit runs in
//     ticket numbers and in m keys are written nine digits wide, longer runs
//     behind a marker and their length, so that 999999999 sorts before
//     1000000000.
// No state, no locks; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/silo_config.hpp"
#include "core/ticket_types.hpp"
#include "selection/sort_types.hpp"

namespace tw {

// The least of Far_Future_Date and the values of the first Deadline,
// Scheduled and Review properties of Ticket (keys with letter case ignored),
// compared as one-line texts. A value that is not a date YYYY-MM-DD still
// takes part; one above "9999-99-99" is never chosen.
OLS Sort_Date_Value(const Ticket& ticket);

// The sort text of one key for a ticket that a selection considers.
//   Working: the ticket with its derived properties (Opened, Last_update,
//            Earliest), read by the custom keys v u p m;
//   Styled:  the stored ticket with srules applied, read by n t s d h r e;
//   First, Last: its first and last history items, read by f and l.
// Config supplies vrules_pkv_values for v. Never throws for any input.
UBS sort_text(const Sort_Spec& spec, const Silo_Config& config, const Ticket& working,
              const Ticket& styled, const History_Item& first, const History_Item& last);

// sort_text of every key of Rule, in rule order (empty for the empty rule).
UBS_Vectors sort_texts(const Sort_Spec_Vectors& rule, const Silo_Config& config,
                       const Ticket& working, const Ticket& styled, const History_Item& first,
                       const History_Item& last);

// The parts used above, each giving a text that orders like its input:
// a whole number (u key) as ten digits after adding 2**31;
UBS numeric_sort_text(std::int32_t value);
// a property value as its words and numbers (m key): letters and digits kept,
// every run of other bytes one blank, a number that stands alone or ends the
// value written by value; "Release 2.10 beta" gives
// "Release 000000002 000000010 beta";
UBS natural_order_text(std::string_view value);
// a ticket number with each digit run written by value, so that ticket 10000
// sorts after ticket 9999 and T10 after T9.
UBS ticket_number_sort_text(const TNS& number);

}  // namespace tw
