// Tests of the HTTP front: every answer byte the same as the HTTP library's
// own server gives for the same handlers, slow and idle clients holding no
// worker, the deadlines and the connection limits.
#include "web/server/handler/http_front.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/server/handler/listener.hpp"

namespace tw::http_front {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_upload_limit = 2000;

// The same handlers on both servers: echoes, a streamed answer, a large
// answer, uploads and an error handler for the methods the library refuses.
void add_handlers(httplib::Server& server) {
  server.set_payload_max_length(k_upload_limit);
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/stream") {
      response.set_chunked_content_provider("text/plain",
                                            [](size_t offset, httplib::DataSink& sink) {
                                              if (offset >= 30) {
                                                sink.done();
                                              } else {
                                                sink.write("piece of ten", 10);
                                              }
                                              return true;
                                            });
    } else if (request.path == "/big") {
      response.set_content(std::string(200 * 1024, 'b'), "application/octet-stream");
    } else {
      response.set_content("got " + request.path + " " + request.get_header_value("X-Tag"),
                           "text/plain");
    }
  });
  server.Post(".*", [](const httplib::Request& request, httplib::Response& response) {
    std::string text = "body " + std::to_string(request.body.size());
    for (const auto& [name, file] : request.files) {
      text += " " + name + "=" + file.filename + ":" + std::to_string(file.content.size());
    }
    response.set_content(text, "text/plain");
  });
  server.Delete(".*", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("deleted " + std::to_string(request.body.size()), "text/plain");
  });
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "BREW") response.set_content("teapot", "text/plain");
  });
}

int port_of(int fd) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);
}

