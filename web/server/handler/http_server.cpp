#include "web/server/handler/http_server.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/errors.hpp"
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
  const std::string where = settings.Host + " port " + std::to_string(settings.Port);
  if (server_) throw Program_Error("Can't listen on " + where + ": already serving (ERR928)");
  auto server = std::make_unique<httplib::Server>();
  const int workers = std::max(1, settings.Workers);
  server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server->set_payload_max_length(std::max<std::size_t>(1, settings.Upload_Limit));
  const httplib::Server::Handler handler = Serve_Request;
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  // Other methods end in the library's 404, which the error handler turns
  // into the request handler's own answer.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        if (k_routed_methods.count(request.method) != 0 || response.status != 404) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response = httplib::Response();
        Serve_Request(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (!server->bind_to_port(settings.Host, settings.Port)) {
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
