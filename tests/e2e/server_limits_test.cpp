// End-to-end tests of what a client can make a web server spend, on both
// servers: request bodies past the upload limit, chunked and not logged in;
// clients that read a whole listing slowly; an address that holds many
// half-sent connections. Resident memory is measured on the build's own
// allocator only (a sanitizer's keeps what is freed).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/env_guard.hpp"
#include "core/misc.hpp"
#include "support/hall_server.hpp"
#include "support/helper_stubs.hpp"
#include "support/raw_client.hpp"
#include "support/run_program.hpp"
#include "support/served_silo.hpp"
#include "support/test_ports.hpp"
#include "support/twdesk_process.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Base64;
using test::Chunked_Post;
using test::Files_In;
using test::Served_Silo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long k_mib = 1024;  // in KiB

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The highest resident memory of Pid while Work runs, from After on.
template <typename Work>
long peak_while(pid_t pid, Work&& work, std::chrono::milliseconds after = 0ms) {
  std::atomic<bool> done{false};
  long peak = after.count() == 0 ? resident_kib(pid) : 0;
  std::thread sampler([&] {
    const Clock::time_point from = Clock::now() + after;
    while (!done) {
      if (Clock::now() >= from) peak = std::max(peak, resident_kib(pid));
      std::this_thread::sleep_for(10ms);
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak, resident_kib(pid));
}

// A client socket on Port whose receive buffer is Buffer bytes (set before
// it connects, as a client that reads little at a time would).
int connect_with_buffer(int port, int buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Into Idle, the server's resident memory once it has answered one whole
// listing (of more than 10 MiB) and rested 2 s.
void idle_after_whole_list(const Served_Silo& served, long& idle) {
  const auto whole = served.Client().Get("/api/list/all/n", served.Admitted());
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->body.size(), 10u << 20);
  std::this_thread::sleep_for(2s);
  idle = resident_kib(served.Pid());
}

// Count connections, each with a receive buffer of 32 KiB (a client that
// reads little at a time), that have asked for the whole listing; into
// Readers.
void ask_for_whole_list(const Served_Silo& served, int count, std::vector<int>& readers) {
  const std::string request =
      "GET /api/list/all/n HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() + "\r\n";
  for (int i = 0; i < count; ++i) {
    readers.push_back(connect_with_buffer(served.Port(), 32 * 1024));
    ASSERT_GE(readers.back(), 0);
    ASSERT_EQ(::send(readers.back(), request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
  }
}

// Reads Readers at about 10 kB a second each for 6 s, handing what each
// read gives to Took (reader, bytes), while another client asks for a
// ticket every 100 ms; counts those requests and those answered 200. The
// server's highest resident memory from 2 s on, when the selections' rows
// made at once for all readers are gone.
template <typename Took>
long read_slowly(const Served_Silo& served, const std::vector<int>& readers, Took&& took,
                 int& others, int& others_answered) {
  std::thread other([&] {
    const Clock::time_point end = Clock::now() + 6s;
    while (Clock::now() < end) {
      ++others;
      const auto ticket = served.Client().Get("/api/ticket/0005", served.Admitted());
      if (ticket && ticket->status == 200) ++others_answered;
      std::this_thread::sleep_for(100ms);
    }
  });
  const long peak = peak_while(
      served.Pid(),
      [&] {
        const Clock::time_point end = Clock::now() + 6s;
        char buffer[1000];
        while (Clock::now() < end) {
          for (std::size_t i = 0; i < readers.size(); ++i) {
            const ssize_t n = ::recv(readers[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) took(i, std::string_view(buffer, static_cast<std::size_t>(n)));
          }
          std::this_thread::sleep_for(100ms);
        }
      },
      2s);
  other.join();
  return peak;
}

class Server_Limits : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Both, Server_Limits, ::testing::Values("twdesk", "twhall"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(Server_Limits, ChunkedUploadsPastTheLimitAreRefusedAndStoreNothing) {
  Served_Silo served(GetParam(), 20, R"({"max_upload_size": 1000})");
  const std::string attachments = served.Silo() + "/data/attachments/0001";
  const std::size_t before = Files_In(attachments);
  const auto upload = [&](std::size_t bytes) {
    const std::string body =
        R"({"ticketnum": "0001", "user_filename": "up", "file_data": "data:;base64,)" +
        std::string(bytes, 'A') + R"("})";
    test::Raw raw(served.Port());
    raw.Send(Chunked_Post("/api/dropfile", served.Admitted_Lines(), body));
    return raw.Receive_Until("\r\n\r\n", 10s);
  };
  EXPECT_EQ(upload(4000).substr(0, 12), "HTTP/1.1 413");
  EXPECT_EQ(Files_In(attachments), before);
  const std::string small = upload(400);
  EXPECT_EQ(small.substr(0, 12), "HTTP/1.1 200") << small;
  EXPECT_EQ(Files_In(attachments), before + 1);
}

TEST_P(Server_Limits, BodiesOfClientsNotLoggedInAreRefusedUnread) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 20);  // the default upload limit, 100 MiB
  constexpr int k_clients = 8;
  constexpr std::size_t k_body = 200u << 20;
  std::vector<std::string> answers(k_clients);
  std::vector<Clock::duration> waited(k_clients);
  const long start = resident_kib(served.Pid());
  const long peak = peak_while(served.Pid(), [&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < k_clients; ++c) {
      clients.emplace_back([&, c] {
        test::Raw raw(served.Port());
        const Clock::time_point sent_head = Clock::now();
        raw.Send("POST /api/dropfile HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        std::atomic<bool> answered{false};
        std::thread reader([&] {
          answers[c] = raw.Receive_Until("\r\n\r\n", 30s);
          waited[c] = Clock::now() - sent_head;
          answered = true;
        });
        for (std::size_t sent = 0; sent < k_body && !answered; sent += 0x10000) {
          if (!raw.Send(chunk)) break;
        }
        reader.join();
      });
    }
    for (std::thread& client : clients) client.join();
  });
  for (int c = 0; c < k_clients; ++c) {
    EXPECT_EQ(answers[c].substr(0, 12), "HTTP/1.1 400") << answers[c];
    EXPECT_NE(answers[c].find("Connection: close"), std::string::npos);
    EXPECT_LT(waited[c], 1s);
  }
  EXPECT_LT(peak, start + 64 * k_mib) << "from " << start;
  // A refusal whose body the server holds whole already keeps the connection.
  test::Raw raw(served.Port());
  const std::string refused = "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
  raw.Send(refused + refused);
  const std::string both = raw.Receive(500ms, 5s);
  EXPECT_EQ(both.substr(0, 12), "HTTP/1.1 400") << both;
  EXPECT_NE(both.find("HTTP/1.1 400", 12), std::string::npos) << both;
}

// A head the server refuses (its framing unsound, a field or line it cannot
// read, a head past the limits) gets its status and ends the connection:
// nothing after it, such as a request placed in its body, is read as a
// request of its own.
TEST_P(Server_Limits, RefusedHeadsEndTheirConnections) {
  Served_Silo served(GetParam(), 20);
  const std::string inside =
      "GET /api/ticket/0005 HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() + "\r\n";
  const std::string size = std::to_string(inside.size());
  char hex[16];
  std::snprintf(hex, sizeof hex, "%zx\r\n", inside.size());
  const std::string chunk = hex + inside + "\r\n0\r\n\r\n";
  const std::string head = "POST /api/update HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines();
  std::string many_fields;
  for (int i = 0; i < 20000; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a coding before chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk, "501"},
      {"a length beside chunked",
       head + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, "400"},
      {"two lengths", head + "Content-Length: 0\r\nContent-Length: " + size + "\r\n\r\n" + inside,
       "400"},
      {"a length in hexadecimal", head + "Content-Length: 0x33\r\n\r\n" + inside, "400"},
      {"a length of two numbers", head + "Content-Length: 1 51\r\n\r\n" + inside, "400"},
      {"a length of letters", head + "Content-Length: abc\r\n\r\n" + inside, "400"},
      {"a length with a sign", head + "Content-Length: +" + size + "\r\n\r\n" + inside, "400"},
      {"a tab before chunked", head + "Transfer-Encoding:\tchunked\r\n\r\n" + chunk, "400"},
      {"bare line feeds",
       "POST /api/update HTTP/1.1\nHost: x\nContent-Length: " + size + "\n\n" + inside, "400"},
      {"a space in a field name", head + "Content-Length : " + size + "\r\n\r\n" + inside, "400"},
      {"a NUL in a field value",
       head + "X-Note: a" + std::string(1, '\0') + "b\r\nContent-Length: " + size + "\r\n\r\n" +
           inside,
       "400"},
      {"a lone CR in a field value",
       head + "X-Note: a\rb\r\nContent-Length: " + size + "\r\n\r\n" + inside, "400"},
      {"an absolute-form target",
       "POST http://x/api/update HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() +
           "Content-Length: " + size + "\r\n\r\n" + inside,
       "400"},
      {"a body on a GET",
       "GET /api/ticket/0001 HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() +
           "Content-Length: " + size + "\r\n\r\n" + inside,
       "400"},
      {"a 1 MiB target",
       "POST /api/" + std::string(1 << 20, 'a') +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + size + "\r\n\r\n" + inside,
       "414"},
      {"20,000 header fields", head + many_fields + "Content-Length: " + size + "\r\n\r\n" + inside,
       "431"},
      {"a header field of 100 KiB",
       head + "X-Long: " + std::string(100 << 10, 'v') + "\r\nContent-Length: " + size +
           "\r\n\r\n" + inside,
       "431"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Raw raw(served.Port());
    raw.Send(c.request);
    const std::string got = raw.Receive(2s, 10s);
    EXPECT_EQ(got.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << got.substr(0, 300);
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got.substr(0, 600);
    EXPECT_TRUE(raw.Closed());
  }
  // A transfer coding's name is case-blind: "Chunked" is chunked, and its
  // body is read as the body.
  test::Raw raw(served.Port());
  raw.Send(head + "Transfer-Encoding: Chunked\r\n\r\n" + chunk);
  const std::string got = raw.Receive(2s, 10s);
  EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got.substr(0, 600);
  EXPECT_EQ(got.find("\"title\""), std::string::npos) << got.substr(0, 600);
}

// Script-API calls with a wrong token, 50 MiB each of an array that would
// cost many times its bytes as a JSON value: refused (the body past the
// script API's bound) while the server stays small; a call with the right
// token is answered afterwards. A silo without tokens refuses the call from
// its head, its body unread.
TEST_P(Server_Limits, ScriptCallsCostAboutTheirBytes) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 20, R"({"ex_auth_tokens": ["the right token"]})");
  constexpr std::size_t k_body = 50u << 20;
  std::string body = R"({"auth_token":"nope","operation":"addtag","x":[1)";
  body.reserve(k_body + 2);
  while (body.size() < k_body) body += ",1";
  body += "]}";
  const std::vector<std::string> heads = {
      "POST /exapi/update HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n",
      "POST /exapi/update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"};
  std::vector<std::string> answers(heads.size());
  const long start = resident_kib(served.Pid());
  const long peak = peak_while(served.Pid(), [&] {
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < heads.size(); ++c) {
      clients.emplace_back([&, c] {
        test::Raw raw(served.Port());
        raw.Send(heads[c]);
        std::atomic<bool> answered{false};
        std::thread reader([&] {
          answers[c] = raw.Receive_Until("\r\n\r\n", 30s);
          answered = true;
        });
        const bool chunked = c == 1;
        for (std::size_t at = 0; at < body.size() && !answered; at += 0x10000) {
          const std::string piece = body.substr(at, 0x10000);
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          if (!raw.Send(chunked ? size + piece + "\r\n" : piece)) break;
        }
        if (chunked && !answered) raw.Send("0\r\n\r\n");
        reader.join();
      });
    }
    for (std::thread& client : clients) client.join();
  });
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
  }
  EXPECT_LT(peak, start + 160 * k_mib) << "from " << start;
  // Under the bound, a wrong token is refused without the body's value.
  const std::string small = R"({"auth_token": "nope", "operation": "addtag", "x": [)" +
                            std::string(body, 49, 900000) + "1]}";
  const auto wrong = served.Client().Post("/exapi/update", small, "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  const auto right = served.Client().Post(
      "/exapi/update",
      R"({"auth_token": "the right token", "operation": "addtag", "number": "0001", "tag": "t"})",
      "application/json");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200) << right->body;

  Served_Silo without_tokens(GetParam(), 20);
  test::Raw raw(without_tokens.Port());
  const Clock::time_point sent = Clock::now();
  raw.Send(heads[0] + body.substr(0, 1 << 20));
  const std::string refused = raw.Receive_Until("\r\n\r\n", 10s);
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 401") << refused;
  EXPECT_LT(Clock::now() - sent, 2s);
}

