#include "web/api/web_api.hpp"

#include "web/api/api_answer.hpp"
#include "web/server/global_server.hpp"

namespace tw::web_api {

httplib::Response Handle_Post(const UBS_Vectors&, const httplib::Request&, Client_Context_R& ctx) {
  JSON_Value answer = JSON_Value::object();
  return Answer_Tail(answer, ctx, false, false);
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
