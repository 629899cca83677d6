// Sets the process's server kind for the span of a test: creates the global
// server object's server context with Kind and clears it again at the end
// of the scope (page builders and the request handler read the kind from
// there).
#pragma once

#include "web/server/global_server.hpp"

namespace tw::test {

class Server_Kind_Scope {
 public:
  explicit Server_Kind_Scope(global_server::Server_T kind) {
    global_server::Clear_Server_Context();
    global_server::Create_Server_Context(kind);
  }
  ~Server_Kind_Scope() { global_server::Clear_Server_Context(); }
  Server_Kind_Scope(const Server_Kind_Scope&) = delete;
  Server_Kind_Scope& operator=(const Server_Kind_Scope&) = delete;
};

}  // namespace tw::test