TEST_P(Server_Limits, LargeUploadsAtOnceAreStoredWholeWithinTheBodyBudget) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 20);  // the default upload limit, 100 MiB
  constexpr int k_uploads = 4;
  constexpr std::size_t k_content = 67u << 20;  // a body of about 90 MiB
  // What the bodies of requests being answered hold at once, at most.
  constexpr long k_body_budget = 256 * k_mib;
  const std::string attachments = served.Silo() + "/data/attachments/0001";
  const std::size_t before = Files_In(attachments);
  std::vector<std::string> contents(k_uploads);
  std::vector<std::string> bodies(k_uploads);
  for (int u = 0; u < k_uploads; ++u) {
    contents[u].resize(k_content);
    std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(u + 1);
    for (char& byte : contents[u]) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      byte = static_cast<char>(x);
    }
    bodies[u] = R"({"ticketnum": "0001", "user_filename": "up)" + std::to_string(u) +
                R"(.bin", "file_data": "data:application/octet-stream;base64,)" +
                Base64(contents[u]) + R"("})";
  }
  ASSERT_GT(bodies[0].size(), 89u << 20);
  ASSERT_LT(bodies[0].size(), 100u << 20);
  std::vector<int> statuses(k_uploads, 0);
  const long start = resident_kib(served.Pid());
  const long peak = peak_while(served.Pid(), [&] {
    std::vector<std::thread> clients;
    for (int u = 0; u < k_uploads; ++u) {
      clients.emplace_back([&, u] {
        httplib::Client client = served.Client();
        client.set_read_timeout(60);
        client.set_write_timeout(60);
        const auto answer =
            client.Post("/api/dropfile", served.Admitted(), bodies[u], "application/json");
        statuses[u] = answer ? answer->status : -1;
        if (answer && answer->body.find("uploaded") == std::string::npos) statuses[u] = -2;
      });
    }
    for (std::thread& client : clients) client.join();
  });
  for (int u = 0; u < k_uploads; ++u) EXPECT_EQ(statuses[u], 200) << u;
  EXPECT_LT(peak, start + 64 * k_mib + k_body_budget) << "from " << start;
  ASSERT_EQ(Files_In(attachments), before + k_uploads);
  int matched = 0;
  for (const auto& entry : fs::directory_iterator(attachments)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const std::string& content : contents) matched += stored == content ? 1 : 0;
  }
  EXPECT_EQ(matched, k_uploads);
  // No upload's temporary file is left.
  const std::string prefix = "tidewell-tester-" + std::to_string(served.Pid()) + "-tf-";
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(prefix)) << entry.path();
  }
}

