/*
 * Routes POST requests by path and returns complete responses. Handle_Post lets the matching
 * command fill one JSON object, which Answer_Tail then turns into the response together with the
 * context. Handle_Post_External logs a warning on the server's context and answers 400 with an
 * empty body.
 */
#include "web/api/web_api.hpp"

#include "web/api/api_answer.hpp"
#include "web/api/attachment_uploads.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

httplib::Response Handle_Post(const UBS_Vectors& segments, const httplib::Request& request,
                              Client_Context_R& ctx) {
  JSON_Value answer = JSON_Value::object();
  // Read before the path is looked at, so a failure here affects dropfile too.
  const bool desk = global_server::Get_Server_T() == global_server::Server_T::S_UWS;
  bool matched = false;
  if (segments.size() == 2 && segments[1] == "attach" && desk) {
    Attach_Command(request.body, ctx, answer);
    matched = true;
  } else if (segments.size() == 2 && segments[1] == "dropfile") {
    Dropfile_Command(request.body, ctx, answer);
    matched = true;
  }
  return Answer_Tail(answer, ctx, matched, false);
}

httplib::Response Handle_Post_External(const UBS_Vectors&, const httplib::Request&,
                                       Client_Context_R&) {
  global_server::Get_Server_Context().Message(Message_Level::WARNING,
                                              "Bad EXAPI request: didn't match operation (ERR435)");
  httplib::Response response;
  response.status = 400;
  response.set_content("", "text/html");
  return response;
}

}  // namespace tw::web_api
