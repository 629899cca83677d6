// The entry points of the web API, which the request handler calls with the
// request's path segments (segment 0 "api" or "exapi", segment 1 the
// command), the HTTP request and the request's own client context. Each
// fills and runs the context's operation itself and returns the complete
// response; a command's failure is told inside the answer.
//
// The GET commands (handle_get.cpp) are served: ticket, list, fpconfig,
// thl, slt, calendar, activity, sct, sat and gai. Of the POST commands under
// /api/, "attach" (twdesk only) and "dropfile" are served
// (attachment_uploads.hpp); every other POST call answers as a command that
// matches nothing ("error (ERR050)" with the request's messages) until the
// web API's update side comes, and every script call under /exapi/ is
// refused as an unknown command.
#pragma once

#include <httplib.h>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

// A GET under /api/ (two or more segments): the command whose word
// (segment 1, letter case included) and number of segments match, else
// "result" "error (ERR049)". The answer: "result" (absent in a few
// answers), the command's keys, "msgs" last; status 200, application/json,
// no-store except fpconfig's "max-age=600". A command's failure is told in
// the answer (its failure path); only fpconfig's failures, and failures of
// writing the answer, leave as exceptions for the request handler.
httplib::Response Handle_Get(const UBS_Vectors& segments, const httplib::Request& request,
                             Client_Context_R& ctx);

// A POST to /api/<command> (exactly two segments); the body is the payload.
httplib::Response Handle_Post(const UBS_Vectors& segments, const httplib::Request& request,
                              Client_Context_R& ctx);

// A POST to /exapi/<command> (exactly two segments), before any PIN, session
// or anti-forgery check. Today: WARNING "Bad EXAPI request: didn't match
// operation (ERR435)" on the server console and status 400, an empty body,
// "text/html".
httplib::Response Handle_Post_External(const UBS_Vectors& segments, const httplib::Request& request,
                                       Client_Context_R& ctx);

}  // namespace tw::web_api
