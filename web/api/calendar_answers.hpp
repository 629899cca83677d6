// The answers of the two time-window views: the calendar (GET
// /api/calendar/D1/D2/F: day by day, the tickets of search key F whose
// Scheduled, Review or Deadline date falls between D1 and D2) and the
// activity report (GET /api/activity/D1/D2/U/F: the tickets of F with
// history items between D1 and D2, by user U or, for U empty, "*" or "any",
// by anyone), and their tokens (GET /api/sct/D1/D2/F and /api/sat/D1/D2/U/F:
// the same operation, answering only the selected token). The window and
// the filtering are the operations' work (SHOW_CALENDAR, SHOW_ACTIVITY),
// run through the dispatcher; both select only tickets the user may list
// and read. Days and rows are written straight into the answer's text.
//
// Run on the request's thread; no state. Failures pass on with the members
// set so far.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/operation_model.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// "Scheduled", "Review" or "DEADLINE".
std::string_view Date_Column_Text(Date_Column column);

// Segments: "api", "calendar", D1, D2, F. Sets "result" "calendar",
// "dated_tickets" (per day: "date" as "%a %d %b %y" and "ymd_date" as
// "%Y%m%d" of the day in local time, "selected" with {"t", "d_column"} per
// row), "selected_token" (over every day's rows, in order), "invalid_count",
// "from_time" and "to_time" (the window as the operation read it).
void Calendar_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer);

// Segments: "api", "sct", D1, D2, F. "result" "sct" and the calendar's
// "selected_token".
void Calendar_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                           Streamed_Answer& answer);

// Segments: "api", "activity", D1, D2, U, F. Sets "result" "activity",
// "selected" ({"t", "h_full"} per row; "h_full" holds the history items the
// operation kept, in order), "selected_token", "invalid_count", "from_time"
// and "to_time".
void Activity_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer);

// Segments: "api", "sat", D1, D2, U, F. "result" "sat" and the activity's
// "selected_token".
void Activity_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                           Streamed_Answer& answer);

}  // namespace tw::web_api
