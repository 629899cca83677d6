// The one request handler of both web servers, twdesk and twhall: the HTTP
// library calls twdesk_one_conn on one of its worker threads for every
// request, whatever its method and path, and sends the response it leaves.
//
// The server kind comes from the global server object once, at the start of
// every request, into the request's state (Request_State::Kind); every
// difference between the servers that the handler makes is decided from
// that one value:
// - the user: twdesk's is the one named by USER; twhall's comes from its
//   session at admission;
// - twhall only: the gate header and the path prefix header (step 2 below);
// - the login routes and the admission: twdesk's PIN cookie, twhall's
//   logins, sessions and anti-forgery header (admission.hpp);
// - the routes only one server has: /sc/stop_twdesk, /attach/N and /files/N
//   on twdesk, /zip/N on twhall (page_routes.hpp);
// - the timing line: the bracket with user and peer on twhall only.
// What the answers themselves hold per kind (the POST commands each server
// serves, the page frame's server mark, an upload's history comment) the
// web API and the page builders take from the global server object.
//
// A request, in order:
// 1. set-up: request id, activity label, a client context of its own (a
//    storing message handler, the server context's silo and search cache,
//    on twdesk the user), the path split into decoded segments;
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
// Any failure from step 1 on answers 501 with the body "<p>ERR373</p>"
// ("text/html", no further headers, no timing line) after "Ignoring
// exception while processing connection (ERR089)" and the failure's text at
// level VERBOSE on the server console. The request's context is destroyed
// when the handler returns, which gives back a silo lock a route left held.
// After each request the heap release (web/server/heap_release.hpp) is told
// that it ended, as a large one when it selected Large_Selection rows or
// tokens or more.
//
// Needs the global server object's server context (and, for twdesk, PIN,
// PIN cookie name and port); any number of worker threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "web/pages/http_library.hpp"

namespace tw::request_handler {

// The Content-Security-Policy header of every answer that leaves normally.
inline constexpr std::string_view Content_Security_Policy =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; frame-ancestors 'none'";

// Answers Request into Response (the library's, empty until then) as above.
void twdesk_one_conn(const httplib::Request& request, httplib::Response& response);

// The same for a request whose body is not read yet, as far as its head
// decides it: steps 1 to 3 up to the routes of an admitted request, and of
// the script API only its refusal when the silo lists no tokens (the token
// is in the body). True when Response holds
// the answer, which is then the one twdesk_one_conn would give whatever the
// body (a refusal, say); false, with Response untouched, when the answer
// needs the body: the request is then answered by twdesk_one_conn once its
// body is read, which goes through every step again.
bool Answer_From_Head(const httplib::Request& request, httplib::Response& response);

// What the body of Request (a POST) may hold at most, by its route: the
// script API's bound, the web API's for its command (the uploads unbounded
// here: the upload limit bounds them), 64 KiB for any other path.
std::uint64_t Body_Most(const httplib::Request& request);

// Whose body an admitted Request carries, for what one holder's bodies may
// hold at once: on twhall the user's whom its head admitted (every login of
// the user together; the session's, by its cookie, when the head was not
// admitted on this thread just before), on both servers
// "exapi" for every script call together (nobody is admitted before its
// body is read); the empty text (no holder's bound) for twdesk's own user.
std::string Body_Holder(const httplib::Request& request);

}  // namespace tw::request_handler
