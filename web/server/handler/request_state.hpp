// What the request handler knows about the one request it is serving: its
// id and activity label (shown in the timing line), its start time, its own
// client context, the server kind, and the decoded path segments. Made at
// the start of the handler and gone when it returns; the context's
// destruction gives back any silo lock a route left held.
//
// Used by the worker thread that serves the request only.
#pragma once

#include <chrono>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/global_server.hpp"

namespace tw::request_handler {

// The address on which the personal server listens and at which it opens
// the user's browser: the IPv4 loopback address only.
inline constexpr std::string_view Loopback_Host = "127.0.0.1";

struct Request_State {
  // Request_ID := 6 random symbols, Request_Activity := "unset", the start
  // time, a default client context. Nothing else: the set-up steps that can
  // fail run inside the handler's failure handling.
  explicit Request_State(const httplib::Request& request);

  // Notes the step the handler has reached: the activity label becomes
  // Label, or Message when Label is empty. With the build switch
  // Debug_Connections on, "[<id>] <message>" also goes to the server
  // context at level DEBUG.
  void Debug_Log(std::string_view message, std::string_view label = "");

  bool Is_GET() const { return Request.method == "GET"; }
  bool Is_POST() const { return Request.method == "POST"; }
  // Whether there are exactly Count segments and the first is Word.
  bool Route_Is(std::size_t count, std::string_view word) const;
  // The first segment, or the empty text when there is none.
  const UBS& First() const;
  // The segments from the second to the last, joined with "/".
  UBS Join_Segments() const;

  const httplib::Request& Request;
  UBS Request_ID;
  UBS Request_Activity = "unset";
  std::chrono::steady_clock::time_point Start;
  Client_Context_R Ctx;
  global_server::Server_T Kind = global_server::Server_T::S_UWS;
  UBS_Vectors Segments;  // Segments[0] is the first segment
};

}  // namespace tw::request_handler
