// What the request handler answers before it admits a request, and the
// admission itself.
//
// Login routes (GET, answered with status 200, "{}" and no-store):
// - twdesk "/api/trycookie": sets the PIN cookie to the digits of the
//   x-try-cookie header, or clears it when the header is empty or missing;
// - twdesk "/startcookie/<PIN>": sets the PIN cookie to the digits of the
//   second segment and redirects (302, no-store) to the server's root on the
//   loopback address; a second segment of fewer than six characters gets the
//   not-found page (404) and no cookie;
// - twhall "/api/trylogin" (X-Username, X-Password), checked through the
//   login back-off (web/server/login_throttle.hpp): while a name's checks are
//   refused its logins fail as with a wrong password; and "/api/logout",
//   which ends the session unless the request is cross-site (refused as
//   cross_site.hpp says, the session kept).
// The cookies: the PIN cookie (Get_PIN_Cookie_Name) and "tidewell_session",
// written as http_cookies.hpp says (HttpOnly, Secure, SameSite=Lax).
//
// Admission:
// - twdesk: the PIN cookie must equal the PIN (compared in constant time),
//   and the PIN throttle (pin_throttle.hpp) must not be refusing checks;
// - twhall: the session cookie must name a live session, and unless the
//   request is exempt (Is_CSRF_Exempt) its X-CSRF header must equal the
//   session's anti-forgery token (constant time).
// A refused GET or POST under /api/ gets status 400, {"result": "wrongPIN"}
// (no-store); any other refused request the PIN page (twdesk) or the login
// page (twhall) with status 200 and no-store. Every wrong PIN gets the same
// answer, and twdesk prints "PIN is <PIN> on port <port>" on its console.
//
// Any worker thread; the throttle is the only shared state it changes.
#pragma once

#include <string_view>

#include "web/pages/http_library.hpp"
#include "web/server/handler/request_state.hpp"

namespace tw::admission {

// The name of twhall's session cookie.
inline constexpr std::string_view Session_Cookie = "tidewell_session";

// Routes 2 to 5 of the route order: when the request is one of the login
// routes of its server kind, builds its answer and returns true.
bool Login_Route(request_handler::Request_State& state, httplib::Response& response);

// Whether the request is admitted. When it is not, Response holds the
// refusal.
bool Admit(request_handler::Request_State& state, httplib::Response& response);

// GET of "/" or of a path whose first segment is one of the page words:
// exempt from the anti-forgery check.
bool Is_CSRF_Exempt(const request_handler::Request_State& state);

}  // namespace tw::admission
