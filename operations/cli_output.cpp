/*
 * Prints the response of a finished operation as text, with the layout chosen by the operation in
 * the request. An operation that the switch does not name prints at most the leading empty line.
 * Rows come out in the order the response holds them, except that tags, property keys and property
 * values are first gathered in a set to drop repeats. The helpers share the one Writer that
 * Print_Response builds from the output mode and the caller's buffer.
 */
#include "operations/cli_output.hpp"

#include <cstddef>
#include <string_view>

#include "core/errors.hpp"
#include "core/time_format.hpp"
#include "selection/cache/file_cache.hpp"
#include "silo/silo_meta.hpp"

namespace tw::cli_output {

namespace {

void write_silos(Writer& out, const Operation_Response& response) {
  // Positions count from 1, so an Active_Silo_Index of 2 marks the second silo, and 0 matches no
  // line and means that none is active.
  std::int32_t position = 0;
  for (const UBS& silo : response.Silos) {
    ++position;
    out.Emit(silo);
    if (position == response.Active_Silo_Index) out.Emit(" (active)");
    out.Emit_New_Line();
  }
  if (response.Active_Silo_Index == 0) out.Emit_Line("No active silos.");
}

void write_bucket_dump(Writer& out, Client_Context_R& ctx) {
  // Text written so far goes out first, so that such a message cannot appear ahead of it.
  out.Flush();  // reading the configuration may send messages
  silo_meta::Read(ctx);
  for (const Select_And_Sort& row : ctx.Response.Selected) {
    out.Emit_Line(file_cache::Cache_File_Name(ctx, row.T.NUMBER) + " " + row.T.NUMBER);
  }
}

void write_counts(Writer& out, const Operation_Request& request,
                  const Operation_Response& response) {
  // Entry i of Selected_By_Key belongs to Search_Keys[i], and this check keeps the loop below from
  // reading past the end. A selector that matched nothing still needs its empty entry, and is
  // printed with a count of zero.
  if (response.Selected_By_Key.size() < request.Search_Keys.size()) {
    throw Program_Error("Counts missing for some selectors (ERR722)");
  }
  for (std::size_t i = 0; i < request.Search_Keys.size(); ++i) {
    out.Emit_Line("Selector " + request.Search_Keys[i] + " matched " +
                  Count_Image(static_cast<std::int64_t>(response.Selected_By_Key[i].size())));
  }
}

// Later occurrences replace earlier ones that differ only in letter case.
void include(OLS_Sets& set, const OLS& text) {
  // Inserting alone would keep the element already there, because the set treats both spellings as
  // equal. With the erase, "Home" followed by "home" leaves "home".
  set.erase(text);
  set.insert(text);
}

void write_values(Writer& out, const Operation_Request& request,
                  const Operation_Response& response) {
  OLS_Sets values;
  for (const Select_And_Sort& row : response.Selected) {
    if (request.Operation == Operation::LIST_TAGS) {
      for (const OLS& tag : row.T.TAGS) include(values, tag);
      // Tags are all that LIST_TAGS needs, so the row's properties are passed over.
      continue;
    }
    for (const Property& p : row.T.PROPERTIES) {
      if (request.Operation == Operation::LIST_PROPERTIES_K) {
        include(values, p.KEY);
      } else if (p.KEY == request.Key) {
        // Reached for LIST_PROPERTIES_KV, the only other operation sent here, and only for
        // properties with the requested key.
        include(values, p.VALUE);
      }
    }
  }
  for (const OLS& value : values) out.Emit_Line(value.str());
}

void write_date_range(Writer& out, const Operation_Response& response) {
  out.Emit_Line("Date range: " + response.From_Time + " to " + response.To_Time);
  out.Emit_New_Line();
}

std::string_view column_label(Date_Column column) {
  // The labels are padded to nine characters, the length of "Scheduled", so that the ticket
  // headings line up. DT_SCHEDULED leaves the switch for the shared return, which also serves a
  // value outside the enumeration.
  switch (column) {
    case Date_Column::DT_REVIEW:
      return "Review   ";
    case Date_Column::DT_DEADLINE:
      return "DEADLINE ";
    case Date_Column::DT_SCHEDULED:
      break;
  }
  return "Scheduled";
}

void write_calendar(Writer& out, const Operation_Response& response) {
  Write_Validation_Count(out, response.Invalid_Count);
  write_date_range(out, response);
  for (const Day_Tickets& day : response.Dated_Tickets) {
    // The date line is printed even for a day whose ticket list is empty.
    out.Emit_Line(time_format::Format_Time("%a %d %b %y", day.DATE));
    out.Emit_New_Line();
    for (const Select_And_Sort& row : day.SELECTED_TICKETS) {
      out.Emit(column_label(row.D_COLUMN));
      out.Emit("  ");
      Write_Ticket_Heading(out, row.T);
    }
    out.Emit_New_Line();
  }
}

void write_activity_listing(Writer& out, const Operation_Response& response) {
  Write_Validation_Count(out, response.Invalid_Count);
  write_date_range(out, response);
  for (const Select_And_Sort& row : response.Selected) {
    out.Emit_New_Line();
    Write_Ticket_Heading(out, row.T);
    // The activities come from the row's own history items; a row without them still shows its
    // ticket heading.
    for (const History_Item& item : row.H) Write_Activity(out, row.T, item);
    out.Emit_New_Line();
  }
}

}  // namespace

void Print_Response(Client_Context_R& ctx, bool operation_failed, Output_Mode mode, UBS& buffer) {
  // After a failure the response may be only partly filled, so nothing is printed, not even the
  // empty line.
  if (operation_failed) return;
  Writer out(mode, buffer);
  const Operation_Request& request = ctx.Request;
  const Operation_Response& response = ctx.Response;
  // Left out for a quiet run, whose output then starts with its first result.
  if (!request.Quiet) out.Emit_New_Line();
  switch (request.Operation) {
    case Operation::SHOW_SILOS:
      write_silos(out, response);
      break;
    case Operation::DUMP_T_CACHE_N:
      write_bucket_dump(out, ctx);
      break;
    case Operation::LIST_TICKET_NUMBERS:
      for (const Select_And_Sort& row : response.Selected) out.Emit_Line(row.T.NUMBER.str());
      break;
    case Operation::SELECT_TICKETS:
      Write_Ticket_List(out, response);
      break;
    case Operation::SHOW_TICKET:
      Show_Ticket(out, response);
      break;
    case Operation::COUNT_TICKETS:
      write_counts(out, request, response);
      break;
    case Operation::LIST_TAGS:
    case Operation::LIST_PROPERTIES_K:
    case Operation::LIST_PROPERTIES_KV:
      write_values(out, request, response);
      break;
    case Operation::SHOW_CALENDAR:
      write_calendar(out, response);
      break;
    case Operation::SHOW_ACTIVITY:
      write_activity_listing(out, response);
      break;
    default:
      break;
  }
}

void Print_Response(Client_Context_R& ctx, bool operation_failed) {
  // The Writer is built with a buffer in either mode, so the console form supplies a local one
  // that lasts for the call.
  UBS unused;
  Print_Response(ctx, operation_failed, Output_Mode::To_Console, unused);
}

}  // namespace tw::cli_output
