/*
 * Detects requests that another site's page caused, from a header the browser adds, and answers
 * them with a 404 page. The caller must ask before it changes anything and stop on true.
 */
#include "web/server/handler/cross_site.hpp"

#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "web/pages/assets2.hpp"
#include "web/server/global_server.hpp"
#include "web/server/melange.hpp"

namespace tw::cross_site {

bool Is_Cross_Site(const httplib::Request& request) {
  // Other values, such as "same-site" or "none", and a missing header do not count as cross-site.
  return misc::To_Lower(melange::Header_Value(request.headers, "Sec-Fetch-Site")) == "cross-site";
}

bool Refused_Cross_Site(request_handler::Request_State& state, httplib::Response& response) {
  if (!Is_Cross_Site(state.Request)) return false;
  global_server::Get_Server_Context().Message(
      Message_Level::WARNING,
      "Refused cross-site request for " + Quoted(state.Request.path) + " (WRN926)");
  state.Debug_Log("Refused cross-site request");
  response.status = 404;
  response.set_content(assets2::Error_Page(state.Ctx, assets2::Error_Page_Kind::NOT_FOUND),
                       "text/html");
  return true;
}

}  // namespace tw::cross_site
