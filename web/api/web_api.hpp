// The entry points of the web API, which the request handler calls with the
// request's path segments (segment 0 "api" or "exapi", segment 1 the
// command), the HTTP request and the request's own client context. Each
// fills and runs the context's operation itself (through the dispatcher)
// and returns the complete response; a command's failure is told inside the
// answer.
//
// The GET commands (handle_get.cpp) are served: ticket, list, fpconfig,
// thl, slt, calendar, activity, sct, sat and gai. The POST commands
// (handle_post.cpp) update, newticket, batch, attach (twdesk only) and
// dropfile (attachment_uploads.hpp), and twhall's changepw (changepw.hpp),
// are served. The script API (script_api.cpp) serves newticket and update.
#pragma once

#include <cstdint>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"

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

// A POST under /api/ (the request handler's admission passed): the command
// whose word (segment 1, letter case included) matches for a path of exactly
// two segments and is served by this server kind (attach by twdesk only,
// changepw by twhall only), else "result" "error (ERR050)". The answer:
// the command's keys, "msgs" last; status 200, application/json, no-store.
// Failures that a command does not catch (an update body that is not JSON
// or has no text "operation", a server kind that is not set) leave as
// exceptions for the request handler.
httplib::Response Handle_Post(const UBS_Vectors& segments, const httplib::Request& request,
                              Client_Context_R& ctx);

// A POST to /exapi/<command> (two segments), before any PIN, session or
// anti-forgery check. In this order: the body must be JSON (else the
// failure passes on); "auth_token" must be there (WRN434), a text (WRN439)
// and one of the silo's non-empty "ex_auth_tokens" (WRN440), else status
// 401; the command must be "newticket" or "update" exactly (ERR435), else
// 400; then, as "-EXAPI-": newticket creates the ticket ("title" required)
// and answers {"new_number": N}; update runs one update request and answers
// {"result": "ok"}, or {"result": "nope"} when the operation raised or
// reported an error. A refused or failed call answers 400. Refusals are an
// empty "text/html" body; answers carry no "msgs". Notices go to the server
// console only, and never show the token offered.
httplib::Response Handle_Post_External(const UBS_Vectors& segments, const httplib::Request& request,
                                       Client_Context_R& ctx);

// The script API's refusal from a request's head alone: when the silo's
// server configuration (read into Ctx) lists no non-empty "ex_auth_tokens"
// every call is refused, so Response becomes 401 (WRN622 on the console)
// and the answer is true; false when the body is needed.
bool Refuse_External_From_Head(Client_Context_R& ctx, httplib::Response& response);

// What the body of a POST to the script API may hold at most: a script's
// call is a few KiB.
constexpr std::uint64_t k_script_body_most = 1 << 20;

// What the body of a POST to Segments (under /api/) may hold at most:
// std::numeric_limits<std::uint64_t>::max() for the uploads (the server's
// upload limit bounds them), 4 MiB for the commands that carry ticket texts
// (update, newticket, batch), 64 KiB for the others.
std::uint64_t Post_Body_Most(const UBS_Vectors& segments);

}  // namespace tw::web_api
