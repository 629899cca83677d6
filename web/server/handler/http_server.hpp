// The HTTP server of a web server program: the event-driven front
// (http_front) on the server's own listening socket, with a fixed pool of
// worker threads that get only complete requests, every request of every
// method handed to the one request handler (twdesk_one_conn). HEAD requests reach it as HEAD;
// methods the library does not route itself (TRACE, CONNECT, ...) reach it
// too. Request bodies longer than the upload limit are refused by the
// library (413) before the handler runs, and a request that its head alone
// decides (a refusal at admission) is answered before its body is read. No answer is compressed:
// the request's Accept-Encoding is dropped before the library can act on it, so pages that hold a
// secret beside text from the request never leave compressed. Every answer names the server "Amber
// Flint Tidewell".
//
// Start binds the address and port and serves on threads of its own; Stop
// (also at destruction) stops accepting, lets the answers in progress end
// and joins every thread. Start and Stop run on the main thread. The
// listening socket is set up as listen_socket.hpp says: it never shares its
// port with another socket, and no address means every interface, IPv6 and
// IPv4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "web/pages/http_library.hpp"
#include "web/server/handler/http_front.hpp"

namespace tw::http_server {

inline constexpr const char* Server_Name = "Amber Flint Tidewell";

struct Settings {
  std::string Host;              // listening address; empty: every interface
  int Port = 0;                  // 1 to 65535
  int Workers = 15;              // worker threads (maximum requests served at once)
  std::size_t Upload_Limit = 0;  // request body limit in bytes, at least 1
  // What the files of bodies that are arriving hold at most together, and
  // the folder they are made in.
  std::uint64_t Arriving_Bodies = std::uint64_t{1} << 30;
  std::string Temp_Folder = "/tmp";
};

class HTTP_Server {
 public:
  HTTP_Server() = default;
  ~HTTP_Server();
  HTTP_Server(const HTTP_Server&) = delete;
  HTTP_Server& operator=(const HTTP_Server&) = delete;

  // Binds and starts serving. A failure to bind (the port in use, also by
  // another server; an address that is not this machine's) raises
  // Program_Error "Can't listen on <host> port <port> (ERR928)", the host
  // as bound ("::" or "0.0.0.0" for every interface); a second Start raises
  // the same error kind without touching the running server.
  void Start(const Settings& settings);
  // Whether Start succeeded and Stop has not run.
  bool Running() const { return static_cast<bool>(server_); }
  // Stops serving; nothing when not running.
  void Stop();

 private:
  std::unique_ptr<http_front::Front_Server> server_;
  std::unique_ptr<http_front::Http_Front> front_;
};

// What the server does with every request: drops Accept-Encoding, calls the
// request handler and names the server. Public for tests.
void Serve_Request(const httplib::Request& request, httplib::Response& response);
// The same for a request whose body is unread, as far as its head decides
// it (request_handler::Answer_From_Head): false when the body is needed.
bool Answer_From_Head(const httplib::Request& request, httplib::Response& response);

}  // namespace tw::http_server
