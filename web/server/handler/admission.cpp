/*
 * Answers the login routes and decides whether a request gets in. Login_Route has to be asked
 * before Admit, since a browser without a valid cookie would otherwise be refused before it could
 * obtain one. The login routes write the PIN or session cookie, and Admit reads it back on later
 * requests: the PIN under the process-wide throttle, or the session followed by the anti-forgery
 * token. Both kinds of server build their refusals with one shared helper, so a false from Admit
 * leaves a complete answer in the response.
 */
#include "web/server/handler/admission.hpp"

#include <array>
#include <string>

#include "authn/turnstile.hpp"
#include "core/build.hpp"
#include "core/misc.hpp"
#include "core/quoting.hpp"
#include "core/secure_compare.hpp"
#include "web/pages/admission_pages.hpp"
#include "web/server/cache_control.hpp"
#include "web/server/handler/cross_site.hpp"
#include "web/server/handler/http_cookies.hpp"
#include "web/server/handler/pin_throttle.hpp"
#include "web/server/login_throttle.hpp"
#include "web/server/melange.hpp"

namespace tw::admission {

namespace {

using global_server::Server_T;
using request_handler::Request_State;

// Characters kept from an offered PIN before it goes into a cookie: "12-34;x" is stored as 1234.
constexpr std::string_view k_digits = "0123456789";

void empty_json(httplib::Response& response) {
  response.status = 200;
  response.set_content("{}", "application/json");
  response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
}

// An API caller gets a status it can test, a browser a page to log in on. The method counts too: a
// PUT under api takes the page branch.
void refusal(Request_State& state, httplib::Response& response, bool pin_page) {
  if ((state.Is_GET() || state.Is_POST()) && state.First() == "api") {
    response.status = 400;
    response.set_content(R"({"result": "wrongPIN"})", "application/json");
  } else {
    response.status = 200;
    response.set_content(pin_page ? assets2::PIN_Page(state.Ctx) : assets2::Login_Page(state.Ctx),
                         "text/html; charset=utf-8");
  }
  response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
}

// The offered PIN is stored without being compared here; whether it is right shows on a later
// request, when pin_admitted reads the cookie and the throttle counts the guess.
void try_cookie(Request_State& state, httplib::Response& response) {
  empty_json(response);
  const UBS offered = melange::Header_Value(state.Request.headers, "x-try-cookie");
  if (offered.empty()) {
    http_cookies::Clear_Cookie(response, global_server::Get_PIN_Cookie_Name());
    state.Debug_Log("API cookie check without X-Try-Cookie", "API cookie check w/o X-Try-Cookie");
  } else {
    http_cookies::Set_Cookie(response, global_server::Get_PIN_Cookie_Name(),
                             misc::Keep_Characters(offered, k_digits));
  }
}

void start_cookie(Request_State& state, httplib::Response& response) {
  const UBS offered = misc::To_Lower(state.Segments[1]);
  // The length is taken before the digits are filtered, so "12ab56" passes with six characters and
  // yields the cookie 1256. Segments[1] is read unchecked: the route test must have ensured a
  // second segment.
  if (offered.size() < 6) {
    state.Debug_Log("Short start cookie", "Not found");
    response.status = 404;
    response.set_content(assets2::Error_Page(state.Ctx, assets2::Error_Page_Kind::NOT_FOUND),
                         "text/html");
    return;
  }
  response.set_redirect("http://" + UBS(request_handler::Loopback_Host) + ":" +
                        std::to_string(global_server::Get_Port()) + "/");
  response.set_header("Cache-Control", std::string(cache_control::No_Store_Cache));
  http_cookies::Set_Cookie(response, global_server::Get_PIN_Cookie_Name(),
                           misc::Keep_Characters(offered, k_digits));
  state.Debug_Log("Startcookie attempt with a PIN", "Startcookie attempt");
}

void try_login(Request_State& state, httplib::Response& response) {
  empty_json(response);
  const UBS user = melange::Header_Value_UBS(state.Request.headers, "X-Username");
  const UBS password = melange::Header_Value_UBS(state.Request.headers, "X-Password");
  UBS token, csrf;
  // Both checks are handed over as callables, so Check_Password decides whether they run at all.
  // The token is filled through the captured reference and read only after a true result.
  const bool right = login_throttle::Check_Password(
      user, [&] { return turnstile::Try_Credentials(user, password, token, csrf); },
      [&] { return turnstile::User_Exists(user); });
  if (right) {
    http_cookies::Set_Cookie(response, Session_Cookie, token);
    state.Ctx.Message(Message_Level::WARNING, "Login OK for " + user + " (WRN424)",
                      Message_Mode::FULL);
  } else {
    http_cookies::Clear_Cookie(response, Session_Cookie);
    state.Ctx.Message(Message_Level::WARNING, "Login FAILED for " + user + " (WRN425)",
                      Message_Mode::CONSOLE_ONLY);
  }
}

void logout(Request_State& state, httplib::Response& response) {
  // Logout is a plain GET that changes state, so this test comes before the session is touched;
  // when it refuses, the 404 page is already in the response.
  if (cross_site::Refused_Cross_Site(state, response)) return;
  // The session is checked before it is ended, with the context whose user the message below
  // names; the result is ignored because the logout goes ahead either way.
  const UBS token = http_cookies::Cookie_Value(state.Request, Session_Cookie);
  (void)turnstile::Check_Session(state.Ctx, token);
  turnstile::Logout(token);
  empty_json(response);
  http_cookies::Clear_Cookie(response, Session_Cookie);
  state.Ctx.Message(Message_Level::WARNING, "Logout for " + state.Ctx.User_ID().str() + " (WRN423)",
                    Message_Mode::FULL);
}

bool pin_admitted(Request_State& state) {
  const UBS offered =
      http_cookies::Cookie_Value(state.Request, global_server::Get_PIN_Cookie_Name());
  if (offered.empty()) return false;  // a first visit, no guess
  pin_throttle::PIN_Throttle& throttle = pin_throttle::Process_Throttle();
  const auto now = pin_throttle::Clock::now();
  // Asked before the comparison: during a pause even the right PIN is refused, and such a request
  // is not counted as another wrong one.
  if (throttle.Refusing(now)) return false;
  if (secure_compare::Equal_Constant_Time(offered, global_server::Get_PIN())) {
    throttle.Right();
    return true;
  }
  const std::chrono::seconds pause = throttle.Wrong(now);
  if (pause.count() > 0) {
    global_server::Get_Server_Context().Message(
        Message_Level::WARNING, "Too many wrong PINs: every PIN is refused for the next " +
                                    std::to_string(pause.count()) + " s (WRN927)");
  }
  return false;
}

bool admit_desk(Request_State& state, httplib::Response& response) {
  if (pin_admitted(state)) return true;
  const bool api = (state.Is_GET() || state.Is_POST()) && state.First() == "api";
  state.Debug_Log(api ? "Wrong PIN (API call)" : "Wrong PIN (non-API call)");
  global_server::Get_Server_Context().Message(Message_Level::RESPONSE,
                                              "PIN is " + global_server::Get_PIN() + " on port " +
                                                  std::to_string(global_server::Get_Port()));
  refusal(state, response, true);
  return false;
}

bool admit_hall(Request_State& state, httplib::Response& response) {
  const bool api = (state.Is_GET() || state.Is_POST()) && state.First() == "api";
  const UBS token = http_cookies::Cookie_Value(state.Request, Session_Cookie);
  // The session comes first: the anti-forgery token compared below is taken from the context that
  // this call is given.
  if (!turnstile::Check_Session(state.Ctx, token)) {
    state.Debug_Log(api ? "Invalid session (API call)" : "Invalid session (non-API call)");
    refusal(state, response, false);
    return false;
  }
  // Following a link or typing an address cannot add a header, hence the exemption for page GETs;
  // they have already passed the session check above.
  if (!build::CSRF_Check_Enabled || Is_CSRF_Exempt(state)) return true;
  const char* failure = nullptr;
  if (!melange::Has_Header(state.Request.headers, "X-CSRF")) {
    failure = "CSRF not set";
  } else if (!secure_compare::Equal_Constant_Time(
                 melange::Header_Value_UBS(state.Request.headers, "X-CSRF"),
                 state.Ctx.CSRF_Token())) {
    failure = "CSRF mismatch";
  } else {
    return true;
  }
  state.Debug_Log("Invalid session (" + std::string(failure) +
                  "), URI=" + Quoted(state.Request.path));
  refusal(state, response, false);
  return false;
}

}  // namespace

bool Is_CSRF_Exempt(const Request_State& state) {
  // Whole segments are compared: /files/3 is exempt, /filesystem is not. The size is kept by hand,
  // so an 18th word needs 18 here.
  static constexpr std::array<std::string_view, 17> k_page_words = {
      "activity", "attach", "calendar", "changepw", "csvlist",  "doc",
      "file",     "files",  "hnt",      "hso",      "jsonlist", "jsonlistfull",
      "list",     "sc",     "search",   "ticket",   "zip"};
  if (!state.Is_GET()) return false;
  if (state.Request.path == "/") return true;
  for (const std::string_view word : k_page_words) {
    if (state.First() == word && !state.Segments.empty()) return true;
  }
  return false;
}

// True means the request is answered, even if with a failed login or a 404, so the caller must
// stop there. A login route of the other server kind returns false like any unknown path.
bool Login_Route(Request_State& state, httplib::Response& response) {
  if (!state.Is_GET()) return false;
  const std::string& path = state.Request.path;
  if (state.Kind == Server_T::S_UWS) {
    if (path == "/api/trycookie") {
      try_cookie(state, response);
      return true;
    }
    if (state.Route_Is(2, "startcookie")) {
      start_cookie(state, response);
      return true;
    }
    return false;
  }
  if (path == "/api/trylogin") {
    try_login(state, response);
    return true;
  }
  if (path == "/api/logout") {
    logout(state, response);
    return true;
  }
  return false;
}

bool Admit(Request_State& state, httplib::Response& response) {
  return state.Kind == Server_T::S_UWS ? admit_desk(state, response) : admit_hall(state, response);
}

}  // namespace tw::admission
