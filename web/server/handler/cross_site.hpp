// The refusal of a state-changing GET that a page of another site made the
// browser send: a request whose Sec-Fetch-Site header says "cross-site"
// (letter case ignored). The state-changing GETs are the special commands,
// the desktop windows (/attach/N, /files/N) and twhall's /api/logout; each
// asks Refused_Cross_Site before it acts.
//
// Any worker thread.
#pragma once

#include "web/pages/http_library.hpp"
#include "web/server/handler/request_state.hpp"

namespace tw::cross_site {

// Whether the request's Sec-Fetch-Site header is "cross-site".
bool Is_Cross_Site(const httplib::Request& request);

// For a cross-site request: the not-found page (404, text/html, no
// Cache-Control), "Refused cross-site request for “<path>” (WRN926)" on the
// server's console, the activity "Refused cross-site request", and true, so
// that the route does nothing else. False, and nothing done, otherwise.
bool Refused_Cross_Site(request_handler::Request_State& state, httplib::Response& response);

}  // namespace tw::cross_site
