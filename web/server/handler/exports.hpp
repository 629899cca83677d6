// The CSV and JSON exports of a listing: GET /csvlist/<filter>/<sort>
// answers the file "tickets.csv", GET /jsonlist/<filter>/<sort> and
// /jsonlistfull/<filter>/<sort> the file "tickets.json". Each runs the
// ticket selection through the dispatcher in the request's own context, as
// the request's user, with the filter and sort exactly as the path gave them
// (not lower-cased), and writes the selected rows in selection order:
// - CSV: the header line and one line per row (operations/csv.hpp);
// - JSON: "[", the rows' ticket records in the ticket-file layout separated
//   by single commas, "]";
// - full JSON: the same with each ticket file re-read under one reader lock
//   (read permission required for every ticket), with the properties
//   "Opened" and "Last_update" (the first and last history time stamps)
//   appended; nothing is written back.
// A row whose ticket the user may list but not read carries no summary,
// entries or attachments in the CSV and JSON exports.
//
// A success answers 200, never cached, as a download (Content-Disposition
// attachment with the file name). An empty selection and every failure
// answer the "Something broke" page with 400 and no Cache-Control, and
// print their reasons (ERR243, ERR250; ERR457/458/244 and ERR460/461/248
// for failures) on the server console. The exports handle their own
// failures: nothing reaches the caller but a lack of memory.
//
// Any worker thread; each call has its own context.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"

namespace tw::exports {

// Segments: exactly three, the first "csvlist".
void CSV_Export(Client_Context_R& ctx, const UBS_Vectors& segments, httplib::Response& response);

// Segments: exactly three, the first "jsonlist" or "jsonlistfull".
void JSON_Export(Client_Context_R& ctx, const UBS_Vectors& segments, httplib::Response& response);

}  // namespace tw::exports
