/*
 * Answers the calendar and activity queries, each in a full form and a token-only form. Both forms
 * of a query run the same dispatch, which leaves its rows in the context's response. The full form
 * writes the rows out and builds the token along the way; the short form walks the same rows for
 * the token alone. Since both start from ":" and extend it in the same row order, equal selections
 * give equal tokens.
 */
#include "web/api/calendar_answers.hpp"

#include <chrono>
#include <utility>

#include "core/time_format.hpp"
#include "operations/operations.hpp"
#include "web/api/answer_stream.hpp"
#include "web/api/listing_answers.hpp"

namespace tw::web_api {

namespace {

using answer_stream::Array_Writer;
using answer_stream::Object_Writer;

// The path supplies from, to and search key at positions 2 to 4. A shorter path makes at() throw
// before anything is dispatched.
void show_calendar(const UBS_Vectors& segments, Client_Context_R& ctx) {
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  request.Operation = Operation::SHOW_CALENDAR;
  request.From_Time = segments.at(2);
  request.To_Time = segments.at(3);
  request.Search_Key = segments.at(4);
  operations::Dispatch(ctx);
}

// Differs from the calendar's path in having the user at position 4, which moves the search key to
// 5.
void show_activity(const UBS_Vectors& segments, Client_Context_R& ctx) {
  Operation_Request& request = ctx.Request;
  request.Via = Interface_Kind::WEB;
  request.Operation = Operation::SHOW_ACTIVITY;
  request.From_Time = segments.at(2);
  request.To_Time = segments.at(3);
  request.Search_User = segments.at(4);
  request.Search_Key = segments.at(5);
  operations::Dispatch(ctx);
}

// Must follow the dispatch, because the times reported are those in the response, not the texts
// from the path.
void set_window(Client_Context_R& ctx, Streamed_Answer& answer) {
  const Operation_Response& response = ctx.Response;
  answer.Set_Integer("invalid_count", response.Invalid_Count);
  answer.Set_String("from_time", response.From_Time);
  answer.Set_String("to_time", response.To_Time);
}

// Writes one day with its tickets and extends the token by each row. For 5 March 2024 the two
// dates read "Tue 05 Mar 24" and "20240305". A ticket listed under two days extends the token
// twice.
void write_day(UBS& out, int level, const Day_Tickets& day, UBS& token) {
  const Time date = std::chrono::time_point_cast<std::chrono::microseconds>(day.DATE);
  Object_Writer object(out, level);
  object.String("date", time_format::Format_Time("%a %d %b %y", date));
  object.String("ymd_date", time_format::Format_Time("%Y%m%d", date));
  object.Key("selected");
  Array_Writer rows(out, object.Inner());
  for (const Select_And_Sort& row : day.SELECTED_TICKETS) {
    rows.Next();
    Object_Writer r(out, rows.Inner());
    r.Key("t");
    answer_stream::Append_Ticket(out, row.T, r.Inner());
    r.String("d_column", Date_Column_Text(row.D_COLUMN));
    r.Close();
    Extend_Token(token, row);
  }
  // Both writers append to the same text, so the inner array has to be closed before the object
  // around it.
  rows.Close();
  object.Close();
}

void write_activity_row(UBS& out, int level, const Select_And_Sort& row) {
  Object_Writer object(out, level);
  object.Key("t");
  answer_stream::Append_Ticket(out, row.T, object.Inner());
  object.Key("h_full");
  Array_Writer items(out, object.Inner());
  for (const History_Item& item : row.H) {
    // Skipped before Next is called, so that an omitted item does not start an array element.
    if (item.CHANGE == Change_Type::INTERNAL_REMOVED) continue;
    items.Next();
    answer_stream::Append_History_Item(out, row.T.NUMBER, item, items.Inner());
  }
  items.Close();
  object.Close();
}

// Writes Items as an array at Level, each by Write(Item, its level), and lets
// each item's memory go once it is written.
template <typename Items, typename Write>
void write_consumed(UBS& out, int level, Items& items, Write write) {
  Array_Writer array(out, level);
  for (auto& item : items) {
    array.Next();
    write(item, array.Inner());
    // Moving the item into a local frees its memory at the end of each pass, so the rows shrink
    // while the text grows. The container keeps its length but its items are spent, so whatever is
    // needed from them has to be gathered inside write.
    const auto written = std::move(item);
  }
  array.Close();
}

}  // namespace

std::string_view Date_Column_Text(Date_Column column) {
  switch (column) {
    case Date_Column::DT_SCHEDULED:
      return "Scheduled";
    case Date_Column::DT_REVIEW:
      return "Review";
    case Date_Column::DT_DEADLINE:
      return "DEADLINE";
  }
  // Reached only by a value outside the enumeration, which is then shown as scheduled.
  return "Scheduled";
}

void Calendar_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer) {
  show_calendar(segments, ctx);
  answer.Set_Result("calendar");
  UBS token = ":";
  answer.Set_Written("dated_tickets", [&](UBS& out, int level) {
    // The token grows inside this callback because the rows are gone afterwards. For the same
    // reason "selected_token" can be set only after "dated_tickets".
    write_consumed(out, level, ctx.Response.Dated_Tickets,
                   [&](const Day_Tickets& day, int inner) { write_day(out, inner, day, token); });
  });
  answer.Set_String("selected_token", token);
  set_window(ctx, answer);
}

void Calendar_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                           Streamed_Answer& answer) {
  show_calendar(segments, ctx);
  answer.Set_Result("sct");
  UBS token = ":";
  // Visits days and rows in the order write_day does, which keeps this token equal to the full
  // answer's.
  for (const Day_Tickets& day : ctx.Response.Dated_Tickets) {
    for (const Select_And_Sort& row : day.SELECTED_TICKETS) Extend_Token(token, row);
  }
  answer.Set_String("selected_token", token);
}

void Activity_Answer(const UBS_Vectors& segments, Client_Context_R& ctx, Streamed_Answer& answer) {
  show_activity(segments, ctx);
  answer.Set_Result("activity");
  UBS token = ":";
  answer.Set_Written("selected", [&](UBS& out, int level) {
    write_consumed(out, level, ctx.Response.Selected, [&](const Select_And_Sort& row, int inner) {
      write_activity_row(out, inner, row);
      // Taken from the row before write_consumed releases it.
      Extend_Token(token, row);
    });
  });
  answer.Set_String("selected_token", token);
  set_window(ctx, answer);
}

void Activity_Token_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                           Streamed_Answer& answer) {
  show_activity(segments, ctx);
  answer.Set_Result("sat");
  UBS token = ":";
  // Nothing is written per row here, so the rows can stay in place and be read as they are.
  for (const Select_And_Sort& row : ctx.Response.Selected) Extend_Token(token, row);
  answer.Set_String("selected_token", token);
}

}  // namespace tw::web_api
