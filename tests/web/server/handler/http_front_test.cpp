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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "web/server/handler/listen_socket.hpp"

namespace tw::http_front {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Raw;

constexpr std::size_t k_upload_limit = 2000;

// A streamed answer of this many parts of k_part bytes each.
constexpr std::size_t k_part = 64 * 1024;
constexpr std::size_t k_long_parts = 800;
std::atomic<std::size_t> long_parts_made{0};

// The same handlers on both servers: echoes, streamed answers, a large
// answer, uploads and an error handler for the methods the library refuses
// (Front_Server's own setter for the front).
template <typename Server>
void add_handlers(Server& server) {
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
    } else if (request.path == "/long") {
      response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        if (long_parts_made.fetch_add(1) % k_long_parts == k_long_parts - 1) {
          sink.done();
        } else {
          const std::string part(k_part, 'l');
          sink.write(part.data(), part.size());
        }
        return true;
      });
    } else if (request.path == "/whoami") {
      response.set_content(request.remote_addr, "text/plain");
    } else if (request.path == "/big") {
      response.set_content(std::string(200 * 1024, 'b'), "application/octet-stream");
    } else {
      response.set_content("got " + request.path + " " + request.get_header_value("X-Tag"),
                           "text/plain");
    }
  });
  server.Post(".*", [](const httplib::Request& request, httplib::Response& response) {
    // A handler that takes its time, holding its body's share meanwhile.
    if (request.path == "/slowly") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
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

std::string chunked(const std::string& path, const std::vector<std::size_t>& sizes) {
  std::string request = "POST " + path + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::size_t size : sizes) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    request += line + std::string(size, 'c') + "\r\n";
  }
  return request + "0\r\n\r\n";
}

