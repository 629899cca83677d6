#include "web/server/handler/http_server.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/errors.hpp"
#include "web/server/handler/listen_socket.hpp"
#include "web/server/handler/twdesk_one_conn.hpp"

namespace tw::http_server {

namespace {

// The methods the library routes to handlers itself (HEAD goes with GET).
const std::set<std::string> k_routed_methods = {"GET",   "HEAD",   "POST",   "PUT",
                                                "PATCH", "DELETE", "OPTIONS"};

}  // namespace

void Serve_Request(const httplib::Request& request, httplib::Response& response) {
  // The library compresses an answer when the request accepts it; the
  // request object is the library's own, made for this request only.
  const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
  request_handler::twdesk_one_conn(request, response);
  response.set_header("Server", Server_Name);
}

HTTP_Server::~HTTP_Server() { Stop(); }

void HTTP_Server::Start(const Settings& settings) {
  const std::string host = settings.Host.empty() ? listen_socket::Every_Interface() : settings.Host;
  const std::string where = host + " port " + std::to_string(settings.Port);
  if (server_) throw Program_Error("Can't listen on " + where + ": already serving (ERR928)");
  auto server = std::make_unique<httplib::Server>();
  const int workers = std::max(1, settings.Workers);
  server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server->set_payload_max_length(std::max<std::size_t>(1, settings.Upload_Limit));
  // The library writes the head and a small body separately; without this,
  // Nagle's rule holds the body back until the client's delayed
  // acknowledgement (about 40 ms on Linux) on every small answer.
  server->set_tcp_nodelay(true);
  server->set_socket_options(listen_socket::Set_Listening_Options);
  const httplib::Server::Handler handler = Serve_Request;
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  // The library refuses other methods (TRACE, CONNECT, ...) with an error
  // answer; the error handler turns that into the request handler's own.
  // Errors of routed methods (a body over the limit, say) and requests the
  // library could not read stay the library's.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        const bool readable =
            !request.method.empty() &&
            request.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos &&
            !request.path.empty() && request.path[0] == '/';
        if (!readable || k_routed_methods.count(request.method) != 0) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response = httplib::Response();
        Serve_Request(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (!server->bind_to_port(host, settings.Port)) {
    throw Program_Error("Can't listen on " + where + " (ERR928)");
  }
  httplib::Server* const serving = server.get();
  listener_ = std::thread([serving] { serving->listen_after_bind(); });
  server_ = std::move(server);
}

void HTTP_Server::Stop() {
  if (!server_) return;
  server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

}  // namespace tw::http_server
