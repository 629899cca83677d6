#include "web/server/handler/http_server.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/errors.hpp"
#include "core/json_writer.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/listen_socket.hpp"
#include "web/server/handler/twdesk_one_conn.hpp"

namespace tw::http_server {

namespace {

// What a refusal of the front's own says to the page or script that sent an
// API request ({"msgs": [one error message]}); other requests, and a 503
// (which the page sends again, and names itself when it gives up), get no
// body.
std::string Refusal_Body(int status, const httplib::Request& request, std::uint64_t most) {
  if (!request.path.starts_with("/api/") && !request.path.starts_with("/exapi/")) return "";
  std::string text;
  switch (status) {
    case 413:
      text = "The request is larger than this server takes";
      if (most > 0) {
        // A file travels as Base64 in JSON: four bytes for every three.
        text += ": request bodies of up to " + std::to_string(most) +
                " bytes, so files of up to about " + std::to_string(most / 4 * 3 / 1000 * 1000) +
                " bytes";
      }
      text += " (ERR678)";
      break;
    case 408:
      text =
          "The request came too slowly, or its bytes stopped coming, so the server ended it; "
          "send it again (ERR679)";
      break;
    case 500:
      text =
          "The server cannot keep this request's body just now (its console says why), so it "
          "was not carried out (ERR669)";
      break;
    default:
      return "";
  }
  JSON_Value message = JSON_Value::object();
  message["mtype"] = "ERR ";
  message["text"] = text;
  JSON_Value answer = JSON_Value::object();
  answer["msgs"] = JSON_Value::array({message});
  return json_writer::To_Compact(answer);
}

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

bool Answer_From_Head(const httplib::Request& request, httplib::Response& response) {
  const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
  if (!request_handler::Answer_From_Head(request, response)) return false;
  response.set_header("Server", Server_Name);
  return true;
}

HTTP_Server::~HTTP_Server() { Stop(); }

void HTTP_Server::Start(const Settings& settings) {
  const std::string host = settings.Host.empty() ? listen_socket::Every_Interface() : settings.Host;
  const std::string where = host + " port " + std::to_string(settings.Port);
  if (server_) throw Program_Error("Can't listen on " + where + ": already serving (ERR928)");
  auto server = std::make_unique<http_front::Front_Server>();
  server->set_payload_max_length(std::max<std::size_t>(1, settings.Upload_Limit));
  const httplib::Server::Handler handler = Serve_Request;
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  server->Set_Head_Handler(Answer_From_Head);
  server->Set_Body_Limit(request_handler::Body_Most);
  server->Set_Body_Holder(request_handler::Body_Holder);
  server->Set_Refusal_Body(Refusal_Body);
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
  const int listening = listen_socket::Open_Listener(host, settings.Port);
  if (listening < 0) throw Program_Error("Can't listen on " + where + " (ERR928)");
  http_front::Front_Settings front_settings;
  front_settings.Workers = std::max(1, settings.Workers);
  front_settings.Body_Disk = settings.Arriving_Bodies;
  front_settings.Body_Folder = settings.Temp_Folder;
  front_settings.Tell = [](const std::string& line) {
    global_server::Get_Server_Context().Message(Message_Level::ERROR, line,
                                                Message_Mode::CONSOLE_ONLY);
  };
  auto front = std::make_unique<http_front::Http_Front>(*server, front_settings);
  front->Start(listening);
  server_ = std::move(server);
  front_ = std::move(front);
}

void HTTP_Server::Stop() {
  if (!server_) return;
  front_.reset();
  server_.reset();
}

}  // namespace tw::http_server
