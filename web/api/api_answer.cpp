/*
 * Turns a request's outcome into an HTTP response. The usual path runs from the context's stored
 * messages through Messages_To_JSON into the answer's "msgs", then through a Set_Answer overload
 * that fills in status, body and headers. A streamed answer also needs a share of the server's
 * budget before it may be sent, and without one the response becomes the 503 of Set_Busy. No state
 * is kept between calls apart from the share, which travels with the response.
 */
#include "web/api/api_answer.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/message_handler.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "silo/silo_meta.hpp"
#include "web/api/answer_budget.hpp"
#include "web/api/api_json.hpp"

namespace tw::web_api {

namespace {

// One message of an answer's "msgs".
JSON_Value message_json(Message_Level level, std::string_view text) {
  JSON_Value one = JSON_Value::object();
  // The level's numeric value is the index into the label table, so the two must stay in the same
  // order.
  one["mtype"] = std::string(Level_Labels[static_cast<std::size_t>(level)]);
  one["text"] = std::string(text);
  return one;
}

}  // namespace

JSON_Value Messages_To_JSON(Client_Context_R& ctx) {
  if (!ctx.Message_Handler) {
    throw Program_Error("No message handler for the answer's messages (ERR925)");
  }
  JSON_Value msgs = JSON_Value::array();
  for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
    msgs.push_back(message_json(m.D, m.G));
  }
  return msgs;
}

void Set_Answer(httplib::Response& response, const JSON_Value& answer,
                std::string_view cache_control) {
  response.status = 200;
  response.set_content(api_json::To_Text(answer), "application/json");
  response.set_header("Cache-Control", std::string(cache_control));
}

// Assigning the body directly bypasses set_content, which would have replaced an earlier
// Content-Type. set_header only adds a header, so the old ones are erased first, or the response
// would carry two.
void Set_Answer(httplib::Response& response, UBS&& body, std::string_view cache_control) {
  response.status = 200;
  response.body = std::move(body);
  const auto types = response.headers.equal_range("Content-Type");
  response.headers.erase(types.first, types.second);
  response.set_header("Content-Type", "application/json");
  response.set_header("Cache-Control", std::string(cache_control));
}

void Set_Busy(httplib::Response& response) {
  // Starting from a fresh response drops any header, body or provider set before the refusal.
  response = httplib::Response();
  response.status = 503;
  response.set_header("Retry-After", "5");
  response.set_header("Cache-Control", "no-store");
  JSON_Value answer = JSON_Value::object();
  answer["result"] = "error";
  answer["msgs"] = JSON_Value::array({message_json(
      Message_Level::WARNING,
      "The server is busy sending long lists: try again in a few seconds (WRN624)")});
  response.set_content(api_json::To_Text(answer), "application/json");
}

void Set_Answer(httplib::Response& response, Streamed_Answer&& answer,
                std::string_view cache_control, answer_budget::Share share) {
  // An answer with nothing streamed takes the plain path, and a share passed in is let go on
  // return.
  if (!answer.Is_Streamed()) {
    Set_Answer(response, answer.Finish(), cache_control);
    return;
  }
  response.body.clear();
  const auto types = response.headers.equal_range("Content-Type");
  response.headers.erase(types.first, types.second);
  // A share the caller already holds is used as it is. Taking a second one would charge the answer
  // twice.
  if (!share) share = answer_budget::Try_Take();
  if (!share) {
    // The streamed answers being sent hold the server's budget: this one is
    // dropped unsent, and the client asks again later.
    Set_Busy(response);
    return;
  }
  response.status = 200;
  // The library calls the provider until it says done; a part is never
  // empty before the end, and an empty write would end the answer early.
  response.set_chunked_content_provider(
      "application/json", [parts = answer.Finish_In_Parts(), share = std::move(share)](
                              std::size_t, httplib::DataSink& sink) {
        static_cast<void>(share);  // held while the answer is sent
        const std::string_view part = parts->Next();
        if (part.empty()) {
          sink.done();
          return true;
        }
        // A false result from the sink tells the library to stop asking for parts.
        return sink.write(part.data(), part.size());
      });
  response.set_header("Cache-Control", std::string(cache_control));
}

httplib::Response Answer_Tail(JSON_Value& answer, Client_Context_R& ctx, bool matched, bool get,
                              std::string_view cache_control) {
  if (!matched) answer["result"] = std::string(get ? Unknown_Get_Result : Unknown_Post_Result);
  // Taking the messages empties the handler, so a message sent after this point does not reach
  // this answer.
  answer["msgs"] = Messages_To_JSON(ctx);
  httplib::Response response;
  Set_Answer(response, answer, cache_control);
  return response;
}

void Maybe_Lock_And_Read_Metadata(Client_Context_R& ctx, std::string_view label) {
  // A context that already has its configuration returns before any lock is taken, so repeated
  // calls cost nothing.
  if (ctx.Config_Loaded) return;
  const inner_lock::Scoped_Silo_Lock lock(
      ctx, inner_lock::Scoped_Silo_Lock::Kind::READER,
      "WebAPI maybe lock and read metadata -- " + std::string(label));
  silo_meta::Read(ctx);
}

}  // namespace tw::web_api
