// The request handler of both web servers, twdesk and twhall, which differ
// only where the server kind says (twdesk_one_conn.hpp lists the places):
// admission, routing and the answer of every request.
#include "web/server/handler/twdesk_one_conn.hpp"

#include <exception>
#include <string>

#include "core/build.hpp"
#include "core/misc.hpp"
#include "core/number_formats.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/secure_compare.hpp"
#include "silo/silo_meta.hpp"
#include "web/api/web_api.hpp"
#include "web/pages/admission_pages.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/admission.hpp"
#include "web/server/handler/http_cookies.hpp"
#include "web/server/handler/http_front.hpp"
#include "web/server/handler/page_routes.hpp"
#include "web/server/handler/request_state.hpp"
#include "web/server/handler/static_assets.hpp"
#include "web/server/heap_release.hpp"
#include "web/server/melange.hpp"

namespace tw::request_handler {

namespace {

using global_server::Server_T;

void set_up(Request_State& state) {
  state.Ctx.Attach_New_Message_Handler();
  if constexpr (build::Development_Options) {
    state.Ctx.Message(Message_Level::WARNING,
                      "Development options are set that shouldn't be used in a production build!");
  }
  Server_Context_R& server = global_server::Get_Server_Context();
  state.Ctx.Copy_Silo_Info(server);
  state.Ctx.Search_Cache = server.Search_Cache;
  state.Kind = global_server::Get_Server_T();
  if (state.Kind == Server_T::S_UWS) state.Ctx.Set_User_ID(platform::User_Name());
  state.Debug_Log("URI=" + Quoted(state.Request.path));
  state.Debug_Log("URL=" + Quoted(state.Request.target));
  state.Segments = melange::Split_Resource(state.Request.path);
}

// The multi-user server's gate: true when the request is refused (Response
// holds the refusal).
bool gate_refused(Request_State& state, httplib::Response& response) {
  silo_meta::Read(state.Ctx);
  if (!state.Ctx.Config.use_request_headers) return false;
  const UBS offered = melange::Header_Value(state.Request.headers, "X-Tidewell-Authn");
  bool listed = false;
  for (const UBS& allowed : state.Ctx.Config.authn_request_headers) {
    listed = secure_compare::Equal_Constant_Time(offered, allowed) || listed;
  }
  if (listed) {
    state.Ctx.Request.Path_Prefix =
        melange::Header_Value_UBS(state.Request.headers, "x-tidewell-path");
    return false;
  }
  // The value offered is not written: it may be a mistyped secret.
  state.Ctx.Message(Message_Level::WARNING, "Bad request header (WRN444)",
                    Message_Mode::CONSOLE_ONLY);
  state.Debug_Log("No matching request gate header");
  state.Ctx.Message(Message_Level::WARNING, "No matching authn request headers found (WRN445)",
                    Message_Mode::CONSOLE_ONLY);
  response.status = 400;
  response.set_content(assets2::Error_Page(state.Ctx, assets2::Error_Page_Kind::NOT_FOUND),
                       "text/html");
  return true;
}

// Routes the request; with Head_Only, stops before the first step that
// needs the body and returns false, Response untouched.
bool route(Request_State& state, httplib::Response& response, bool head_only) {
  if (state.Kind == Server_T::S_WEB && gate_refused(state, response)) return true;
  if (static_assets::Serve_Static_Asset(state, response)) return true;
  if (admission::Login_Route(state, response)) return true;
  if (state.Is_POST() && state.Route_Is(2, "exapi")) {
    if (head_only) return web_api::Refuse_External_From_Head(state.Ctx, response);
    response = web_api::Handle_Post_External(state.Segments, state.Request, state.Ctx);
    state.Debug_Log(state.Request.path, "EXAPI/POST " + state.Join_Segments());
    return true;
  }
  if (!admission::Admit(state, response)) return true;
  if (head_only) return false;
  page_routes::Route(state, response);
  return true;
}

void tail(Request_State& state, httplib::Response& response) {
  response.set_header("Content-Security-Policy", std::string(Content_Security_Policy));
  response.set_header("X-Frame-Options", "deny");
  const auto elapsed = std::chrono::steady_clock::now() - state.Start;
  UBS line = "[" + state.Request_ID + "] ";
  if (state.Kind == Server_T::S_WEB) {
    line += "[" + state.Ctx.User_ID().str() + "/" + state.Request.remote_addr + "] ";
  }
  line += "Request (" + state.Request_Activity + ") took " +
          number_formats::Duration_Image(elapsed, 2) + " seconds.";
  global_server::Get_Server_Context().Message(Message_Level::VERBOSE, line);
}

// Answers the request, or with Head_Only as far as its head decides it
// (false when that is not far enough).
// The request whose head this thread admitted last with its body to come,
// and its user, for Body_Holder (which the front asks right after).
thread_local const httplib::Request* admitted_request = nullptr;
thread_local std::string admitted_user;

bool serve(const httplib::Request& request, httplib::Response& response, bool head_only) {
  // Declared before the state, so that it tells once the state is gone.
  struct Release_Note {
    bool Large = false;
    ~Release_Note() {
      if (Large)
        heap_release::Freed_Much();
      else
        heap_release::Request_Ended();
    }
  } note;
  Request_State state(request);
  try {
    state.Debug_Log("Got inbound connection");
    set_up(state);
    if (!route(state, response, head_only)) {
      admitted_request = &request;
      admitted_user = state.Ctx.User_ID().str();
      return false;
    }
    tail(state, response);
    note.Large = state.Ctx.Response.Selected.size() >= heap_release::Large_Selection ||
                 (state.Ctx.Response.Selected_Tokens &&
                  state.Ctx.Response.Selected_Tokens->size() >= heap_release::Large_Selection);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      UBS text = misc::Exception_Text(failure);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      global_server::Get_Server_Context().Message(
          Message_Level::VERBOSE, "Ignoring exception while processing connection (ERR089)" + text);
    } catch (...) {
      // Without a server context there is no console to tell; the answer
      // below is all that can be done.
    }
    response = httplib::Response();
    response.status = 501;
    response.set_content("<p>ERR373</p>", "text/html");
  }
  return true;
}

}  // namespace

void twdesk_one_conn(const httplib::Request& request, httplib::Response& response) {
  serve(request, response, false);
}

bool Answer_From_Head(const httplib::Request& request, httplib::Response& response) {
  return serve(request, response, true);
}

std::uint64_t Body_Most(const httplib::Request& request) {
  constexpr std::uint64_t k_other = 64 << 10;
  const UBS_Vectors segments = melange::Split_Resource(request.path);
  if (segments.size() == 2 && segments[0] == "exapi") return web_api::k_script_body_most;
  if (!segments.empty() && segments[0] == "api") return web_api::Post_Body_Most(segments);
  return k_other;
}

std::string Body_Holder(const httplib::Request& request) {
  if (request.path.starts_with("/exapi/")) return std::string(http_front::Stranger_Holder);
  if (global_server::Get_Server_T() != Server_T::S_WEB) return "";
  // One user's logins are one holder.
  if (admitted_request == &request && !admitted_user.empty()) return "user " + admitted_user;
  const UBS session = http_cookies::Cookie_Value(request, admission::Session_Cookie);
  return session.empty() ? "" : "session " + session;
}

}  // namespace tw::request_handler
