// The two operation bodies about a window of days: the calendar
// (SHOW_CALENDAR: tickets whose Deadline, Scheduled or Review date falls on a
// day of the window) and the activity report (SHOW_ACTIVITY: tickets with
// history items inside the window, optionally only those of one user). Both
// run under the silo reader lock that the dispatcher holds, select once, and
// then make one pass over the selected rows, so a window of any length costs
// no more than the rows it shows.
#pragma once

#include "core/context.hpp"

namespace tw::operations {

// Turns Request.From_Time and To_Time into "%Y-%m-%d" dates (dates::
// Normalise_Date: full dates, month and day, day, weekday names, ".", +n/-n
// with d w m y) and stores them in Response.From_Time and To_Time. With
// Narrow_Search, Request.Search_Key is trimmed and becomes
// "p=last_update:]<from>: p=opened:[<to>:" alone when it was empty, "*" or
// "all" (any case), else that text, one blank and the old key.
// Throws: To_OLS's ERR097 for an empty text; Program_Error "“From time” does
// not match date format (ERR447)" or "“To time” does not match date format
// (ERR448)" (from tested first; nothing stored); Normalise_Date's own
// failures. The order of the two dates is not checked.
void Fixup_Times_And_Search(Client_Context_R& ctx, bool narrow_search);

// No silo: ERROR "Need an active silo! (ERR459)" and return. Else fixes the
// window (not narrowing the key), selects unsorted with list and read
// permission, and fills Response.Dated_Tickets with one record per day of
// the window that has tickets, in date order: DATE is 12:00 local time of
// the day, the rows are in selection order, and a row is on a day at most
// once, with D_COLUMN DT_DEADLINE when its first Deadline property equals
// the day, else DT_SCHEDULED for Scheduled, else DT_REVIEW for Review (only
// values written exactly "%Y-%m-%d" can equal a day). A start after the end
// gives no days. Failing to read a window end as a date of the years 1901 to
// 2399 sends ERROR (mode FULL) "Problem parsing date in Calendar_Search, got
// exception <text> (ERR455)" (ERR456 for the end) and rethrows.
void Calendar_Search(Client_Context_R& ctx);

// The user filter is off when Request.Search_User, trimmed, is empty, "*" or
// "any" (any case); else it is that user. No silo: ERROR "Need an active
// silo! (ERR446)" and return. Else fixes the window narrowing the key,
// selects unsorted with list and read permission, and for each row in order
// reads the ticket's history: an item passes when the date of its stamp is
// within the window (both ends included, compared as text) and, with the
// filter on, its WHO is the user (letter case ignored); items that do not
// pass get the change type INTERNAL_REMOVED. A ticket with a passing item is
// appended to Response.Selected with its ticket read anew and the marked
// history in H. Then INFORMATION "Found <no tickets | one ticket |  <n>
// tickets> after applying filter to history.". Failures pass on.
void Activity_Search(Client_Context_R& ctx);

}  // namespace tw::operations