// A front on a loopback port with the test handlers.
class Front {
 public:
  explicit Front(Front_Settings settings = {}, const std::string& host = "127.0.0.1",
                 int write_timeout = 5) {
    add_handlers(server_);
    server_.set_write_timeout(write_timeout);
    const int fd = listen_socket::Open_Listener(host, 0);
    EXPECT_GE(fd, 0);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.ss_family == AF_INET6
                      ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                      : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    front_ = std::make_unique<Http_Front>(server_, settings);
    front_->Start(fd);
  }
  int Port() const { return port_; }
  void Stop() { front_->Stop(); }
  Front_Server& Server() { return server_; }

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
    // A thread for every connection of the test (each holds one for its life).
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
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
  std::chrono::milliseconds Quiet{2000};  // long enough for a loaded machine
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
  const std::vector<Exchange> exchanges = {
      {"one request", {get("/a", "X-Tag: t\r\n")}},
      {"requests one after another, bodies between",
       {get("/1"), post("/2", "hello"), get("/3"),
        "DELETE /4 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy"}},
      {"more than the keep-alive count",
       {get("/1"), get("/2"), get("/3"), get("/4"), get("/5"), get("/6")}},
      {"one request in pieces", {"GET /sl", "ow HTTP/1.1\r\nHo", "st: x\r\n", "\r\n"}},
      {"a body in pieces",
       {post("/p", std::string(1500, 'p')).substr(0, 100),
        post("/p", std::string(1500, 'p')).substr(100)}},
      {"HTTP/1.0", {"GET /old HTTP/1.0\r\n\r\n"}},
      {"Connection: close", {get("/c", "Connection: close\r\n") + get("/after")}},
      {"HEAD", {"HEAD /h HTTP/1.1\r\n\r\n"}},
      {"a range", {get("/range", "Range: bytes=0-3\r\n")}},
      {"a range that cannot be", {get("/range", "Range: bytes=5-1\r\n")}},
      {"a body longer than the front buffers",
       {"PUT /put HTTP/1.1\r\nContent-Length: 1\r\n\r\nz", post("/p", std::string(1900, 'q'))}},
      {"a chunked body",
       {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "3\r\nabc\r\n0\r\n\r\n", get("/after")}},
      {"a chunked body up to the limit in small chunks",
       {chunked("/c", std::vector<std::size_t>(k_upload_limit / 4, 4)), get("/after")}},
      {"a chunked body with a line after a chunk that is not empty",
       {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", get("/after")}},
      {"a chunk size that is not a number",
       {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", get("/after")}},
      {"Expect: 100-continue",
       {"POST /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", "body"}},
      {"an upload", {multipart()}},
      {"a streamed answer", {get("/stream"), get("/after")}},
      {"a large answer", {get("/big")}},
      {"a body to the client's end", {"POST /to-end HTTP/1.1\r\n\r\nall of it"}, true},
      {"half a request and the client's end", {"GET / HTTP/1.1\r\nHost: x\r\n"}, true},
      {"half a request, then silence", {"GET / HTTP/1.1\r\nHost: x\r\n"}, false, 6500ms},
      {"a body to the end, then silence", {"DELETE /d HTTP/1.1\r\n\r\nsome"}, false, 6500ms},
  };
  Front front;
  Library library;
  std::vector<std::future<std::pair<std::string, std::string>>> results;
  for (const Exchange& exchange : exchanges) {
    // The library's server listens with a backlog of 5: connections that
    // all come at once would be refused.
    std::this_thread::sleep_for(20ms);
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

// Requests sent together are all answered, in order, the last of the
// keep-alive count with "Connection: close" (the library's own connection
// loop loses those that arrive in one read with the one before).
TEST(Http_Front, PipelinedRequestsAreAnsweredInOrder) {
  Front front;
  Raw raw(front.Port());
  raw.Send(get("/1") + post("/2", "abc") + get("/3") + get("/4") + get("/5") + get("/6"));
  const std::string got = raw.Receive(400ms);
  std::size_t at = 0;
  for (const char* text : {"\r\n\r\ngot /1 ", "\r\n\r\nbody 3", "\r\n\r\ngot /3 ",
                           "\r\n\r\ngot /4 ", "Connection: close\r\n", "\r\n\r\ngot /5 "}) {
    SCOPED_TRACE(text);
    const std::size_t found = got.find(text, at);
    ASSERT_NE(found, std::string::npos) << got;
    at = found;
  }
  EXPECT_EQ(got.find("got /6"), std::string::npos) << got;
  EXPECT_TRUE(raw.Closed());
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
    ASSERT_NE(idle.back()->Receive_Until("got /kept", 5s).find("got /kept"), std::string::npos);
  }
  Raw other(front.Port());
  other.Send(get("/other"));
  const std::string got = other.Receive_Until("got /other", 5s);
  EXPECT_NE(got.find("got /other"), std::string::npos) << got;
}

// Three workers, and more uploads that trickle in: the front reads their
// bodies, so every worker is left for everyone else.
TEST(Http_Front, SlowUploadsLeaveWorkersForOtherRequests) {
  Front_Settings settings;
  settings.Workers = 3;
  Front front(settings);
  std::vector<std::unique_ptr<Raw>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::make_unique<Raw>(front.Port()));
    uploads.back()->Send("POST /up HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& upload : uploads) upload->Send("u");
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  Raw other(front.Port());
  other.Send(get("/other"));
  const std::string got = other.Receive_Until("got /other", 3s);
  done = true;
  trickle.join();
  EXPECT_NE(got.find("got /other"), std::string::npos) << got;
}

// A POST of Length bytes from Holder (the test's X-Holder header), its head
// and the first Sent bytes of its body.
std::string held_post(const std::string& holder, std::size_t length, std::size_t sent) {
  return "POST /held HTTP/1.1\r\nX-Holder: " + holder +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(sent, 'h');
}

// Clients that send a byte now and then, enough for the lowest rate.
class Tricklers {
 public:
  Tricklers() = default;
  ~Tricklers() { Stop(); }
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;
  Raw& Add(int port, const std::string& start) {
    const std::lock_guard lock(mutex_);
    clients_.push_back(std::make_unique<Raw>(port));
    clients_.back()->Send(start);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        while (!done_) {
          {
            const std::lock_guard lock(mutex_);
            for (auto& client : clients_) {
              if (client) client->Send("tt");
            }
          }
          std::this_thread::sleep_for(20ms);
        }
      });
    }
    return *clients_.back();
  }
  // Ends the I-th one's connection.
  void End(std::size_t i) {
    const std::lock_guard lock(mutex_);
    clients_[i].reset();
  }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Raw>> clients_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A body is read as it arrives, into a file: a slow one holds no share of
// the body budget, whatever it declares, so whole bodies beside it are
// answered at once. A body that the bound of the bodies on disk can never
// hold is refused from its head (413); one past its sender's room there is
// answered 503 with Retry-After, while another sender's still fits; a whole
// body that gets no share within the wait (a handler holds the budget) gets
// 503 too; one whose bytes stop gets 408.
TEST(Http_Front, BodiesArriveOnDiskAndTakeTheirShareOnlyWhenWhole) {
  Front_Settings settings;
  settings.Workers = 3;
  settings.Buffered.Body = 100;  // longer bodies are read after the admission
  settings.Body_Memory = 0;      // the budget is the upload limit, 2000
  settings.Body_Timeout = 2s;
  settings.Min_Body_Rate = 100;  // the slow body's deadline is after the waits
  settings.Body_Rate_Window = 1s;
  settings.Lowest_Body_Rate = 50;
  Front front(settings);
  Tricklers slow;
  slow.Add(front.Port(), held_post("s", 1900, 10));  // 100 bytes a second
  std::this_thread::sleep_for(200ms);
  std::vector<std::unique_ptr<Raw>> whole;
  for (int i = 0; i < 4; ++i) {
    whole.push_back(std::make_unique<Raw>(front.Port()));
    whole.back()->Send(held_post("w", 500, 0));
  }
  std::this_thread::sleep_for(50ms);
  for (auto& client : whole) client->Send(std::string(500, 'w'));
  for (auto& client : whole) {
    SCOPED_TRACE("beside a slow body");
    EXPECT_NE(client->Receive_Until("body 500", 2s).find("body 500"), std::string::npos);
  }
  const auto refused = [](Raw& client) {
    const std::string got = client.Receive_Until("\r\n\r\n", 5s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 503") << got;
    EXPECT_NE(got.find("Retry-After: 5"), std::string::npos) << got;
  };
  // Heads first, then the bodies: a body that comes with its head in one
  // read is read at once.
  const auto send = [](Raw& client, const std::string& head, std::size_t length) {
    client.Send(head);
    std::this_thread::sleep_for(50ms);
    client.Send(std::string(length, 'b'));
  };
  {
    SCOPED_TRACE("no share within the wait");
    Raw holding(front.Port());
    send(holding, "POST /slowly HTTP/1.1\r\nContent-Length: 1900\r\n\r\n", 1900);
    std::this_thread::sleep_for(300ms);
    Raw waiting(front.Port());
    send(waiting, held_post("w", 500, 0), 500);
    refused(waiting);
    EXPECT_NE(holding.Receive_Until("body 1900", 5s).find("body 1900"), std::string::npos);
  }
  {
    // Of 1000 bytes on disk, the known senders have 875; of those, the
    // last 437 go only to a sender that holds less.
    SCOPED_TRACE("past the bound on disk");
    Front_Settings small = settings;
    small.Body_Disk = 1000;
    Front bounded(small);
    bounded.Server().Set_Body_Holder(
        [](const httplib::Request& request) { return request.get_header_value("X-Holder"); });
    Raw never(bounded.Port());
    never.Send(held_post("l", 900, 0));
    const std::string got = never.Receive_Until("\r\n\r\n", 5s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 413") << got;  // it would never fit
    EXPECT_EQ(got.find("Retry-After"), std::string::npos) << got;
    Raw first(bounded.Port());
    send(first, held_post("hog", 800, 0), 400);
    std::this_thread::sleep_for(100ms);
    Raw second(bounded.Port());
    send(second, held_post("hog", 800, 0), 400);
    refused(second);
    Raw other(bounded.Port());
    send(other, held_post("o", 400, 0), 400);
    const std::string answer = other.Receive_Until("body 400", 2s);
    EXPECT_NE(answer.find("body 400"), std::string::npos) << answer;
  }
  // A body whose bytes stop for the body timeout is answered 408.
  Raw crawling(front.Port());
  crawling.Send(held_post("c", 1000, 10));
  const std::string got = crawling.Receive_Until("\r\n\r\n", 5s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
  EXPECT_TRUE(crawling.Receive(500ms, 3s).empty() || crawling.Closed());
}

// A known sender's body is kept while its bytes come, below the lowest
// rate and past the deadline a stranger's body has; a stranger's (a script
// call before its token is read) is cut for its rate.
TEST(Http_Front, AKnownSendersSlowBodyIsKeptWhileItArrives) {
  Front_Settings settings;
  settings.Buffered.Body = 100;
  settings.Body_Timeout = 2s;
  settings.Min_Body_Rate = 1000;  // deadlines 2.3 s after the reading began
  settings.Body_Rate_Window = 1s;
  settings.Lowest_Body_Rate = 50;
  Front front(settings);
  front.Server().Set_Body_Holder(
      [](const httplib::Request& request) { return request.get_header_value("X-Holder"); });
  struct Case {
    const char* holder;
    const char* answer;
  };
  for (const Case c : {Case{"user bob", "HTTP/1.1 200"}, Case{"exapi", "HTTP/1.1 408"}}) {
    SCOPED_TRACE(c.holder);
    Raw client(front.Port());
    client.Send(held_post(c.holder, 300, 0));
    // 20 bytes every half second: 40 a second, for 7.5 s.
    std::string got;
    for (int i = 0; i < 15 && got.empty(); ++i) {
      std::this_thread::sleep_for(500ms);
      client.Send(std::string(20, 'k'));
      got = client.Receive(10ms, 10ms);
    }
    got += client.Receive_Until("\r\n\r\n", 3s);
    EXPECT_EQ(got.substr(0, 12), c.answer) << got;
  }
}

// One holder's bodies hold at most Holder_Bodies shares and a part of the
// budget, but only once whole: its slow bodies, however many, keep out
// none of its whole ones, nor another holder's.
TEST(Http_Front, AHoldersSlowBodiesKeepOutNoneOfItsWholeOnes) {
  Front_Settings settings;
  settings.Buffered.Body = 100;
  settings.Body_Memory = 0;  // 2000
  settings.Holder_Bodies = 2;
  settings.Holder_Part = 2;  // 1000 a holder
  Front front(settings);
  front.Server().Set_Body_Holder(
      [](const httplib::Request& request) { return request.get_header_value("X-Holder"); });
  Tricklers held;
  held.Add(front.Port(), held_post("a", 1100, 10));
  held.Add(front.Port(), held_post("b", 300, 10));
  held.Add(front.Port(), held_post("b", 300, 10));
  held.Add(front.Port(), held_post("b", 300, 10));
  std::this_thread::sleep_for(200ms);
  Raw third(front.Port());
  third.Send(held_post("b", 300, 0));
  Raw own(front.Port());
  own.Send(held_post("a", 200, 0));
  Raw other(front.Port());
  other.Send(held_post("c", 200, 0));
  std::this_thread::sleep_for(50ms);
  third.Send(std::string(300, 'b'));
  own.Send(std::string(200, 'a'));
  other.Send(std::string(200, 'c') + get("/after"));  // and a request after it
  const std::string answers = other.Receive_Until("got /after", 2s);
  EXPECT_NE(answers.find("body 200"), std::string::npos) << answers;
  EXPECT_NE(answers.find("got /after"), std::string::npos) << answers;
  EXPECT_NE(third.Receive_Until("body 300", 2s).find("body 300"), std::string::npos);
  EXPECT_NE(own.Receive_Until("body 200", 2s).find("body 200"), std::string::npos);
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

// Of the connections from one address that have sent no complete request
// only so many stay: a new one past them closes the oldest, never itself,
// so that ordinary clients are answered however many half-sent connections
// their address holds.
TEST(Http_Front, HalfSentConnectionsOfAnAddressMakeRoomForNewOnes) {
  Front_Settings settings;
  settings.Max_Waiting_Per_Address = 20;
  Front front(settings);
  std::vector<std::unique_ptr<Raw>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<Raw>(front.Port()));
    waiting.back()->Send("GET /w");
  }
  std::this_thread::sleep_for(200ms);
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    Raw ordinary(front.Port());
    ordinary.Send(get("/ordinary"));
    if (ordinary.Receive_Until("got /ordinary", 5s).find("got /ordinary") != std::string::npos) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, 50);
  // The half-sent ones went, oldest first; a connection that has been
  // answered no longer counts.
  EXPECT_EQ(waiting[0]->Receive(1s, 2s), "");
  EXPECT_TRUE(waiting[0]->Closed());
  Raw kept(front.Port());
  kept.Send("GET /kept");
  std::vector<std::unique_ptr<Raw>> more;
  for (int i = 0; i < 19; ++i) {
    more.push_back(std::make_unique<Raw>(front.Port()));
    more.back()->Send("GET /m");
  }
  kept.Send(" HTTP/1.1\r\n\r\n");
  EXPECT_NE(kept.Receive_Until("got /kept", 5s).find("got /kept"), std::string::npos);
  for (int i = 0; i < 30; ++i) more.push_back(std::make_unique<Raw>(front.Port()));
  kept.Send(get("/again"));
  EXPECT_NE(kept.Receive_Until("got /again", 5s).find("got /again"), std::string::npos);
}

// Bodies past the upload limit: a declared length is refused before any of
// it is read, chunks as soon as their sizes pass it, with 413; a chunk-size
// line past its limit with 400; heads past their bounds with 414 or 431,
// and heads read otherwise by the library and the front with 400 or 501.
// Nothing reaches the handler, and the connection ends after the answer,
// which a client still sending reads first.
TEST(Http_Front, RequestsPastTheLimitsAreRefusedAsTheyArrive) {
  struct Case {
    const char* Name;
    std::string Request;
    bool Keep_Sending;  // chunks follow until the answer has come
    const char* Status;
  };
  std::string many;
  for (int i = 0; i < 1100; ++i)
    many += "X-H" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  const std::string chunked_head =
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"a declared length over the limit, its body never sent",
       "POST /p HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", false, "413"},
      {"a declared length over the limit", post("/p", std::string(2500, 'x')), false, "413"},
      {"a declared length over the limit and the front's buffer",
       post("/p", std::string(100000, 'x')), false, "413"},
      {"chunks that pass the limit", chunked("/c", {1000, 900, 200}), false, "413"},
      {"one chunk past the limit", chunked("/c", {k_upload_limit + 1}), false, "413"},
      {"chunks that never end", chunked_head, true, "413"},
      {"a chunk-size line that never ends", chunked_head + std::string(5000, '1'), false, "400"},
      {"a head past a MiB", get("/h", many), false, "431"},
      // Framed otherwise than the library reads it: the body is never read
      // as further requests.
      {"a coding other than chunked",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + get("/inside"),
       false, "501"},
      {"two codings",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n" +
           get("/inside"),
       false, "501"},
      {"a coding on a request without a body",
       "GET /g HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n" + get("/inside"), false, "501"},
      {"a length beside a coding",
       "POST /c HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           get("/inside"),
       false, "400"},
      {"two lengths that differ",
       "POST /p HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 27\r\n\r\n" + get("/inside"),
       false, "400"},
      // Heads the library reads otherwise than the front, or refuses: the
      // answer ends the connection, so what follows is never a request.
      {"a bad request line", "GARBAGE\r\n\r\n" + get("/inside"), false, "400"},
      {"a request line without CR", "GET /lf HTTP/1.1\n\r\n" + get("/inside"), false, "400"},
      {"a method the library refuses", "BREW /pot HTTP/1.1\r\n\r\n" + get("/inside"), false, "400"},
      {"a request line too long", get("/" + std::string(9000, 'u')) + get("/inside"), false, "414"},
      {"a header too long",
       get("/h", "X-Long: " + std::string(9000, 'h') + "\r\n") + get("/inside"), false, "431"},
      {"more than a hundred header fields",
       [] {
         std::string fields;
         for (int i = 0; i < 101; ++i) fields += "X-H" + std::to_string(i) + ": v\r\n";
         return get("/many", fields) + get("/inside");
       }(),
       false, "431"},
      {"a length that is not digits alone",
       "POST /p HTTP/1.1\r\nContent-Length: 0x1b\r\n\r\n" + get("/inside"), false, "400"},
      {"a body on a GET", "GET /g HTTP/1.1\r\nContent-Length: 27\r\n\r\n" + get("/inside"), false,
       "400"},
  };
  Front front;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Raw raw(front.Port());
    std::atomic<bool> answered{false};
    std::thread sender([&] {
      raw.Send(c.Request);
      const std::string chunk = "400\r\n" + std::string(1024, 'c') + "\r\n";
      for (int i = 0; c.Keep_Sending && !answered && i < 100000; ++i) raw.Send(chunk);
    });
    const Clock::time_point start = Clock::now();
    const std::string got = raw.Receive(3s, 10s);
    answered = true;
    sender.join();
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.Status) << got.substr(0, 200);
    EXPECT_EQ(got.find("body "), std::string::npos);
    EXPECT_EQ(got.find("got /inside"), std::string::npos);
    EXPECT_TRUE(raw.Closed());
    EXPECT_LT(Clock::now() - start, 6s);
  }
}

