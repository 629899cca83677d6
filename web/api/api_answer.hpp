// The frame of every web API answer (API_Answer): one JSON object whose
// "result" comes first (absent in a few answers), then the command's own
// keys, and "msgs" last, the messages the request produced. The object keeps
// its keys in the order they were first set; setting a key again replaces its
// value in place. This module turns a request context's stored messages into
// "msgs", writes the answer into the HTTP response, and loads the silo
// configuration into a request context on demand.
//
// Each request has its own context, message handler and answer; nothing here
// keeps state. Any worker thread.
#pragma once

#include <string_view>

#include "core/context.hpp"
#include "core/json_writer.hpp"
#include "web/api/answer_budget.hpp"
#include "web/api/streamed_answer.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/cache_control.hpp"

namespace tw::web_api {

// The answer of a GET command that no command matched, and of a POST.
inline constexpr std::string_view Unknown_Get_Result = "error (ERR049)";
inline constexpr std::string_view Unknown_Post_Result = "error (ERR050)";

// The stored messages of Ctx's handler, taken out in the order they were
// sent (the handler is empty afterwards), as an array of {"mtype": the
// level's four-character label, "text": the text}. A context without a
// handler raises Program_Error "No message handler for the answer's messages
// (ERR925)".
JSON_Value Messages_To_JSON(Client_Context_R& ctx);

// Makes Response the answer: status 200, "application/json", the text of
// Answer (api_json), and Cache_Control. Any header Response had is kept.
void Set_Answer(httplib::Response& response, const JSON_Value& answer,
                std::string_view cache_control = cache_control::No_Store_Cache);
// The same with the answer's text already written (Body is moved into the
// response, not copied).
void Set_Answer(httplib::Response& response, UBS&& body,
                std::string_view cache_control = cache_control::No_Store_Cache);
// The same with the answer itself: finished whole when nothing is streamed,
// otherwise sent in chunks as its parts are written (no Content-Length; the
// parts, and what their elements keep, are released once sent or when the
// response goes unsent).
// A streamed answer holds a share of the server's budget for streamed
// answers (web/api/answer_budget.hpp) until it is sent or dropped: Share,
// taken by the caller before it made the answer, or one taken here; when
// none fits, the answer is dropped unsent and the response is Set_Busy's.
// An answer that is not streamed lets Share go.
void Set_Answer(httplib::Response& response, Streamed_Answer&& answer,
                std::string_view cache_control = cache_control::No_Store_Cache,
                answer_budget::Share share = nullptr);

// The server has no room for the answer now: status 503, "Retry-After: 5",
// "Cache-Control: no-store", and an answer the browser client shows as a
// refusal: "result" "error" and the message "The server is busy sending
// long lists: try again in a few seconds (WRN624)".
void Set_Busy(httplib::Response& response);

// The common tail of the GET and POST answers: when no command matched,
// "result" := Unknown_Get_Result (Get true) or Unknown_Post_Result; then
// "msgs" := Messages_To_JSON(Ctx); then the response as Set_Answer makes it.
httplib::Response Answer_Tail(JSON_Value& answer, Client_Context_R& ctx, bool matched, bool get,
                              std::string_view cache_control = cache_control::No_Store_Cache);

// Loads the silo configuration into Ctx unless it is loaded: under the
// silo reader lock with the reason "WebAPI maybe lock and read metadata -- "
// and Label, released afterwards also when the read fails. The lock's and
// the reader's failures pass on.
void Maybe_Lock_And_Read_Metadata(Client_Context_R& ctx, std::string_view label);

}  // namespace tw::web_api
