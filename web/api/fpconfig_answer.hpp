// The front-page configuration (GET /api/fpconfig): the creation rules under
// which the user may create a ticket, for the new-ticket form's choices, and
// every search the silo configuration defines, for the front page's links.
// It runs no operation, has no "result", and is the one GET answer a browser
// may keep (for build::API_Cache_Max_Age seconds).
//
// Run on the request's thread; the silo reader lock is taken only to load the
// configuration when the request's context has not loaded it. No state.
#pragma once

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw::web_api {

// Segments: "api", "fpconfig". Sets "crules" ({"selector", "description"}
// of each crule the creation access rules let the user use, in
// configuration order; a crule whose check fails in any way is left out) and
// "searches" ({"stype" ("search", "activity" or "calendar"), "description",
// "selector", "sort", "date1", "date2", "username"} of every configured
// search, in order, not filtered). Failures to load the configuration pass
// on.
void Front_Page_Configuration_Answer(const UBS_Vectors& segments, Client_Context_R& ctx,
                                     Streamed_Answer& answer);

}  // namespace tw::web_api