// Logged-in uploads that declare 2 MiB and send a byte every 2 s are kept
// while they arrive, however slowly, and a whole upload sent beside them is
// stored meanwhile; once their bytes stop, each is ended (408) after the
// body timeout of silence.
TEST(Server_Limits_Desk, UploadsThatTrickleInAreKeptUntilTheyFallSilent) {
  Served_Silo served("twdesk", 20);
  constexpr int k_tricklers = 10;
  const std::string attachments = served.Silo() + "/data/attachments/0001";
  const std::size_t before = Files_In(attachments);
  std::vector<std::unique_ptr<test::Raw>> tricklers;
  for (int i = 0; i < k_tricklers; ++i) {
    tricklers.push_back(std::make_unique<test::Raw>(served.Port()));
    tricklers.back()->Send("POST /api/dropfile HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() +
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(2u << 20) + "\r\n\r\n{");
  }
  const Clock::time_point start = Clock::now();
  constexpr auto k_trickling = 20s;
  std::vector<Clock::duration> ended(k_tricklers, Clock::duration::max());
  std::vector<std::string> answers(k_tricklers);
  std::thread trickle([&] {
    while (Clock::now() - start < 110s) {
      if (std::count(ended.begin(), ended.end(), Clock::duration::max()) == 0) break;
      const bool sending = Clock::now() - start < k_trickling;
      for (int i = 0; i < k_tricklers; ++i) {
        if (ended[i] != Clock::duration::max()) continue;
        const std::string got = tricklers[i]->Receive(10ms, 10ms);
        answers[i] += got;
        if (tricklers[i]->Closed() || !got.empty() || (sending && !tricklers[i]->Send(" "))) {
          ended[i] = Clock::now() - start;
        }
      }
      std::this_thread::sleep_for(sending ? 2s : 500ms);
    }
  });
  std::this_thread::sleep_for(5s);
  const std::string body =
      R"({"ticketnum": "0001", "user_filename": "whole.bin", "file_data": "data:;base64,)" +
      Base64(std::string(300000, 'w')) + R"("})";
  httplib::Client client = served.Client();
  client.set_read_timeout(60);
  client.set_write_timeout(60);
  const Clock::time_point sent = Clock::now();
  const auto whole = client.Post("/api/dropfile", served.Admitted(), body, "application/json");
  const Clock::duration took = Clock::now() - sent;
  trickle.join();
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->body.find("uploaded"), std::string::npos) << whole->body;
  EXPECT_LT(took, 30s);
  for (int i = 0; i < k_tricklers; ++i) {
    SCOPED_TRACE(i);
    // Kept while the bytes came; ended a minute after the last one.
    EXPECT_GT(ended[i], k_trickling + 50s);
    EXPECT_LT(ended[i], k_trickling + 80s);
    EXPECT_EQ(answers[i].substr(0, 12), "HTTP/1.1 408") << answers[i];
  }
  EXPECT_EQ(Files_In(attachments), before + 1);
}

