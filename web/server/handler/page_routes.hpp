// The routes of an admitted request, tried in a fixed order; the first that
// matches builds the response (route words and fixed paths compared whole,
// letter case included, and segments counted exactly):
//   GET  /  /changepw  /hso  /hnt  /sc      the cacheable pages
//   GET  /sc/silo_reload  /sc/revisit_cache  /sc/stop_twdesk (twdesk only)
//                                           a special command and its result
//   GET  /doc/manual  /search               the manual, the search page
//   GET  /list/F/S  /calendar/D1/D2/F  /activity/D1/D2/U/F
//                                           list pages, segments lower-cased
//   GET  /ticket/N                          N reduced to letters and digits,
//                                           upper-cased, possibly empty
//   GET  /attach/N  /files/N (twdesk only), /zip/N (twhall only), /file/N/A
//                                           the attachment routes
//   GET  /api/...  POST /api/...            the web API (which answers a POST
//                                           path other than /api/C with ERR050)
//   GET  /csvlist/F/S  /jsonlist/F/S  /jsonlistfull/F/S   the exports
//   any other GET: the not-found page (404); any other method: the
//   not-implemented page (501).
// The state-changing GET routes (the three special commands, /attach/N and
// /files/N) refuse a cross-site request as cross_site.hpp says: the
// not-found page, the console warning WRN926, and no effect.
//
// The attachment routes read their ticket number with To_TNS (an empty one
// fails with ERR096) and, for /file/N/A, A as a whole number of 1 or more
// (else Constraint_Error ERR931); then /file/N/A and /zip/N answer what
// attachments::Download_File and Zip_File return, /attach/N opens the add
// window (gui_attachments::Create_Add_Window) and answers the attach-files
// page (no-store), and /files/N opens the view window and answers
// {"result": "ok"} (application/json, no-store), whatever the window
// operation reported.
//
// Failures pass to the handler's outer failure handling. Any worker thread.
#pragma once

#include "web/pages/http_library.hpp"
#include "web/server/handler/request_state.hpp"

namespace tw::page_routes {

void Route(request_handler::Request_State& state, httplib::Response& response);

}  // namespace tw::page_routes