// A front on a loopback port with the test handlers.
class Front {
 public:
  explicit Front(Front_Settings settings = {}) {
    add_handlers(server_);
    const int fd = listener::Open_Listener("127.0.0.1", 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    front_ = std::make_unique<Http_Front>(server_, settings);
    front_->Start(fd);
  }
  int Port() const { return port_; }
  void Stop() { front_->Stop(); }

 private:
  Front_Server server_;
  std::unique_ptr<Http_Front> front_;
  int port_ = 0;
};

// The library's own server with the same handlers.
class Library {
 public:
  Library() {
    add_handlers(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Library() {
    server_.stop();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A raw client connection on a loopback port.
class Raw {
 public:
  explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  void End_Sending() { ::shutdown(fd_, SHUT_WR); }
  // What arrives until the server closes, Quiet passes without a byte, or
  // Most has passed; Closed tells whether the server closed.
  std::string Receive(std::chrono::milliseconds quiet, std::chrono::milliseconds most = 20s) {
    std::string got;
    const Clock::time_point end = Clock::now() + most;
    closed_ = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) break;
      pollfd one{fd_, POLLIN, 0};
      if (::poll(&one, 1, static_cast<int>(std::min(quiet, left).count())) <= 0) break;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

std::string multipart() {
  const std::string part =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      std::string(300, 'f') + "\r\n--XyZ--\r\n";
  return post("/upload", part, "Content-Type: multipart/form-data; boundary=XyZ\r\n");
}

struct Exchange {
  const char* Name;
  std::vector<std::string> Pieces;  // sent with a pause between them
  bool End_Sending = false;
  std::chrono::milliseconds Quiet{400};
};

std::string run(int port, const Exchange& exchange) {
  Raw raw(port);
  for (std::size_t i = 0; i < exchange.Pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(150ms);
    raw.Send(exchange.Pieces[i]);
  }
  if (exchange.End_Sending) raw.End_Sending();
  std::string got = raw.Receive(exchange.Quiet);
  return got + (raw.Closed() ? "<closed>" : "<open>");
}

TEST(Http_Front, AnswersEveryRequestByteForByteAsTheLibrarysOwnServer) {
  const std::string six = get("/1") + get("/2") + get("/3") + get("/4") + get("/5") + get("/6");
  const std::vector<Exchange> exchanges = {
      {"one request", {get("/a", "X-Tag: t\r\n")}},
      {"pipelined, a body between",
       {get("/1") + post("/2", "hello") + get("/3") +
        "DELETE /4 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy"}},
      {"more than the keep-alive count", {six}},
      {"one request in pieces", {"GET /sl", "ow HTTP/1.1\r\nHo", "st: x\r\n", "\r\n"}},
      {"a body in pieces",
       {post("/p", std::string(1500, 'p')).substr(0, 100),
        post("/p", std::string(1500, 'p')).substr(100)}},
      {"HTTP/1.0", {"GET /old HTTP/1.0\r\n\r\n"}},
      {"Connection: close", {get("/c", "Connection: close\r\n") + get("/after")}},
      {"HEAD", {"HEAD /h HTTP/1.1\r\n\r\n"}},
      {"a range", {get("/range", "Range: bytes=0-3\r\n")}},
      {"a range that cannot be", {get("/range", "Range: bytes=5-1\r\n")}},
      {"a bad request line", {"GARBAGE\r\n\r\n" + get("/next")}},
      {"a request line without CR", {"GET /lf HTTP/1.1\n\r\n"}},
      {"a method the library refuses", {"BREW /pot HTTP/1.1\r\n\r\n"}},
      {"a request line too long", {get("/" + std::string(9000, 'u'))}},
      {"a header too long", {get("/h", "X-Long: " + std::string(9000, 'h') + "\r\n")}},
      {"a head longer than the front buffers", {[] {
         std::string many;
         for (int i = 0; i < 2000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
         return get("/many", many);
       }()}},
      {"a body over the upload limit", {post("/big", std::string(2500, 'x')) + get("/next")}},
      {"a body over the limit and the front's buffer", {post("/huge", std::string(100000, 'x'))}},
      {"a body longer than the front buffers",
       {"PUT /put HTTP/1.1\r\nContent-Length: 1\r\n\r\nz", post("/p", std::string(1900, 'q'))}},
      {"a chunked body",
       {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "3\r\nabc\r\n0\r\n\r\n" + get("/after")}},
      {"Expect: 100-continue",
       {"POST /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", "body"}},
      {"an upload", {multipart()}},
      {"a streamed answer", {get("/stream") + get("/after")}},
      {"a large answer", {get("/big")}},
      {"a request and the client's end", {get("/end")}, true},
      {"a body to the client's end", {"POST /to-end HTTP/1.1\r\n\r\nall of it"}, true},
      {"half a request and the client's end", {"GET / HTTP/1.1\r\nHost: x\r\n"}, true},
      {"half a request, then silence", {"GET / HTTP/1.1\r\nHost: x\r\n"}, false, 6500ms},
      {"a body to the end, then silence", {"DELETE /d HTTP/1.1\r\n\r\nsome"}, false, 6500ms},
  };
  Front front;
  Library library;
  std::vector<std::future<std::pair<std::string, std::string>>> results;
  for (const Exchange& exchange : exchanges) {
    results.push_back(std::async(std::launch::async, [&] {
      auto ours = std::async(std::launch::async, [&] { return run(front.Port(), exchange); });
      std::string theirs = run(library.Port(), exchange);
      return std::make_pair(ours.get(), theirs);
    }));
  }
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    SCOPED_TRACE(exchanges[i].Name);
    const auto [ours, theirs] = results[i].get();
    EXPECT_EQ(ours, theirs);
  }
}

TEST(Http_Front, PipelinedRequestsAreAnsweredInOrder) {
  Front front;
  Raw raw(front.Port());
  raw.Send(get("/1") + post("/2", "abc") + get("/3"));
  const std::string got = raw.Receive(400ms);
  const std::size_t first = got.find("got /1");
  const std::size_t second = got.find("body 3");
  const std::size_t third = got.find("got /3");
  ASSERT_NE(third, std::string::npos) << got;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

// Two workers, and more idle clients than a thread-per-connection server
// could ever serve beside them: half-sent requests and keep-alive
// connections that wait for their next request.
TEST(Http_Front, IdleAndHalfSentConnectionsHoldNoWorker) {
  Front_Settings settings;
  settings.Workers = 2;
  Front front(settings);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Raw>(front.Port()));
    idle.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Raw>(front.Port()));
    idle.back()->Send(get("/kept"));
    ASSERT_NE(idle.back()->Receive(2s, 5s).find("got /kept"), std::string::npos);
  }
  Raw other(front.Port());
  other.Send(get("/other"));
  const std::string got = other.Receive(5s, 5s);
  EXPECT_NE(got.find("got /other"), std::string::npos) << got;
}

TEST(Http_Front, AHeadNotCompleteByItsDeadlineDropsTheConnection) {
  Front_Settings settings;
  settings.Header_Timeout = 1s;
  Front front(settings);
  Raw slow(front.Port());
  const std::string request = get("/slow");
  std::string got;
  const Clock::time_point start = Clock::now();
  for (const char byte : request) {
    slow.Send(std::string(1, byte));
    got += slow.Receive(200ms, 200ms);
    if (slow.Closed() || Clock::now() - start > 10s) break;
  }
  EXPECT_TRUE(slow.Closed());
  EXPECT_EQ(got, "");
}

TEST(Http_Front, ConnectionsThatHaveSentNoRequestAreLimitedPerAddress) {
  Front_Settings settings;
  settings.Max_Waiting_Per_Address = 3;
  Front front(settings);
  std::vector<std::unique_ptr<Raw>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<Raw>(front.Port()));
    waiting.back()->Send("GET /w");
  }
  Raw refused(front.Port());
  EXPECT_EQ(refused.Receive(2s, 3s), "");
  EXPECT_TRUE(refused.Closed());
  // A connection that has been answered no longer counts.
  waiting[0]->Send(" HTTP/1.1\r\n\r\n");
  EXPECT_NE(waiting[0]->Receive(300ms).find("got /w"), std::string::npos);
  Raw admitted(front.Port());
  admitted.Send(get("/admitted"));
  EXPECT_NE(admitted.Receive(300ms).find("got /admitted"), std::string::npos);
}

TEST(Http_Front, StopClosesWaitingConnectionsAndEndsPromptly) {
  Front front;
  Raw idle(front.Port());
  idle.Send("GET / HTTP/1.1\r\n");
  Raw kept(front.Port());
  kept.Send(get("/kept"));
  ASSERT_NE(kept.Receive(300ms).find("got /kept"), std::string::npos);
  std::this_thread::sleep_for(100ms);
  front.Stop();
  EXPECT_EQ(idle.Receive(1s, 1s), "");
  EXPECT_TRUE(idle.Closed());
  EXPECT_EQ(kept.Receive(1s, 1s), "");
  EXPECT_TRUE(kept.Closed());
}

}  // namespace
}  // namespace tw::http_front