// Bodies that arrive at once, logged in: four chunked uploads of about
// 90 MiB, then 64 update bodies of 4 MiB of digits, hold the server's memory
// within its body budget (256 MiB) and a margin for what their handling
// holds beside them: the library's buffers and the handler's copies, the
// connections' read buffers (1 MiB each while a body is read back), and
// the allocator's free pages that it has not given back yet. The landed
// build before bodies went to disk took 524 MiB past its start here.
TEST_P(Server_Limits, BodiesArrivingAtOnceHoldTheMemoryWithinTheBudget) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 20);
  constexpr long k_body_budget = 256 * k_mib;
  constexpr long k_margin = 160 * k_mib;
  const std::string admitted = served.Admitted_Lines();
  const auto send_all = [&](const std::vector<std::string>& requests, const std::string& sign) {
    std::vector<std::string> answers(requests.size());
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      clients.emplace_back([&, i] {
        test::Raw raw(served.Port());
        std::thread sender([&] { raw.Send(requests[i]); });
        answers[i] = raw.Receive_Until(sign, 120s);
        ::shutdown(raw.Fd(), SHUT_RDWR);
        sender.join();
      });
    }
    for (std::thread& client : clients) client.join();
    return answers;
  };
  std::vector<std::string> uploads;
  for (int u = 0; u < 4; ++u) {
    const std::string content(67u << 20, static_cast<char>('a' + u));
    uploads.push_back(test::Chunked_Post(
        "/api/dropfile", admitted,
        R"({"ticketnum": "0001", "user_filename": "up)" + std::to_string(u) +
            R"(.bin", "file_data": "data:;base64,)" + Base64(content) + R"("})"));
  }
  std::vector<std::string> updates;
  const std::string digits((4u << 20) - 1, '7');
  for (int u = 0; u < 64; ++u) {
    updates.push_back("POST /api/update HTTP/1.1\r\nHost: x\r\n" + admitted +
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(digits.size()) + "\r\n\r\n" + digits);
  }
  for (const auto& [requests, sign] : {std::pair{&uploads, std::string("uploaded")},
                                       std::pair{&updates, std::string("\r\n\r\n")}}) {
    std::vector<std::string> answers;
    const long start = resident_kib(served.Pid());
    const long peak = peak_while(served.Pid(), [&] { answers = send_all(*requests, sign); });
    // Every one answered as read (the digits are no update: refused so).
    for (const std::string& answer : answers) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 ") && !answer.starts_with("HTTP/1.1 503"))
          << answer.substr(0, 300);
      if (requests == &uploads) {
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer.substr(0, 300);
      }
    }
    EXPECT_LT(peak, start + k_body_budget + k_margin) << "from " << start;
    std::cout << "resident " << start / 1024 << " -> " << peak / 1024 << " MiB\n";
  }
}

