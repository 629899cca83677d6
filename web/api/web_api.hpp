// The entry points of the web API, which the request handler calls with the
// request's path segments (segment 0 "api" or "exapi", segment 1 the
// command), the HTTP request and the request's own client context. Each
// fills and runs the context's operation itself and returns the complete
// response; a command's failure is told inside the answer.
//
// Today no command is served yet: every GET and POST call under /api/
// answers as a command that matches nothing ("error (ERR049)" and "error
// (ERR050)" with the request's messages), and every script call under
// /exapi/ is refused as an unknown command. The commands come with the web
// API's own work.
#pragma once

#include <httplib.h>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::web_api {

// A GET under /api/ (two or more segments).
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