// A request that the head handler answers has its body left unread: a body
// still coming ends the connection after the answer, while one the front
// holds whole is dropped and the connection goes on.
TEST(Http_Front, RequestsAnsweredFromTheirHeadsLeaveTheirBodiesUnread) {
  Front front;
  front.Server().Set_Head_Handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path != "/refused") return false;
    response.status = 403;
    response.set_content("refused", "text/plain");
    return true;
  });
  {
    SCOPED_TRACE("a chunked body that never ends");
    Raw raw(front.Port());
    std::atomic<bool> answered{false};
    std::thread sender([&] {
      raw.Send("POST /refused HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "400\r\n" + std::string(1024, 'c') + "\r\n";
      for (int i = 0; !answered && i < 100000; ++i) raw.Send(chunk);
    });
    const Clock::time_point start = Clock::now();
    const std::string got = raw.Receive_Until("refused", 5s);
    answered = true;
    sender.join();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 403") << got.substr(0, 200);
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
  }
  {
    SCOPED_TRACE("a short body, then the next request");
    Raw raw(front.Port());
    raw.Send(post("/refused", "{}") + post("/p", "abc"));
    const std::string got = raw.Receive_Until("body 3", 3s);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 403") << got;
    EXPECT_NE(got.find("body 3"), std::string::npos) << got;
    EXPECT_FALSE(raw.Closed());
  }
  {
    SCOPED_TRACE("a body the handler does not answer from the head");
    Raw raw(front.Port());
    raw.Send(post("/p", std::string(1500, 'x')));
    EXPECT_NE(raw.Receive_Until("body 1500", 3s).find("body 1500"), std::string::npos);
  }
}

