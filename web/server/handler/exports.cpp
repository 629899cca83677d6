/*
 * Runs a ticket selection for the user and returns the rows as a CSV or JSON download. Both
 * exports take the filter and sort order from the path segments, let select leave its rows in the
 * client context, build the whole text in memory and only then fill the response. An empty
 * selection or an exception ends in the same error page, with the reason going to the server's
 * console rather than to the browser.
 */
#include "web/server/handler/exports.hpp"

#include <exception>
#include <string>

#include "core/quoting.hpp"
#include "operations/csv.hpp"
#include "operations/operations.hpp"
#include "selection/acl.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/pages/admission_pages.hpp"
#include "web/server/cache_control.hpp"
#include "web/server/global_server.hpp"

namespace tw::exports {

namespace {

void report(const UBS& text) {
  global_server::Get_Server_Context().Message(Message_Level::ERROR, text);
}

UBS srs(const UBS& filter, const UBS& sort) {
  return "SRS(3)=" + Quoted(filter) + ", SRS(4)=" + Quoted(sort);
}

void something_broke(httplib::Response& response) {
  // Starts from a fresh response, so headers that download may already have set, such as the
  // attachment name, do not survive into the error page.
  response = httplib::Response();
  response.status = 400;
  const std::string_view page = assets2::Something_Broke_HTML();
  response.set_content(page.data(), page.size(), "text/html");
}

// Runs the selection; true when it left rows.
bool select(Client_Context_R& ctx, const UBS& filter, const UBS& sort) {
  // The request fields must be complete before Dispatch, which reads the context; the rows stay in
  // ctx.Response.Selected, where the exports pick them up.
  ctx.Request.Via = Interface_Kind::WEB;
  ctx.Request.Operation = Operation::SELECT_TICKETS;
  ctx.Request.Search_Key = filter;
  ctx.Request.Sort_Order = sort;
  operations::Dispatch(ctx);
  return !ctx.Response.Selected.empty();
}

// A row's ticket as the user may see it: without its summary, entries and
// attachments unless the user may read it.
Ticket visible(Client_Context_R& ctx, const Ticket& ticket) {
  if (acl::Has_Ticket_Permission(ctx, ticket, ACL_Permission::ACL_READ)) return ticket;
  Ticket listed = ticket;
  // Only the copy is stripped; the selection's own row stays whole, and the ticket is still listed
  // with its remaining fields.
  listed.SUMMARY = MLS();
  listed.ENTRIES.clear();
  listed.ATTACHMENTS.clear();
  return listed;
}

void download(httplib::Response& response, UBS&& body, const char* type, const char* file) {
  response.status = 200;
  response.body = std::move(body);
  response.set_header("Content-Type", type);
  response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
  response.set_header("Content-Disposition", std::string("attachment; filename=\"") + file + "\"");
}

UBS json_rows(Client_Context_R& ctx, bool full) {
  UBS out = "[";
  const Select_And_Sort_Vectors& rows = ctx.Response.Selected;
  // Shared by both branches below, so that the full list can run inside the lock's scope and the
  // short one without it.
  auto append_rows = [&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Select_And_Sort& row = rows[i];
      Ticket t;
      if (full) {
        ticket_ops::Read(ctx, row.T.NUMBER, t);
        // Unlike visible, this does not strip a ticket the user may not read: an exception raised
        // here abandons the whole export, not just the row.
        acl::Require_Ticket_Permission(ctx, t, ACL_Permission::ACL_READ);
        // Both times come from the selected row, not from the ticket just read; they are added to
        // the local copy only and are not stored.
        t.PROPERTIES.push_back({To_OLS("Opened"), To_OLS(row.H_FIRST.TIMESTAMP_8601)});
        t.PROPERTIES.push_back({To_OLS("Last_update"), To_OLS(row.H_LAST.TIMESTAMP_8601)});
      } else {
        t = visible(ctx, row.T);
      }
      out += ticket_ops::Ticket_To_JSON_String(t);
      // With three rows, commas follow rows 0 and 1 but not row 2, as JSON allows no trailing
      // comma.
      if (i + 1 < rows.size()) out += ',';
    }
  };
  if (full) {
    // Holds the reader lock across all the reads, not per ticket; leaving the block releases it,
    // also when a row throws.
    const inner_lock::Scoped_Silo_Lock lock(ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                            "TWDESK1Conn full JSON list");
    append_rows();
  } else {
    append_rows();
  }
  out += ']';
  return out;
}

}  // namespace

// Needs at least three segments: the at calls stand outside the try, so a missing one throws to
// the caller instead of giving the error page.
void CSV_Export(Client_Context_R& ctx, const UBS_Vectors& segments, httplib::Response& response) {
  const UBS& filter = segments.at(1);
  const UBS& sort = segments.at(2);
  try {
    if (!select(ctx, filter, sort)) {
      report("Nothing to return from CSV listing operation " + srs(filter, sort) + " (ERR243)");
      something_broke(response);
      return;
    }
    UBS text;
    try {
      text = csv::CSV_Header_Line();
      for (const Select_And_Sort& row : ctx.Response.Selected) {
        Select_And_Sort shown = row;
        shown.T = visible(ctx, row.T);
        text += csv::CSV_Ticket_Line(shown);
      }
    } catch (const std::exception& e) {
      // The inner handlers only record which stage failed and rethrow. A failure here thus logs
      // ERR457 and then ERR244, and the outer handler alone builds the error page.
      report("Exception during CSV append to stream — " + std::string(e.what()) + " (ERR457)");
      throw;
    }
    try {
      download(response, std::move(text), "text/csv; charset=utf-8", "tickets.csv");
    } catch (const std::exception& e) {
      report("Exception during CSV response from stream — " + std::string(e.what()) + " (ERR458)");
      throw;
    }
  } catch (const std::exception& e) {
    report("Exception during CSV listing operation " + srs(filter, sort) + " — " +
           std::string(e.what()) + " (ERR244)");
    something_broke(response);
  }
}

// Works as CSV_Export does, with the same need for three segments; the first also picks between
// full tickets read one by one and the rows as selected.
void JSON_Export(Client_Context_R& ctx, const UBS_Vectors& segments, httplib::Response& response) {
  const bool full = segments.at(0) == "jsonlistfull";
  const UBS& filter = segments.at(1);
  const UBS& sort = segments.at(2);
  try {
    if (!select(ctx, filter, sort)) {
      report("Nothing to return from JSON listing operation " + srs(filter, sort) + " (ERR250)");
      something_broke(response);
      return;
    }
    UBS text;
    try {
      text = json_rows(ctx, full);
    } catch (const std::exception& e) {
      report("Exception during JSON append to stream — " + std::string(e.what()) + " (ERR460)");
      throw;
    }
    try {
      download(response, std::move(text), "application/json", "tickets.json");
    } catch (const std::exception& e) {
      report("Exception during JSON response from stream — " + std::string(e.what()) + " (ERR461)");
      throw;
    }
  } catch (const std::exception& e) {
    report("Exception during JSON listing operation " + srs(filter, sort) + " — " +
           std::string(e.what()) + " (ERR248)");
    something_broke(response);
  }
}

}  // namespace tw::exports
