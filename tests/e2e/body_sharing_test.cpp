// End-to-end tests of how the bodies of logged-in requests share a web
// server, on both servers with their default settings: a body that waits for
// room is answered as waiting (or stored once room comes), never as too
// slow; bodies sent slowly hold no worker, so requests without a body are
// answered at once; and one session's slow bodies leave room for another
// user's uploads.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/env_guard.hpp"
#include "support/cli_silo.hpp"
#include "support/raw_client.hpp"
#include "support/served_silo.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Raw;
using test::Served_Silo;

// An upload (dropfile) of Content bytes to ticket 0001, as its JSON body.
std::string upload_body(const std::string& name, std::size_t content, char fill = 'u') {
  return R"({"ticketnum": "0001", "user_filename": ")" + name +
         R"(", "file_data": "data:;base64,)" + test::Base64(std::string(content, fill)) + R"("})";
}

// The head of a POST to Path with a Content-Length of Length.
std::string post_head(const std::string& path, const std::string& admitted_lines,
                      std::size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + admitted_lines +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends Request whole on a connection of its own (from a thread of its own,
// so that a server that does not read it yet holds nobody up) and takes the
// answer, the server closing after it ("Connection: close" is added).
class Exchange {
 public:
  Exchange(int port, std::string request) : raw_(port) {
    request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
    sender_ = std::thread([this, request = std::move(request)] { raw_.Send(request); });
  }
  ~Exchange() {
    ::shutdown(raw_.Fd(), SHUT_RDWR);
    sender_.join();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The answer, once the server has closed (at most Most from now).
  std::string Answer(std::chrono::milliseconds most) { return raw_.Receive(most, most); }
  bool Closed() const { return raw_.Closed(); }

 private:
  Raw raw_;
  std::thread sender_;
};

// Connections that each send a body slowly: Rate bytes a second from a
// thread of theirs, without ever waiting for a server that does not read.
class Slow_Bodies {
 public:
  explicit Slow_Bodies(std::size_t rate) : rate_(rate) {}
  ~Slow_Bodies() { Stop(); }
  Slow_Bodies(const Slow_Bodies&) = delete;
  Slow_Bodies& operator=(const Slow_Bodies&) = delete;

  void Add(int port, const std::string& head) {
    clients_.push_back(std::make_unique<Raw>(port));
    clients_.back()->Send(head);
  }
  void Start() {
    thread_ = std::thread([this] {
      const std::string piece(rate_ / 10, 's');
      while (!done_) {
        for (auto& client : clients_) {
          ::send(client->Fd(), piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // What each has received so far, and whether the server closed it.
  struct Seen {
    std::string Answer;
    bool Closed = false;
  };
  std::vector<Seen> Look() {
    std::vector<Seen> seen;
    for (auto& client : clients_) {
      const std::string got = client->Receive(10ms, 10ms);
      seen.push_back({got, client->Closed()});
    }
    return seen;
  }
  void Close_All() {
    Stop();
    clients_.clear();
  }

 private:
  std::size_t rate_;
  std::vector<std::unique_ptr<Raw>> clients_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The sanitized build's servers (without the build's allocator) take about
// three times as long over a large body; the bounds of time below grow so.
constexpr int k_slower = test::k_servers_use_jemalloc ? 1 : 3;

bool stored(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 200") && answer.find("uploaded") != std::string::npos;
}

bool refused_for_room(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 503") && answer.find("Retry-After: 5") != std::string::npos;
}

class Body_Sharing : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Both, Body_Sharing, ::testing::Values("twdesk", "twhall"),
                         [](const auto& info) { return std::string(info.param); });

// Three slow uploads hold the body budget (256 MiB) for 12 s, longer than
// the rate's window: uploads sent whole meanwhile wait for room, and are
// stored once the slow ones end, or answered 503 with Retry-After; never
// 408, never closed without an answer. Sent again, they are stored.
TEST_P(Body_Sharing, BodiesThatWaitForRoomAreAnsweredAsWaiting) {
  Served_Silo served(GetParam(), 20);
  constexpr std::size_t k_held = 85u << 20;
  Slow_Bodies slow(5 * 1024);
  for (int i = 0; i < 3; ++i) {
    // A session each on twhall: one session holds at most a quarter.
    slow.Add(served.Port(),
             post_head("/api/dropfile", Served_Silo::Lines(served.Admit()), k_held) + "{");
  }
  slow.Start();
  std::this_thread::sleep_for(1s);
  const std::string admitted = Served_Silo::Lines(served.Admit());
  const std::string whole = upload_body("ten.bin", 7u << 20);
  const std::string whole_request = post_head("/api/dropfile", admitted, whole.size()) + whole;
  const std::string chunked_request =
      test::Chunked_Post("/api/dropfile", admitted, upload_body("two.bin", 1500u << 10));
  Exchange length_framed(served.Port(), whole_request);
  Exchange chunked(served.Port(), chunked_request);
  std::this_thread::sleep_for(11s);
  slow.Close_All();
  for (Exchange* exchange : {&length_framed, &chunked}) {
    const std::string answer = exchange->Answer(70s);
    EXPECT_TRUE(stored(answer) || refused_for_room(answer)) << answer.substr(0, 300);
  }
  for (const std::string* request : {&whole_request, &chunked_request}) {
    Exchange again(served.Port(), *request);
    const std::string answer = again.Answer(30s);
    EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
  }
}

// Forty uploads declaring 30 MiB each (more than the body budget holds
// together), sent at 5 KiB a second: a ticket asked for every second
// meanwhile is answered within a second each time.
TEST_P(Body_Sharing, SlowBodiesLeaveTheWorkersToRequestsWithoutOne) {
  Served_Silo served(GetParam(), 20);
  Slow_Bodies slow(5 * 1024);
  for (int i = 0; i < 40; ++i) {
    slow.Add(served.Port(), post_head("/api/dropfile", served.Admitted_Lines(), 30u << 20) + "{");
  }
  slow.Start();
  std::this_thread::sleep_for(1s);
  Clock::duration longest{};
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    httplib::Client client = served.Client();
    const Clock::time_point asked = Clock::now();
    const auto ticket = client.Get("/api/ticket/0001", served.Admitted());
    longest = std::max(longest, Clock::now() - asked);
    if (ticket && ticket->status == 200) ++answered;
    std::this_thread::sleep_until(asked + 1s);
  }
  EXPECT_EQ(answered, 20);
  EXPECT_LT(longest, 1s);
}

// Twenty update bodies of 2 MiB sent at 5 KiB a second from one session:
// another user's whole uploads, small and large, are stored within 30 s.
// On twhall that session has at most four bodies read at once: the others
// wait, answered 503 with Retry-After if they wait too long, never closed
// without an answer.
TEST_P(Body_Sharing, OneSessionsSlowBodiesLeaveRoomForOthers) {
  Served_Silo served(GetParam(), 20, "", {"other"});
  Slow_Bodies slow(5 * 1024);
  for (int i = 0; i < 20; ++i) {
    slow.Add(served.Port(), post_head("/api/update", served.Admitted_Lines(), 2u << 20) + "{");
  }
  slow.Start();
  std::this_thread::sleep_for(1s);
  const std::string admitted = Served_Silo::Lines(served.Admit("other"));
  const Clock::time_point sent = Clock::now();
  std::vector<std::unique_ptr<Exchange>> uploads;
  for (const std::size_t content : {300u << 10, 22u << 20}) {
    const std::string body = upload_body("whole.bin", content);
    uploads.push_back(std::make_unique<Exchange>(
        served.Port(), post_head("/api/dropfile", admitted, body.size()) + body));
  }
  for (auto& upload : uploads) {
    const std::string answer = upload->Answer(30s);
    EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
  }
  EXPECT_LT(Clock::now() - sent, 30s);
  for (const Slow_Bodies::Seen& seen : slow.Look()) {
    EXPECT_TRUE(seen.Answer.empty() ? !seen.Closed : refused_for_room(seen.Answer))
        << seen.Answer.substr(0, 300);
  }
}

// An upload sent at Rate bytes a second from a thread of its own; its
// answer once the server has closed.
class Paced_Upload {
 public:
  Paced_Upload(int port, std::string request, std::size_t rate) : raw_(port) {
    request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
    sender_ = std::thread([this, request = std::move(request), rate] {
      const std::size_t piece = std::max<std::size_t>(1, rate / 10);
      for (std::size_t at = 0; at < request.size() && !done_; at += piece) {
        if (!raw_.Send(request.substr(at, piece))) return;
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Paced_Upload() {
    done_ = true;
    ::shutdown(raw_.Fd(), SHUT_RDWR);
    sender_.join();
  }
  Paced_Upload(const Paced_Upload&) = delete;
  Paced_Upload& operator=(const Paced_Upload&) = delete;
  std::string Answer(std::chrono::milliseconds most) { return raw_.Receive(most, most); }

 private:
  Raw raw_;
  std::atomic<bool> done_{false};
  std::thread sender_;
};

// The content of every stored attachment of ticket 0001 named Name.
std::vector<std::string> stored_named(const Served_Silo& served, const std::string& name) {
  std::vector<std::string> contents;
  const std::string folder = served.Silo() + "/data/attachments/0001";
  if (!std::filesystem::exists(folder)) return contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with("__" + name)) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return contents;
}

// Slow uploads of one user cost the bytes they sent: four logins with four
// uploads each declaring 16 MiB, sixteen logins with four, or three with one
// of 85 MiB, all at 5 KiB a second. Beside each load another user's whole
// uploads, small and large, are stored within 5 s each, and a ticket is
// answered within a second.
TEST_P(Body_Sharing, OneUsersSlowUploadsKeepNobodysUploadsOut) {
  Served_Silo served(GetParam(), 20, "", {"other"});
  const std::string admitted = Served_Silo::Lines(served.Admit("other"));
  struct Load {
    int logins, uploads;
    std::size_t declared;
  };
  int round = 0;
  for (const Load load : {Load{4, 4, 16u << 20}, Load{16, 4, 16u << 20}, Load{3, 1, 85u << 20}}) {
    SCOPED_TRACE(std::to_string(load.logins) + " logins");
    Slow_Bodies slow(5 * 1024);
    for (int login = 0; login < load.logins; ++login) {
      const std::string lines = Served_Silo::Lines(served.Admit());
      for (int i = 0; i < load.uploads; ++i) {
        slow.Add(served.Port(), post_head("/api/dropfile", lines, load.declared) + "{");
      }
    }
    slow.Start();
    std::this_thread::sleep_for(1s);
    ++round;
    for (const std::size_t content : {400u << 10, 10u << 20, 30u << 20}) {
      SCOPED_TRACE(content);
      const std::string body = upload_body("whole.bin", content, static_cast<char>('a' + round));
      const Clock::time_point sent = Clock::now();
      Exchange upload(served.Port(), post_head("/api/dropfile", admitted, body.size()) + body);
      const std::string answer = upload.Answer(30s);
      EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
      EXPECT_LT(Clock::now() - sent, 5s * k_slower);
    }
    httplib::Client client = served.Client();
    const Clock::time_point asked = Clock::now();
    const auto ticket = client.Get("/api/ticket/0001", served.Admitted());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->status, 200);
    EXPECT_LT(Clock::now() - asked, 1s * k_slower);
  }
}

// One user's login sends thirteen uploads that each declare 16 MiB, 10 MiB
// of each at once and then 5 KiB a second, more than the bound of the
// arriving bodies (128 MiB here, of which 112 for users) holds: that user
// gets no more than leaves room for another's largest upload, so another
// user's uploads, small and large, are stored within 5 s each.
TEST(Body_Sharing_Hall, OneUsersArrivingBodiesLeaveRoomForAnothersUpload) {
  // The bodies' files on a tmpfs where there is one: 130 MiB written to the
  // disk at once would slow every other test's flushes meanwhile.
  test::Fast_Temp_Dir spool;
  Served_Silo served("twhall", 20,
                     R"({"max_arriving_bodies_mib": 128, "max_upload_size": 20971520})", {"other"},
                     {"TW_TEMPDIR=" + spool.path()});
  const std::string admitted = Served_Silo::Lines(served.Admit("other"));
  Slow_Bodies slow(5 * 1024);
  const std::string lines = Served_Silo::Lines(served.Admit());
  for (int i = 0; i < 13; ++i) {
    slow.Add(served.Port(),
             post_head("/api/dropfile", lines, 16u << 20) + "{" + std::string(10u << 20, 's'));
  }
  slow.Start();
  std::this_thread::sleep_for(2s);
  char fill = 'a';
  for (const std::size_t content : {400u << 10, 4u << 20, 12u << 20}) {
    SCOPED_TRACE(content);
    const std::string body = upload_body("whole.bin", content, ++fill);
    const Clock::time_point sent = Clock::now();
    Exchange upload(served.Port(), post_head("/api/dropfile", admitted, body.size()) + body);
    const std::string answer = upload.Answer(30s);
    EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
    EXPECT_LT(Clock::now() - sent, 5s * k_slower);
  }
  // The first user's bodies past its room were told to come again.
  int refused = 0;
  for (const Slow_Bodies::Seen& seen : slow.Look()) refused += refused_for_room(seen.Answer);
  EXPECT_GT(refused, 0);
}

// A server whose bound of the arriving bodies is below its upload limit says
// so at start, and refuses a body that the bound can never hold from its
// head (413), rather than asking it to come again for ever.
TEST_P(Body_Sharing, ABodyThatCanNeverFitIsRefusedAtItsHead) {
  Served_Silo served(GetParam(), 20, R"({"max_arriving_bodies_mib": 8})");
  EXPECT_NE(served.Output().find("(WRN668)"), std::string::npos) << served.Output();
  struct Case {
    std::size_t declared;
    const char* said;
  };
  // Past the room of the arriving bodies (7 MiB), and past the upload limit.
  for (const Case c : {Case{10u << 20, "request bodies of up to 7340032 bytes"},
                       Case{200u << 20,
                            "request bodies of up to 104857600 bytes, so files of up "
                            "to about 78643000 bytes (ERR678)"}}) {
    SCOPED_TRACE(c.declared);
    Raw raw(served.Port());
    raw.Send(post_head("/api/dropfile", served.Admitted_Lines(), c.declared) + "{");
    const std::string answer = raw.Receive_Until("(ERR678)", 5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    EXPECT_EQ(answer.find("Retry-After"), std::string::npos) << answer;
    EXPECT_NE(answer.find("The request is larger than this server takes: " + std::string(c.said)),
              std::string::npos)
        << answer;
  }
}

// A temporary folder the server cannot write keeps no body: one console
// line names the folder, and such a request is answered 500, not told to
// come again; once the folder is back, uploads are stored.
TEST_P(Body_Sharing, ATemporaryFolderThatCannotBeWrittenIsTold) {
  testing::Temp_Dir temp;
  const std::string folder = temp.path() + "/spool";
  std::filesystem::create_directory(folder);
  Served_Silo served(GetParam(), 20, "", {}, {"TW_TEMPDIR=" + folder});
  std::filesystem::remove(folder);
  const std::string body = upload_body("spooled.bin", 1u << 20);
  Exchange refused(served.Port(),
                   post_head("/api/dropfile", served.Admitted_Lines(), body.size()) + body);
  const std::string answer = refused.Answer(10s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer.substr(0, 300);
  EXPECT_EQ(answer.find("Retry-After"), std::string::npos) << answer.substr(0, 300);
  EXPECT_NE(served.Output().find("Request bodies cannot be kept in the temporary folder “" +
                                 folder + "”: No such file or directory"),
            std::string::npos)
      << served.Output();
  std::filesystem::create_directory(folder);
  Exchange again(served.Port(),
                 post_head("/api/dropfile", served.Admitted_Lines(), body.size()) + body);
  EXPECT_TRUE(stored(again.Answer(10s)));
}

// A temporary folder on a small file system holds an upload's body but not
// its decoded file beside it: the upload is refused in words, naming the
// file and what to do, and nothing is stored.
TEST_P(Body_Sharing, AnUploadThatDoesNotFitTheTemporaryFolderIsRefusedInWords) {
  testing::Temp_Dir temp;
  const std::string folder = temp.path() + "/small";
  std::filesystem::create_directory(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=12m") != 0) {
    GTEST_SKIP() << "a small file system needs root (mount)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder};
  Served_Silo served(GetParam(), 20, "", {}, {"TW_TEMPDIR=" + folder});
  const std::string body = upload_body("large.bin", 6u << 20);
  Exchange upload(served.Port(),
                  post_head("/api/dropfile", served.Admitted_Lines(), body.size()) + body);
  const std::string answer = upload.Answer(30s);
  EXPECT_EQ(answer.find("\"result\""), std::string::npos) << answer.substr(0, 400);
  EXPECT_NE(answer.find("The file “large.bin” was not uploaded: it cannot be written to"),
            std::string::npos)
      << answer.substr(0, 400);
  EXPECT_NE(answer.find("No space left on device; free some space"), std::string::npos)
      << answer.substr(0, 400);
  EXPECT_EQ(answer.find("Exception"), std::string::npos) << answer.substr(0, 400);
  EXPECT_TRUE(stored_named(served, "large.bin").empty());
}

// One session's own uploads at once, more of them than one holder's bodies
// handled at once: every one is read as it comes and stored, byte for byte;
// and a small upload beside a large one that is still arriving is stored at
// once.
TEST_P(Body_Sharing, OneSessionsOwnUploadsAreNeverRefusedWhileThereIsRoom) {
  Served_Silo served(GetParam(), 20);
  const std::string admitted = served.Admitted_Lines();
  std::vector<std::unique_ptr<Paced_Upload>> uploads;
  const Clock::time_point started = Clock::now();
  for (int i = 0; i < 5; ++i) {
    const std::string body =
        upload_body("five" + std::to_string(i) + ".bin", 1u << 20, static_cast<char>('a' + i));
    uploads.push_back(std::make_unique<Paced_Upload>(
        served.Port(), post_head("/api/dropfile", admitted, body.size()) + body, 200u << 10));
  }
  for (auto& upload : uploads) {
    const std::string answer = upload->Answer(60s);
    EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
  }
  // Each takes about 7 s to send; none waited for another to end.
  EXPECT_LT(Clock::now() - started, 11s * k_slower);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stored_named(served, "five" + std::to_string(i) + ".bin"),
              std::vector<std::string>{std::string(1u << 20, static_cast<char>('a' + i))});
  }
  // A file of 46 MiB, as its upload's body declares it (Base64).
  Slow_Bodies large(300u << 10);
  large.Add(served.Port(), post_head("/api/dropfile", admitted, (46u << 20) / 3 * 4 + 100) + "{");
  large.Start();
  std::this_thread::sleep_for(1s);
  const std::string body = upload_body("beside.bin", 2u << 20, 'z');
  const Clock::time_point sent = Clock::now();
  Exchange beside(served.Port(), post_head("/api/dropfile", admitted, body.size()) + body);
  const std::string answer = beside.Answer(30s);
  EXPECT_TRUE(stored(answer)) << answer.substr(0, 300);
  EXPECT_LT(Clock::now() - sent, 2s * k_slower);
}

// Script calls with a wrong token, sent slowly, cost nothing that a call
// with the right token needs.
TEST_P(Body_Sharing, StrangersSlowScriptCallsHoldUpNoRightOne) {
  Served_Silo served(GetParam(), 20, R"({"ex_auth_tokens": ["the right token"]})");
  for (const int count : {4, 40}) {
    SCOPED_TRACE(std::to_string(count) + " strangers");
    Slow_Bodies strangers(5 * 1024);
    for (int i = 0; i < count; ++i) {
      strangers.Add(served.Port(), "POST /exapi/update HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                       std::to_string(1u << 20) +
                                       "\r\n\r\n{\"auth_token\": \"wrong\", \"pad\": \"");
    }
    strangers.Start();
    std::this_thread::sleep_for(1s);
    const std::string body =
        R"({"auth_token": "the right token", "operation": "addtag", "number": "0001", )"
        R"("tag": "scripted", "pad": ")" +
        std::string(900u << 10, 'p') + R"("})";
    const Clock::time_point sent = Clock::now();
    Exchange call(served.Port(), "POST /exapi/update HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = call.Answer(30s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    EXPECT_LT(Clock::now() - sent, 2s * k_slower);
  }
}

}  // namespace
}  // namespace tw
