// The history check of the ticket page after it is drawn (GET /api/thl/N),
// which the page polls to learn of new history of the ticket or of the
// tickets merged into it. (The page's other small command, the attachment
// information, is in attachment_information.hpp.)
//
// Run on the request's thread. The history check takes the ticket's history
// length from a selection that may use the running search cache without its
// stamp check (no ticket file read for the ticket itself) and reads only the
// merged tickets' files, under a reader lock of its own ("Webapi (thl)").
// When the cache's record of the ticket has no "Merged" property, there are
// none: the ticket's read check (the only step with messages) is made on
// the record, and no file is read and no lock taken.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// Segments: "api", "thl", N. Selects "n=<N>:" (N made a ticket number;
// Request.Skip_Cache_Check set). For the row of N: "result" "thl",
// "history_length" (the row's H_COUNT) and "merged_history_length" (the
// history lengths of the tickets merged into N that the user may read, in
// number order). Without such a row (N names no ticket, the user may not
// list it, or nothing of N is a letter or digit): "result" "error (ERR254)"
// and no message. Other failures pass on with the members set so far.
void History_Check_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                          Streamed_Answer& answer);

}  // namespace tw::web_api
