// The one request handler of both web servers: the HTTP library calls it on
// one of its worker threads for every request, whatever its method, and
// sends the response it leaves. The server kind (twdesk or twhall) comes
// from the global server object at the start of every request and decides
// every difference between the two servers.
//
// A request, in order:
// 1. set-up: request id, activity label, a client context of its own (a
//    storing message handler, the server context's silo; on twdesk the user
//    named by USER), the path split into decoded segments;
// 2. twhall with request headers turned on: the gate header must be one of
//    the configured values (else 400 and the not-found page), and the path
//    prefix header becomes the context's Path_Prefix;
// 3. static assets (static_assets.hpp), the login routes and admission
//    (admission.hpp), POST /exapi/<command> to the script API before any
//    admission, then the routes of an admitted request (page_routes.hpp);
// 4. the tail of every answer that leaves normally: the headers
//    Content-Security-Policy and X-Frame-Options, and the timing line at
//    level VERBOSE on the server console:
//    "[<id>] [<user>/<peer>] Request (<activity>) took <seconds> seconds."
//    (the bracket with user and peer on twhall only).
// Any failure after the first step answers 501 with the body "<p>ERR373</p>"
// ("text/html", no further headers, no timing line) after "Ignoring
// exception while processing connection (ERR089)" and the failure's text at
// level VERBOSE on the server console. The request's context is destroyed
// when the handler returns, which gives back a silo lock a route left held.
//
// Needs the global server object's server context (and, for twdesk, PIN,
// PIN cookie name and port); any number of worker threads at once.
#pragma once

#include <string_view>

#include "web/pages/http_library.hpp"

namespace tw::request_handler {

inline constexpr std::string_view Content_Security_Policy =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; frame-ancestors 'none'";

void twdesk_one_conn(const httplib::Request& request, httplib::Response& response);

}  // namespace tw::request_handler