TEST_P(Server_Limits, SlowReadersOfTheWholeListHoldAFewMiBEach) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 10000);
  long idle = 0;
  ASSERT_NO_FATAL_FAILURE(idle_after_whole_list(served, idle));
  constexpr int k_readers = 20;
  // Two batches of parts and a few bytes a row hold 3 to 4 MiB a reader (the
  // benchmarks keep the figure); twice that leaves room for a loaded
  // machine, and a listing held whole (20 MiB a reader) still crosses it.
  constexpr long k_per_reader = 8 * k_mib;
  std::vector<int> readers;
  ASSERT_NO_FATAL_FAILURE(ask_for_whole_list(served, k_readers, readers));
  std::vector<std::size_t> got(k_readers, 0);
  int others = 0;
  int others_answered = 0;
  const long peak = read_slowly(
      served, readers, [&](std::size_t i, std::string_view bytes) { got[i] += bytes.size(); },
      others, others_answered);
  for (int i = 0; i < k_readers; ++i) {
    EXPECT_GT(got[i], 30000u);
    ::close(readers[i]);
  }
  EXPECT_GT(others, 20);
  EXPECT_EQ(others_answered, others);
  EXPECT_LT(peak, idle + k_readers * k_per_reader) << "idle " << idle;
}

// Everything Fd receives until the server closes it (20 s at most), the
// client stopping once for Pause after the first Pause_After bytes.
std::string receive_with_pause(int fd, std::size_t pause_after, std::chrono::milliseconds pause) {
  std::string got;
  bool paused = false;
  const Clock::time_point end = Clock::now() + 20s;
  char buffer[65536];
  while (Clock::now() < end) {
    if (!paused && got.size() >= pause_after) {
      std::this_thread::sleep_for(pause);
      paused = true;
    }
    pollfd one{fd, POLLIN, 0};
    if (::poll(&one, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_P(Server_Limits, StreamedAnswersOnConnectionsThatCloseAfterThemAreSentWhole) {
  Served_Silo served(GetParam(), 2000);
  const auto whole = served.Client().Get("/api/list/all/n", served.Admitted());
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->body.size(), 2u << 20);
  const std::string list = "GET /api/list/all/n HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines();
  const std::string ticket =
      "GET /api/ticket/0005 HTTP/1.1\r\nHost: x\r\n" + served.Admitted_Lines() + "\r\n";
  struct Case {
    const char* name;
    std::string requests;  // the list's request last
  };
  const Case cases[] = {
      {"Connection: close", list + "Connection: close\r\n\r\n"},
      {"fifth request of a connection", ticket + ticket + ticket + ticket + list + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_with_buffer(served.Port(), 32 * 1024);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.requests.data(), c.requests.size(), 0),
              static_cast<ssize_t>(c.requests.size()));
    const std::string got = receive_with_pause(fd, 1u << 20, 300ms);
    ::close(fd);
    const std::size_t head = got.rfind("HTTP/1.1 200");
    ASSERT_NE(head, std::string::npos);
    const std::size_t body = got.find("\r\n\r\n", head);
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(got.substr(head, body - head).find("Connection: close"), std::string::npos);
    // Unchunked, the answer is the whole listing.
    std::string content;
    for (std::size_t at = body + 4; at < got.size();) {
      const std::size_t line_end = got.find("\r\n", at);
      ASSERT_NE(line_end, std::string::npos) << "cut at " << at << " of " << got.size();
      const std::size_t size = std::stoul(got.substr(at, line_end - at), nullptr, 16);
      content += got.substr(line_end + 2, size);
      at = line_end + 2 + size + 2;
      if (size == 0) break;
    }
    // The same listing; only the timings of its messages differ.
    auto got_json = nlohmann::json::parse(content, nullptr, false);
    ASSERT_FALSE(got_json.is_discarded()) << content.size() << " of " << whole->body.size();
    auto want_json = nlohmann::json::parse(whole->body);
    got_json.erase("msgs");
    want_json.erase("msgs");
    EXPECT_TRUE(got_json == want_json);
  }
}

// Many slow readers of the whole listing at once: the streamed answers
// being sent and the selections being made hold at most the server's budget
// for them (256 MiB; 6 MiB an answer, 6 MiB more while it selects), from
// the first request on; the listings past it are answered 503 with
// Retry-After, and other requests are answered meanwhile.
TEST_P(Server_Limits, StreamedAnswersTogetherHoldAtMostTheirBudget) {
  if (!test::k_servers_use_jemalloc) GTEST_SKIP() << "memory is measured on the build's allocator";
  Served_Silo served(GetParam(), 10000);
  long idle = 0;
  ASSERT_NO_FATAL_FAILURE(idle_after_whole_list(served, idle));
  constexpr int k_readers = 150;
  constexpr long k_budget = 256 * k_mib;
  constexpr int k_answers = 42;  // 256 MiB of 6 MiB shares, at most
  std::vector<int> readers;
  std::vector<std::string> heads(k_readers);
  int others = 0;
  int others_answered = 0;
  // From the first request on: the selections made at once count too.
  const long peak = peak_while(served.Pid(), [&] {
    ask_for_whole_list(served, k_readers, readers);
    read_slowly(
        served, readers,
        [&](std::size_t i, std::string_view bytes) {
          if (heads[i].size() < 1000) heads[i].append(bytes);
        },
        others, others_answered);
  });
  ASSERT_EQ(readers.size(), static_cast<std::size_t>(k_readers));
  int streamed = 0;
  int refused = 0;
  for (int i = 0; i < k_readers; ++i) {
    if (heads[i].starts_with("HTTP/1.1 200")) ++streamed;
    if (heads[i].starts_with("HTTP/1.1 503")) {
      ++refused;
      EXPECT_NE(heads[i].find("Retry-After: 5"), std::string::npos) << heads[i];
      // An answer the browser client shows as the server's refusal.
      EXPECT_NE(heads[i].find(R"("result": "error")"), std::string::npos) << heads[i];
      EXPECT_NE(heads[i].find("(WRN624)"), std::string::npos) << heads[i];
    }
    ::close(readers[i]);
  }
  EXPECT_EQ(streamed + refused, k_readers);
  EXPECT_LE(streamed, k_answers);
  EXPECT_GT(streamed, 0);
  EXPECT_GT(others, 20);
  EXPECT_EQ(others_answered, others);
  // The margin: what selections hold at once past their shares, and the
  // allocator's pages not yet given back (55 MiB on a quiet machine, 102
  // beside the whole test suite; 165 past the budget with one share).
  EXPECT_LT(peak, idle + k_budget + 128 * k_mib) << "idle " << idle;
}

// Someone who may write the silo's folders puts links in place of an
// attachment, or of a ticket's attachments folder: the download serves
// nothing of their targets.
TEST_P(Server_Limits, LinksPlantedInTheSiloServeNothing) {
  Served_Silo served(GetParam(), 20);
  const std::string body =
      R"({"ticketnum": "0001", "user_filename": "notes.txt", "file_data": "data:;base64,)" +
      Base64("the attachment\n") + R"("})";
  const auto uploaded =
      served.Client().Post("/api/dropfile", served.Admitted(), body, "application/json");
  ASSERT_TRUE(uploaded);
  ASSERT_NE(uploaded->body.find("uploaded"), std::string::npos) << uploaded->body;
  const std::string folder = served.Silo() + "/data/attachments/0001";
  std::string stored;
  for (const auto& entry : fs::directory_iterator(folder)) stored = entry.path().filename();
  ASSERT_FALSE(stored.empty());
  const auto download = [&] { return served.Client().Get("/file/0001/1", served.Admitted()); };
  const auto first = download();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "the attachment\n");

  testing::Temp_Dir outside;
  const std::string secret = "the server user's secret\n";
  std::ofstream(outside.path() + "/" + stored) << secret;
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the attachment a link",
       [&] {
         fs::remove(folder + "/" + stored);
         fs::create_symlink(outside.path() + "/" + stored, folder + "/" + stored);
       }},
      {"the attachments folder a link",
       [&] {
         fs::remove_all(folder);
         fs::create_directory_symlink(outside.path(), folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const auto got = download();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->body.find("secret"), std::string::npos) << got->body;
  }
  // With the attachments folder a link, an upload stores nothing there.
  const std::size_t outside_files = Files_In(outside.path());
  const auto refused =
      served.Client().Post("/api/dropfile", served.Admitted(), body, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body.find("uploaded"), std::string::npos) << refused->body;
  EXPECT_NE(refused->body.find("ERR607"), std::string::npos) << refused->body;
  EXPECT_EQ(Files_In(outside.path()), outside_files);

  // A ticket file or a history file a link: the ticket is neither shown from
  // the link's target nor changed through it.
  fs::remove(folder);
  fs::create_directory(folder);
  const std::string history = served.Silo() + "/data/history/0001.json";
  const std::string own_history = outside.path() + "/history";
  fs::copy_file(history, own_history);
  fs::remove(history);
  fs::create_symlink(own_history, history);
  const std::string kept = misc::Read_Whole_File(own_history);
  const auto through_history =
      served.Client().Post("/api/dropfile", served.Admitted(), body, "application/json");
  ASSERT_TRUE(through_history);
  EXPECT_EQ(through_history->body.find("uploaded"), std::string::npos) << through_history->body;
  // Refused before the ticket file is written.
  EXPECT_NE(through_history->body.find("ERR662"), std::string::npos) << through_history->body;
  EXPECT_EQ(misc::Read_Whole_File(own_history), kept);
  const std::string ticket = served.Silo() + "/data/tickets/0002.json";
  std::string own_ticket = misc::Read_Whole_File(ticket);
  const std::string marker = "the server user's own ticket";
  own_ticket.replace(own_ticket.find("\"title\": \"") + 10, 0, marker);
  misc::Write_Whole_File_Binary(outside.path() + "/ticket", own_ticket);
  fs::remove(ticket);
  fs::create_symlink(outside.path() + "/ticket", ticket);
  const auto shown = served.Client().Get("/api/ticket/0002", served.Admitted());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->body.find(marker), std::string::npos) << shown->body;
}

TEST_P(Server_Limits, AThousandHalfSentConnectionsOfAnAddressFailNoOrdinaryRequest) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2048) GTEST_SKIP() << "too few open files allowed";
  Served_Silo served(GetParam(), 20);
  std::vector<std::unique_ptr<test::Raw>> half_sent;
  for (int i = 0; i < 1000; ++i) {
    half_sent.push_back(std::make_unique<test::Raw>(served.Port()));
    half_sent.back()->Send("GET /api/ticket/0001 HTTP/1.1\r\nHost: x\r\n");
  }
  std::this_thread::sleep_for(500ms);
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    const auto answer = served.Client().Get("/api/ticket/0001", served.Admitted());
    if (!answer || answer->status != 200) ++failed;
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace tw