// A request with neither a length nor chunks has no body: it is answered as
// soon as its head is there, and what follows is the next request.
TEST(Http_Front, ARequestWithoutALengthHasNoBody) {
  Front front;
  for (const char* method : {"DELETE", "POST"}) {
    SCOPED_TRACE(method);
    Raw raw(front.Port());
    const Clock::time_point start = Clock::now();
    raw.Send(std::string(method) + " /d HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = raw.Receive_Until(" 0", 3s);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_NE(got.find(std::string(method) == "POST" ? "body 0" : "deleted 0"), std::string::npos)
        << got;
    raw.Send(get("/after"));
    EXPECT_NE(raw.Receive_Until("got /after", 3s).find("got /after"), std::string::npos);
  }
}

// A long streamed answer is made as its client takes it: clients that take
// nothing wait in the front, holding no worker, and the answer is made no
// further than what the connection holds; one that takes nothing for the
// write timeout is cut off, one that takes a little all the time is not.
TEST(Http_Front, StreamedAnswersAreMadeAsTheirClientsTakeThem) {
  Front_Settings settings;
  settings.Workers = 2;
  Front front(settings, "127.0.0.1", 2);
  long_parts_made = 0;
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<Raw>(front.Port()));
    stalled.back()->Send(get("/long"));
  }
  Raw slow(front.Port());
  slow.Send(get("/long"));
  std::size_t slow_got = 0;
  const auto take_slowly = [&](std::chrono::milliseconds for_how_long) {
    const Clock::time_point end = Clock::now() + for_how_long;
    while (Clock::now() < end && !slow.Closed()) {
      slow_got += slow.Receive(20ms, 20ms).size();
      std::this_thread::sleep_for(80ms);
    }
  };
  take_slowly(500ms);
  Raw other(front.Port());
  other.Send(get("/other"));
  EXPECT_NE(other.Receive_Until("got /other", 1s).find("got /other"), std::string::npos);
  for (auto& client : stalled) {
    EXPECT_NE(client->Receive_Until("200 OK", 1s).find("200 OK"), std::string::npos);
  }
  take_slowly(3s);
  // Each waiting answer is made no further than the connection's buffers
  // hold (a few MiB on loopback) and the part in hand.
  EXPECT_LT(long_parts_made.load(), 5 * k_long_parts / 2);
  EXPECT_FALSE(slow.Closed());
  EXPECT_GT(slow_got, 0u);
  for (auto& client : stalled) {
    client->Receive(500ms, 10s);
    EXPECT_TRUE(client->Closed());
  }
}

