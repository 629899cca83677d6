// Runs the request handler in this process, the way the HTTP server calls
// it: a personal server (twdesk) or multi-user server (twhall) on a fresh
// listing silo, with the global server object's PIN, PIN cookie name and
// port set, the process's PIN throttle reset, and a search cache of the
// test's own that is asked for but not running. Call builds a request and
// returns the handler's response together with what the handler printed on
// the console.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/capture_output.hpp"
#include "support/listing_silo.hpp"
#include "support/server_kind.hpp"
#include "web/pages/http_library.hpp"
#include "web/server/global_server.hpp"
#include "web/server/handler/pin_throttle.hpp"
#include "web/server/handler/twdesk_one_conn.hpp"

namespace tw::test {

inline const std::string k_test_pin = "012345";
inline const std::string k_test_pin_cookie = "tidewell_7046_pin";

struct Handled {
  httplib::Response response;
  std::string console;
  bool streamed = false;  // the body came from the response's chunked provider
  const std::string& body() const { return response.body; }
  std::string header(const char* name) const { return response.get_header_value(name); }
  bool has(const char* name) const { return response.has_header(name); }
};

using Header_List = std::vector<std::pair<std::string, std::string>>;

// Runs Response's chunked content provider, as the library would while
// sending, into its body; false when it has none. A provider that fails or
// never says done fails the test.
inline bool Drain_Chunked(httplib::Response& response) {
  if (!response.is_chunked_content_provider_) return false;
  bool done = false;
  bool writing = true;
  std::string body;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t length) {
    EXPECT_GT(length, 0U) << "an empty chunk ends the answer early";
    if (length == 0) writing = false;
    body.append(data, length);
    return true;
  };
  sink.done = [&] { done = true; };
  sink.is_writable = [] { return true; };
  while (!done && writing) {
    if (!response.content_provider_(body.size(), 0, sink)) {
      ADD_FAILURE() << "the content provider failed";
      break;
    }
  }
  response.body = std::move(body);
  return true;
}

class Handler_Fixture {
 public:
  explicit Handler_Fixture(global_server::Server_T kind = global_server::Server_T::S_UWS,
                           const std::string& config = k_open_acl)
      : silo(config), kind_scope_(kind), cache_(silo, false) {
    global_server::Get_Server_Context().Silo_Set = true;
    global_server::Get_Server_Context().Silo_Root = silo.Root();
    global_server::Set_PIN(k_test_pin);
    global_server::Set_PIN_Cookie_Name(k_test_pin_cookie);
    global_server::Set_Port(7046);
    pin_throttle::Process_Throttle().Right();
  }

  // The request Method Target (its path already percent-decoded, as the
  // HTTP library hands it on; a query after '?' is left out of the path)
  // with Headers and Body.
  Handled Call(const std::string& method, const std::string& path, const Header_List& headers = {},
               const std::string& body = "") const {
    // The server's cache is the one the silo's contexts use now (a test may
    // have put its own in place since).
    global_server::Get_Server_Context().Search_Cache = silo.Cache;
    httplib::Request request;
    request.method = method;
    request.path = path.substr(0, path.find('?'));
    request.target = path;
    request.body = body;
    request.remote_addr = "127.0.0.1";
    // Values as the server's reader hands them over: percent-decoded once.
    for (const auto& [name, value] : headers) {
      request.headers.emplace(name, httplib::detail::decode_url(value, false));
    }
    Handled handled;
    handled.console =
        Capture_Stdout([&] { request_handler::twdesk_one_conn(request, handled.response); });
    handled.streamed = Drain_Chunked(handled.response);
    return handled;
  }
  // A GET with the right PIN cookie.
  Handled Get(const std::string& path, Header_List headers = {}) const {
    headers.emplace_back("Cookie", k_test_pin_cookie + "=" + k_test_pin);
    return Call("GET", path, headers);
  }

  Listing_Silo silo;

 private:
  Server_Kind_Scope kind_scope_;
  Test_Cache cache_;
};

}  // namespace tw::test
