/*
 * Holds the small operations on one request's state: noting the step reached and reading the path
 * segments.
 */
#include "web/server/handler/request_state.hpp"

#include "core/build.hpp"
#include "core/rng.hpp"

namespace tw::request_handler {

Request_State::Request_State(const httplib::Request& request)
    : Request(request),
      Request_ID(rng::Random_String(6)),
      Start(std::chrono::steady_clock::now()) {}

void Request_State::Debug_Log(std::string_view message, std::string_view label) {
  Request_Activity = UBS(label.empty() ? message : label);
  if constexpr (build::Debug_Connections) {
    global_server::Get_Server_Context().Message(Message_Level::DEBUG,
                                                "[" + Request_ID + "] " + UBS(message));
  }
}

bool Request_State::Route_Is(std::size_t count, std::string_view word) const {
  // Count must be at least 1, since the first segment is read as soon as the sizes match.
  return Segments.size() == count && Segments[0] == word;
}

const UBS& Request_State::First() const {
  // Static, so the reference handed out stays valid after the return.
  static const UBS k_none;
  return Segments.empty() ? k_none : Segments[0];
}

UBS Request_State::Join_Segments() const {
  UBS joined;
  // Segments "a", "b", "c" give "b/c"; one segment or none gives the empty text.
  for (std::size_t i = 1; i < Segments.size(); ++i) {
    joined += Segments[i];
    if (i + 1 < Segments.size()) joined += '/';
  }
  return joined;
}

}  // namespace tw::request_handler