// Every address, IPv6 and IPv4 on one socket; an IPv4 client is named as on
// an IPv4 socket. The port is not shared: a second listener on it fails.
TEST(Http_Front, ListensOnEveryAddressAndAloneOnItsPort) {
  Front front(Front_Settings{}, "");
  Raw raw(front.Port());
  raw.Send(get("/whoami", "Connection: close\r\n"));
  const std::string got = raw.Receive_Until("<never>", 5s);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "127.0.0.1") << got;
  for (const char* host : {"", "0.0.0.0", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const int second = listen_socket::Open_Listener(host, front.Port());
    EXPECT_LT(second, 0);
    if (second >= 0) ::close(second);
  }
}

TEST(Http_Front, StopClosesWaitingConnectionsAndEndsPromptly) {
  Front front;
  Raw idle(front.Port());
  idle.Send("GET / HTTP/1.1\r\n");
  Raw kept(front.Port());
  kept.Send(get("/kept"));
  ASSERT_NE(kept.Receive_Until("got /kept", 5s).find("got /kept"), std::string::npos);
  std::this_thread::sleep_for(100ms);
  front.Stop();
  EXPECT_EQ(idle.Receive(1s, 1s), "");
  EXPECT_TRUE(idle.Closed());
  EXPECT_EQ(kept.Receive(1s, 1s), "");
  EXPECT_TRUE(kept.Closed());
}

}  // namespace
}  // namespace tw::http_front
