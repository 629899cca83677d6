/*
 * Turns a request into a page, a download, an API answer or an error page by trying one matcher
 * after another. Each matcher returns false to let the next one try, and true once the response is
 * settled, which includes a refusal. The request state carries the path, its segments, the server
 * kind and the context through all of them. A GET that nothing takes ends as 404, and a request
 * that is neither a GET nor an API POST ends as 501.
 */
#include "web/server/handler/page_routes.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/silo_meta.hpp"
#include "web/api/web_api.hpp"
#include "web/assets/embedded_assets.hpp"
#include "web/pages/assets2.hpp"
#include "web/pages/attachment_downloads.hpp"
#include "web/pages/gui_attachments.hpp"
#include "web/server/cache_control.hpp"
#include "web/server/handler/cross_site.hpp"
#include "web/server/handler/exports.hpp"
#include "web/server/signals.hpp"

namespace tw::page_routes {

namespace {

using global_server::Server_T;
using request_handler::Request_State;

constexpr const char* k_html = "text/html; charset=utf-8";

// What page() does about Cache-Control: CACHEABLE and UNCACHED each set their own value, while
// PLAIN sets no header and leaves the choice to the browser.
enum class Page_Cache { CACHEABLE, PLAIN, UNCACHED };

void page(httplib::Response& response, const UBS& html, Page_Cache cache) {
  response.status = 200;
  response.set_content(html, k_html);
  if (cache == Page_Cache::CACHEABLE) {
    response.set_header("Cache-Control", cache_control::Static_Cache);
  } else if (cache == Page_Cache::UNCACHED) {
    response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
  }
}

void error_page(Request_State& state, httplib::Response& response, assets2::Error_Page_Kind kind) {
  response.status = kind == assets2::Error_Page_Kind::NOT_FOUND ? 404 : 501;
  response.set_content(assets2::Error_Page(state.Ctx, kind), "text/html");
}

void not_found(Request_State& state, httplib::Response& response) {
  state.Debug_Log("Wrote not found string", "Not found");
  error_page(state, response, assets2::Error_Page_Kind::NOT_FOUND);
}

// Returns true when the path is a command, even if the cross-site check refused it: the refusal is
// then the answer, and no later route may replace it. The check stands before the effect in each
// branch.
bool special_command(Request_State& state, httplib::Response& response) {
  const std::string& path = state.Request.path;
  const char* result = nullptr;
  if (path == "/sc/silo_reload") {
    if (cross_site::Refused_Cross_Site(state, response)) return true;
    silo_meta::Invalidate_Meta_Cache();
    state.Debug_Log("Silo metadata reload request");
    result = "OK, requested silo metadata reload";
  } else if (path == "/sc/revisit_cache") {
    if (cross_site::Refused_Cross_Site(state, response)) return true;
    // Without a search cache there is nothing to write back, and the command still answers OK.
    if (state.Ctx.Search_Cache) state.Ctx.Search_Cache->Request_Writeback();
    state.Debug_Log("Cache revisit request");
    result = "OK, requested cache revisit";
  } else if (path == "/sc/stop_twdesk" && state.Kind == Server_T::S_UWS) {
    // On another server kind this path does not match at all, so it falls through to the later
    // routes instead of being refused here.
    if (cross_site::Refused_Cross_Site(state, response)) return true;
    signals::Request_Stop();
    state.Debug_Log("Stop TWDESK request");
    result = "OK, stopping";
  } else {
    return false;
  }
  page(response, assets2::Special_Command_Result_Page(state.Ctx, result), Page_Cache::UNCACHED);
  return true;
}

// Looks the whole path up in a table and calls the builder of the matching row, so a new page
// without parameters needs only a new row.
bool fixed_page(Request_State& state, httplib::Response& response) {
  struct Fixed {
    std::string_view path;
    // Called only on a match, with the context of the current request; the table itself is static
    // and shared, so it must hold nothing that belongs to one request.
    UBS (*build)(const Client_Context_R&);
    std::string_view debug_text;
    std::string_view label;
  };
  static const Fixed k_pages[] = {
      {"/", assets2::Front_Page, "Wrote front page", "Front page"},
      {"/changepw", assets2::Change_Password_Page, "Wrote change password", "Change password"},
      {"/hso", assets2::Predefined_Searches_Page, "Wrote front page, predefined searches only",
       "Predefined searches"},
      {"/hnt", assets2::New_Ticket_Page, "Wrote front page, new ticket only", "New ticket page"},
      {"/sc", assets2::Special_Commands_Page, "Wrote special commands page",
       "Special commands page"},
  };
  for (const Fixed& fixed : k_pages) {
    if (state.Request.path == fixed.path) {
      state.Debug_Log(fixed.debug_text, fixed.label);
      page(response, fixed.build(state.Ctx), Page_Cache::CACHEABLE);
      return true;
    }
  }
  return false;
}

// The attachment number of /file/N/A: a whole decimal number of 1 or more.
int attachment_number(const UBS& text) {
  // stoll stores here how many characters it read, which shows whether something follows the
  // number.
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // "12" reads 2 of 2 characters and passes; "12x" reads 2 of 3 and fails. "2147483648" fits a
  // long long but is one above the upper bound, which keeps the cast to int below from changing
  // the value.
  if (used == 0 || used != text.size() || value < 1 || value > 2147483647) {
    throw Constraint_Error("Attachment number " + Quoted(text) +
                           " is not a whole number of 1 or more (ERR931)");
  }
  return static_cast<int>(value);
}

// Routes 15 to 18: the desktop windows (twdesk), the ZIP download
// (twhall) and the download of one attachment (both). The windows lock the
// silo through the request's context only (inside the window operations):
// a lock through the one shared server context would be shared by every
// request that holds it.
bool attachment_route(Request_State& state, httplib::Response& response) {
  const bool desk = state.Kind == Server_T::S_UWS;
  const bool add = desk && state.Route_Is(2, "attach");
  const bool view = desk && state.Route_Is(2, "files");
  const bool zip = !desk && state.Route_Is(2, "zip");
  const bool file = state.Route_Is(3, "file");
  // Leaves before the ticket number is parsed, so a path of another route cannot fail here over
  // its second segment.
  if (!add && !view && !zip && !file) return false;
  // Only the two window routes act on the desktop, so only they are checked, and before the number
  // is parsed: a refused request gets the refusal even when its number is malformed.
  if ((add || view) && cross_site::Refused_Cross_Site(state, response)) return true;
  const TNS number = To_TNS(state.Segments[1]);
  if (file) {
    // The attachment number is parsed before the download is called, so a bad one throws while the
    // response is still untouched.
    response = attachments::Download_File(state.Ctx, number, attachment_number(state.Segments[2]));
  } else if (zip) {
    response = attachments::Zip_File(state.Ctx, number);
  } else if (add) {
    gui_attachments::Create_Add_Window(state.Ctx, global_server::Get_Server_Context(), number);
    // Opening the window is an effect of the GET, so a cached copy of this page would skip it.
    page(response, assets2::Attach_Files_Page(state.Ctx, number.str()), Page_Cache::UNCACHED);
  } else {
    gui_attachments::Create_View_Window(state.Ctx, global_server::Get_Server_Context(), number);
    response.status = 200;
    response.set_content(R"({"result": "ok"})", "application/json");
    response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
  }
  return true;
}

// Returns false when no route matched, and the caller then writes the not-found page.
bool get_route(Request_State& state, httplib::Response& response) {
  const UBS_Vectors& s = state.Segments;
  if (fixed_page(state, response) || special_command(state, response)) return true;
  if (state.Request.path == "/doc/manual") {
    state.Debug_Log("Wrote manual", "Manual");
    page(response, UBS(embedded_assets::Manual_HTML()), Page_Cache::CACHEABLE);
    return true;
  }
  if (state.Request.path == "/search") {
    state.Debug_Log("Wrote search page", "Search page");
    page(response, assets2::Search_Page(state.Ctx), Page_Cache::CACHEABLE);
    return true;
  }
  // Does not check its index: use it only after Route_Is has confirmed the segment count, as with
  // count 3 for low(1) and low(2).
  const auto low = [&](std::size_t i) { return misc::To_Lower(s[i]); };
  if (state.Route_Is(3, "list")) {
    page(response, assets2::List_Page(state.Ctx, low(1), low(2)), Page_Cache::PLAIN);
    return true;
  }
  if (state.Route_Is(4, "calendar")) {
    page(response, assets2::Calendar_Page(state.Ctx, low(1), low(2), low(3)), Page_Cache::PLAIN);
    return true;
  }
  if (state.Route_Is(5, "activity")) {
    page(response, assets2::Activity_Page(state.Ctx, low(1), low(2), low(3), low(4)),
         Page_Cache::PLAIN);
    return true;
  }
  if (state.Route_Is(2, "ticket")) {
    // Characters outside the set are dropped, not refused: "ab-12" becomes "AB12".
    const UBS number = misc::To_Upper(misc::Keep_Characters(
        s[1], "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    page(response, assets2::Ticket_Page(state.Ctx, number), Page_Cache::PLAIN);
    return true;
  }
  if (attachment_route(state, response)) return true;
  // The size is tested first, so s[0] is not read from an empty list; "/api" alone has one segment
  // and does not match.
  if (s.size() >= 2 && s[0] == "api") {
    response = web_api::Handle_Get(s, state.Request, state.Ctx);
    state.Debug_Log(state.Request.path, "API/GET " + state.Join_Segments());
    return true;
  }
  if (state.Route_Is(3, "csvlist")) {
    // The exporter fills the response itself and gets the segments as they are, without the
    // lower-casing done for the list pages.
    exports::CSV_Export(state.Ctx, s, response);
    return true;
  }
  if (state.Route_Is(3, "jsonlist") || state.Route_Is(3, "jsonlistfull")) {
    exports::JSON_Export(state.Ctx, s, response);
    return true;
  }
  return false;
}

}  // namespace

void Route(Request_State& state, httplib::Response& response) {
  if (state.Is_GET()) {
    if (get_route(state, response)) return;
    not_found(state, response);
    return;
  }
  // A POST to "/api" alone has too few segments and gets the 501 page below, like a POST to any
  // path outside the API.
  if (state.Is_POST() && state.Segments.size() >= 2 && state.First() == "api") {
    response = web_api::Handle_Post(state.Segments, state.Request, state.Ctx);
    state.Debug_Log(state.Request.path, "API/POST " + state.Join_Segments());
    return;
  }
  state.Debug_Log("Wrote not implemented string", "Not implemented");
  error_page(state, response, assets2::Error_Page_Kind::NOT_IMPLEMENTED);
}

}  // namespace tw::page_routes
