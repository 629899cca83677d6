// The property procedures shared by the operations that create and change
// tickets: adding, removing and replacing a key/value pair of a ticket held
// in memory, and moving a Scheduled, Deadline or Review date on by the
// ticket's repeat rule (<key>_Repeats). Each change is recorded as a
// history item of the operation (Record_History, with the context's user ID
// and NUM2 0); the caller writes the ticket file and then flushes those items
// (Flush_History). The procedures check no permission, special-property or
// format rule: the callers do.
//
// Pairs are equal when their keys and their values are equal with letter
// case ignored; "first" means lowest position. Texts quoted in messages and
// history items are the ones the caller passed. Warnings go to the context
// at WARNING and reports at INFORMATION, both in mode NONE; they are not
// failures. No lock is taken; the context belongs to one thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/local_time.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::operations {

// Appends (Key, Value) and records PROPERTY_CHANGE "Added property
// “<key>”:“<value>”"; when the pair is there already, only the warning
// "Key/value already present, ignoring (WRN156)".
void Add_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& value);

// Deletes the first pair equal to (Key, Value) and records PROPERTY_CHANGE
// "Removed property “<key>”:“<value>”"; when there is none, the warning
// "Key/value not present, ignoring (WRN157)" if Warn, else nothing.
void Remove_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& value,
                     bool warn);

// Replaces (Key, Old_Value) by (Key, New_Value), the new pair going to the
// end of the list:
//   old pair there, values equal: WRN153 "Key/value already present,
//     ignoring (WRN153)", nothing changes;
//   old pair missing: WRN154 "Key/value not present, ignoring (WRN154)",
//     then as below (the new pair is added with the "Added property" item);
//   new pair there already (after the old one went): WRN155 "Key/value
//     already present, ignoring (WRN155)"; a removed old pair is recorded
//     with the "Removed property" item;
//   otherwise PROPERTY_CHANGE "Replaced property value for key “<key>”, was
//     “<old>”, now “<new>”".
void Replace_Property(Client_Context_R& ctx, Ticket& ticket, const OLS& key, const OLS& old_value,
                      const OLS& new_value);

// Moves the date property Key (Scheduled, Deadline or Review) on by the rule
// in the first property <Key>_Repeats, from the first Key property, as
// dates::Next_Repeat_Date does (+N<u> once, ++N<u> until after today, .+N<u>
// from today). Without <Key>_Repeats: nothing. Without Key: the warning
// "This ticket has property <key>_Repeats but doesn't have <key> property."
// Otherwise records STATUS_CHANGE "Auto-change “<key>” due to _Repeats
// property", calls Replace_Property(Key, old date, new date) and reports
// "Changed property <key> from <old> to <new> due to _Repeats rule" at
// INFORMATION, also when the date did not change (Replace_Property then
// warns). Throws what Next_Repeat_Date throws (Range_Error,
// Invalid_Date_Error, ERR010 for an unreadable rule), To_OLS's ERR097 for an
// empty Key; the ticket is unchanged then. Now stands for the current time.
void Repeats_Auto_Change(Client_Context_R& ctx, std::string_view key, Ticket& ticket);
void Repeats_Auto_Change(Client_Context_R& ctx, std::string_view key, Ticket& ticket, Time now);

// The re-opening of a repeating ticket, for the status operation: when
// New_Status is Done, Cancelled or Abandoned and the ticket has a
// Scheduled_Repeats, Deadline_Repeats or Review_Repeats property, reports
// "Re-opening this ticket due to _Repeats property." at INFORMATION, sets
// New_Status to Open, records STATUS_CHANGE "Auto-changed status to “Open”
// due to _Repeats property", runs Repeats_Auto_Change for Scheduled, Deadline
// and Review in that order and returns true. Otherwise changes nothing and
// returns false. The ticket's STATUS is left to the caller. Throws what
// Repeats_Auto_Change throws.
bool Reopen_For_Repeats(Client_Context_R& ctx, Ticket& ticket, Status& new_status);
bool Reopen_For_Repeats(Client_Context_R& ctx, Ticket& ticket, Status& new_status, Time now);

}  // namespace tw::operations
