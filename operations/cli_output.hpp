// Text output of responses: turns the response that the dispatcher left in a
// client context into lines of text, on standard output for the command-line
// programs or into a buffer for the web API's batch command. Only the listing
// and display operations write text of their own; every other operation has
// reported through its messages, which this module never reads, prints or
// clears.
//
// No state beyond one call; no lock of its own (the configuration reader
// that the cache-bucket dump calls may take the silo reader lock for its
// read). Each call works on the context and buffer that its caller owns.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "operations/cli_output_text.hpp"

namespace tw::cli_output {

// Renders Ctx.Response for Ctx.Request.Operation. With Operation_Failed
// nothing at all is written. Otherwise, unless Request.Quiet, an empty line
// comes first; then the silo list (SHOW_SILOS), cache-bucket dump
// (DUMP_T_CACHE_N), ticket numbers (LIST_TICKET_NUMBERS), ticket list
// (SELECT_TICKETS), shown ticket (SHOW_TICKET), counts (COUNT_TICKETS), value
// list (LIST_TAGS, LIST_PROPERTIES_K, LIST_PROPERTIES_KV), calendar
// (SHOW_CALENDAR) or activity listing (SHOW_ACTIVITY); other operations write
// nothing further. Under To_Buffer the text is appended to Buffer; under
// To_Console Buffer is not touched.
// Throws what silo_meta::Read raises (DUMP_T_CACHE_N loads the silo
// configuration when the context has none: ERR186 without a silo, the
// reader's and the silo lock's failures), what the bucket naming raises,
// Program_Error "Counts missing for some selectors (ERR722)" when
// COUNT_TICKETS has fewer results in Selected_By_Key than Search_Keys, and
// Write_Activity's ERR720 / ERR721 in the activity listing; the text
// written before stays. The shown ticket reports its own failures as a line.
void Print_Response(Client_Context_R& ctx, bool operation_failed, Output_Mode mode, UBS& buffer);

// Print_Response to standard output.
void Print_Response(Client_Context_R& ctx, bool operation_failed);

}  // namespace tw::cli_output
