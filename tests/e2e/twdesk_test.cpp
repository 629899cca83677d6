// End-to-end tests of the personal web server twdesk: the built program on a
// free loopback port with stub desktop programs first on PATH (the xdg-open
// stub's log gives the PIN link), the real twdesk_imp, HTTP through
// httplib's client, and stops by key, signal, the web stop command and the
// maintenance block file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/env_guard.hpp"
#include "support/hall_server.hpp"
#include "support/helper_stubs.hpp"
#include "support/listing_silo.hpp"
#include "support/port_holder.hpp"
#include "support/raw_client.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"
#include "support/twdesk_process.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Expect_In_Order;
using test::Listening_Addresses;
const std::string k_ready = test::k_server_ready;
const std::string k_stopped = test::k_server_stopped;

// How many times Part stands in Text.
std::size_t Count_Of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class Twdesk : public ::testing::Test {
 protected:
  Twdesk() {
    stubs_.Add_All();
    silo_.Add({"0001",
               "Paint the fence",
               Status::OPEN,
               {"garden"},
               {},
               {test::Event{"2024-03-01 09:00:00"}}});
    silo_.Add({"0002",
               "Fix the gate",
               Status::NNEW,
               {"garden"},
               {},
               {test::Event{"2024-03-02 09:00:00"}}});
    silo_.Build_Cache();
    std::ofstream(home_.path() + "/.tidewell") << R"({"active_silo": "", "known_silos": []})";
  }

  // Starts twdesk with Arguments (a reserved port pair's port and the silo
  // when none are given; an empty first one stands for that port), Extra
  // environment entries and standard input a terminal or a pipe.
  test::Twdesk_Process& Start(std::optional<std::vector<std::string>> given = std::nullopt,
                              const std::vector<std::string>& extra = {},
                              test::Console console = test::Console::Terminal) {
    test::Port_Reservation ports = test::Reserve_Port_Pair();
    port_ = ports.Port();
    stubs_.Clear_Log();
    std::vector<std::string> arguments =
        given ? *given : std::vector<std::string>{std::to_string(port_), silo_.Root()};
    if (!arguments.empty() && arguments[0].empty()) arguments[0] = std::to_string(port_);
    const std::vector<std::string> environment =
        test::With_Path(test::Clean_Environment(home_.path(), "tester", extra), stubs_.Path());
    desk_ = std::make_unique<test::Twdesk_Process>(
        program_, arguments, environment, work_.path() + "/twdesk.out", console, std::move(ports));
    return *desk_;
  }
  // Starts twdesk and waits until it serves.
  test::Twdesk_Process& Start_Serving(const std::vector<std::string>& extra = {}) {
    Start(std::nullopt, extra);
    EXPECT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
    return *desk_;
  }

  // The PIN from the link the browser stub was opened on.
  std::string Pin() {
    EXPECT_TRUE(test::Wait_Until([&] { return !Browser_Calls().empty(); }));
    const std::string url = Browser_Calls().at(0).arguments.at(0);
    return url.substr(url.rfind('/') + 1);
  }
  std::vector<test::Stub_Call> Browser_Calls() const {
    std::vector<test::Stub_Call> calls;
    for (const test::Stub_Call& call : stubs_.Calls()) {
      if (call.program == "xdg-open") calls.push_back(call);
    }
    return calls;
  }
  httplib::Client Client() const { return httplib::Client("127.0.0.1", port_); }
  httplib::Headers Pin_Cookie() {
    return {{"Cookie", "tidewell_" + std::to_string(port_) + "_pin=" + Pin()}};
  }
  std::string Silo_Log() const {
    std::string all;
    if (!fs::exists(silo_.Root() + "/logs")) return all;
    for (const auto& entry : fs::directory_iterator(silo_.Root() + "/logs")) {
      all += test::Read_File(entry.path().string());
    }
    return all;
  }
  // The search cache's bucket files, back to back.
  std::string Bucket_Files() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(silo_.Root() + "/meta")) {
      if (entry.path().filename().string().starts_with("cache1_")) {
        all += test::Read_File(entry.path().string());
      }
    }
    return all;
  }
  // Ends the running twdesk by key q and gives its exit status.
  int Quit() {
    desk_->Keys("q");
    return desk_->Finish();
  }

  test::Helper_Stubs stubs_;
  testing::Temp_Dir home_;
  testing::Temp_Dir work_;
  test::Listing_Silo silo_;
  int port_ = 0;
  std::string program_ = test::Program_Path("twdesk");
  std::unique_ptr<test::Twdesk_Process> desk_;
};

TEST_F(Twdesk, StartsOnLoopbackOnlyOpensTheBrowserOnThePinLinkAndServesTheSilo) {
  Start_Serving();
  const std::string pin = Pin();
  ASSERT_EQ(pin.size(), 6u);
  EXPECT_EQ(Browser_Calls().at(0).arguments,
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port_) + "/startcookie/" +
                                     pin});
  Expect_In_Order(
      desk_->Output(),
      {"Tidewell ticketing system, version 96, build 4545", " =!= =!= =!= \nPIN is " + pin + "\n",
       "INFO Server running on port " + std::to_string(port_) + "…\n",
       "VRB  Max upload size is  104857600\n", "VRB  Max squish attachments cache is  15728640\n",
       "VRB  " + k_ready});
  EXPECT_EQ(Listening_Addresses(port_), std::vector<std::string>{"0100007F"});

  httplib::Client client = Client();
  const auto first = client.Get("/");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("id=\"np_pin\""), std::string::npos);
  EXPECT_EQ(first->get_header_value("Server"), "Amber Flint Tidewell");

  const auto started = client.Get("/startcookie/" + pin);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 302);
  EXPECT_EQ(started->get_header_value("Location"),
            "http://127.0.0.1:" + std::to_string(port_) + "/");
  EXPECT_EQ(started->get_header_value("Set-Cookie"),
            "tidewell_" + std::to_string(port_) + "_pin=" + pin +
                "; Max-Age=315360000; Path=/; Secure; HttpOnly; SameSite=Lax");

  const auto front =
      client.Get("/", {{"Cookie", "tidewell_" + std::to_string(port_) + "_pin=" + pin},
                       {"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(front);
  EXPECT_EQ(front->status, 200);
  EXPECT_NE(front->body.find("id=\"nt_searches\""), std::string::npos);
  EXPECT_FALSE(front->has_header("Content-Encoding"));  // nothing is compressed

  const auto csv = client.Get("/csvlist/*/n", Pin_Cookie());
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"tickets.csv\"");
  EXPECT_EQ(csv->body.substr(0, csv->body.find('\n') + 1),
            "\"Number\",\"State\",\"Title\",\"Summary\",\"Tags\",\"Properties\",\"Opened\",\"Last "
            "update\"\n");
  EXPECT_NE(csv->body.find("\"0001\",\"Open\",\"Paint the fence\""), std::string::npos);
  EXPECT_LT(csv->body.find("\"0001\""), csv->body.find("\"0002\""));

  // Every method reaches the handler: HEAD and TRACE are not implemented.
  for (const std::string method : {"HEAD", "TRACE", "PATCH"}) {
    SCOPED_TRACE(method);
    httplib::Request request;
    request.method = method;
    request.path = "/";
    request.headers = Pin_Cookie();
    const auto answer = client.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 501);
    EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "deny");
  }

  EXPECT_EQ(Quit(), 0);
  Expect_In_Order(desk_->Output(), {"WARN Server stopping by user request…\n", k_stopped});
  Expect_In_Order(Silo_Log(), {" - TWDESK starting\n", " - TWDESK stopping\n"});
}

// The build's allocator serves the requests; jemalloc's background threads
// are what give freed memory back, so none of them may be missing.
TEST_F(Twdesk, ServesOnTheBuildsAllocator) {
  Start_Serving();
  const auto listing = Client().Get("/api/list/all/n", Pin_Cookie());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  if (test::k_servers_use_jemalloc) {
    EXPECT_TRUE(test::Wait_Until([&] { return test::Heap_Of(desk_->Pid()).background_threads; }));
  }
  test::Expect_Servers_Heap(desk_->Pid());
  EXPECT_EQ(Quit(), 0);
}

TEST_F(Twdesk, ConsoleKeysActAsTheTableSays) {
  test::Twdesk_Process& desk = Start_Serving();
  const std::string pin = Pin();
  desk.Keys("p");
  ASSERT_TRUE(desk.Wait_For("\n\n =!= =!= =!= \nPIN is " + pin + "\n =!= =!= =!= \n\n"));
  desk.Keys("I");
  ASSERT_TRUE(desk.Wait_For("Server silo is “" + silo_.Root() + "”\nVersion 96, build 4545\n"));
  desk.Keys("\r\nS");
  ASSERT_TRUE(desk.Wait_For("Triggering silo reload by user request…"));
  desk.Keys("c");
  ASSERT_TRUE(desk.Wait_For("Cache revisit user request…"));
  desk.Keys("x");
  ASSERT_TRUE(
      desk.Wait_For(" =!= =!= =!= \nServer controls\no — open web browser\np — display PIN\n"
                    "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
                    "c — revisit cache data (push pending writes and re-read)\nq — stop server "
                    "(quit)\n =!= =!= =!= \n"));
  desk.Keys("o");
  ASSERT_TRUE(test::Wait_Until([&] { return Browser_Calls().size() == 2; }));
  EXPECT_EQ(Browser_Calls()[1].arguments, Browser_Calls()[0].arguments);
  EXPECT_EQ(Quit(), 0);
  const std::string out = desk.Output();
  EXPECT_EQ(out.find("Server controls"), out.rfind("Server controls"));  // \r and \n: nothing
  Expect_In_Order(out, {"Server stopping by user request…", k_stopped});
}

TEST_F(Twdesk, KeysComingThroughAPipeAreNotReadAndTheServerKeepsServing) {
  Start(std::nullopt, {}, test::Console::Pipe);
  ASSERT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
  desk_->Keys("q");
  desk_->Close_Input();
  // The loop looks for a key before it takes a signal: by the second
  // signal's lines it has looked at least once after the q was written.
  const std::string sigusr1 = "Sigusr1, server silo is";
  for (std::size_t seen = 1; seen <= 2; ++seen) {
    desk_->Signal(SIGUSR1);
    ASSERT_TRUE(test::Wait_Until([&] { return Count_Of(desk_->Output(), sigusr1) == seen; }))
        << desk_->Output();
  }
  const auto front = Client().Get("/", Pin_Cookie());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->status, 200);
  desk_->Signal(SIGTERM);
  EXPECT_EQ(desk_->Finish(), 0);
  const std::string out = desk_->Output();
  EXPECT_EQ(out.find("Server stopping by user request"), std::string::npos) << out;
  Expect_In_Order(out, {"INFO Server interrupted…\n", k_stopped});
}

// `twdesk PORT SILO &` in an interactive shell: the server's process group
// is not the terminal's foreground group until `fg`.
TEST_F(Twdesk, StartedAsABackgroundJobItServesAndTakesKeysOnceInTheForeground) {
  Start(std::nullopt, {}, test::Console::Background_Job);
  ASSERT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
  ASSERT_NE(desk_->Foreground_Group(), desk_->Pid());
  desk_->Keys("q\n");  // a whole line, readable even in line mode
  // By the second signal's lines the loop has passed its key step at least
  // once after the line was typed.
  const std::string sigusr1 = "Sigusr1, server silo is";
  for (std::size_t seen = 1; seen <= 2; ++seen) {
    desk_->Signal(SIGUSR1);
    ASSERT_TRUE(test::Wait_Until([&] { return Count_Of(desk_->Output(), sigusr1) == seen; }))
        << "state " << desk_->State() << "\n"
        << desk_->Output();
  }
  const auto front = Client().Get("/", Pin_Cookie());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->status, 200);
  EXPECT_NE(desk_->State(), 'T');
  EXPECT_TRUE(desk_->Terminal_In_Line_Mode());  // the shell's settings, untouched
  EXPECT_EQ(desk_->Output().find("Server stopping by user request"), std::string::npos);

  // In the foreground the waiting q is read: the server stops, and the
  // terminal is in line mode again afterwards.
  desk_->To_Foreground();
  EXPECT_EQ(desk_->Foreground_Group(), desk_->Pid());
  EXPECT_EQ(desk_->Finish(), 0);
  EXPECT_TRUE(desk_->Terminal_In_Line_Mode());
  Expect_In_Order(desk_->Output(), {"WARN Server stopping by user request…\n", k_stopped});
}

TEST_F(Twdesk, ASecondServerOnThePortInUseFailsAndTheFirstServesOn) {
  Start_Serving();
  const std::vector<std::string> environment =
      test::With_Path(test::Clean_Environment(home_.path(), "tester", {}), stubs_.Path());
  test::Twdesk_Process second(program_, {std::to_string(port_), silo_.Root()}, environment,
                              work_.path() + "/second.out");
  EXPECT_EQ(second.Finish(), 1);
  Expect_In_Order(second.Output(),
                  {"\n\nStopping with exception!  ",
                   "Can't listen on 127.0.0.1 port " + std::to_string(port_) + " (ERR928)",
                   "\n\n\nStopped with exception.\n"});
  EXPECT_EQ(second.Output().find("Server running on port"), std::string::npos);
  httplib::Client client = Client();
  for (int i = 0; i < 5; ++i) {
    const auto front = client.Get("/", Pin_Cookie());
    ASSERT_TRUE(front);
    EXPECT_EQ(front->status, 200);
  }
  EXPECT_EQ(Quit(), 0);
}

TEST_F(Twdesk, SigusrOneReloadsAndTheStopSignalsAndTheWebStopStopCleanly) {
  struct Case {
    const char* name;
    int sig;  // 0: the web stop command
  };
  for (const Case c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP},
                       Case{"web stop", 0}}) {
    SCOPED_TRACE(c.name);
    test::Twdesk_Process& desk = Start_Serving();
    desk.Close_Input();  // no more keys: the server goes on serving
    desk.Signal(SIGUSR1);
    ASSERT_TRUE(
        desk.Wait_For("Sigusr1, server silo is “" + silo_.Root() + "”\nVersion 96, build 4545\n"));
    Expect_In_Order(desk.Output(),
                    {"Triggering silo reload by sigusr1…", "Cache revisit request by sigusr1…",
                     "Sigusr1, server silo is"});
    if (c.sig == 0) {
      const auto answer = Client().Get("/sc/stop_twdesk", Pin_Cookie());
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->body.find("OK, stopping"), std::string::npos);
    } else {
      desk.Signal(c.sig);
    }
    EXPECT_EQ(desk.Finish(), 0);
    Expect_In_Order(desk.Output(), {"INFO Server interrupted…\n", k_stopped});
  }
}

TEST_F(Twdesk, EveryStopWritesTheChangesItAcceptedIntoTheCacheFiles) {
  silo_.Configure(R"("acl_ticket": [{"name": "All", "selector": "*", "decision": "lrtueahx"}])");
  struct Case {
    std::string name;  // also the tags' prefix
    std::function<void()> stop;
  };
  const std::vector<Case> cases = {
      {"sigint", [&] { desk_->Signal(SIGINT); }},
      {"sigterm", [&] { desk_->Signal(SIGTERM); }},
      {"sighup", [&] { desk_->Signal(SIGHUP); }},
      {"key-q", [&] { desk_->Keys("q"); }},
      {"web-stop", [&] { Client().Get("/sc/stop_twdesk", Pin_Cookie()); }},
      {"block-file", [&] { silo_.silo.Put("meta/block_twdesk", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(silo_.silo.Path("meta/block_twdesk"));
    Start_Serving({"TW_MESSAGELEVEL=DEBUG"});
    const httplib::Headers pin = Pin_Cookie();
    // Adds Tag to ticket 0001; whether the server answered with the ticket.
    const auto add_tag = [&](const std::string& tag) {
      const auto answer = Client().Post(
          "/api/update", pin, R"({"operation": "addtag", "number": "0001", "tag": ")" + tag + "\"}",
          "application/json");
      return answer && answer->status == 200 &&
             answer->body.find(R"("result": "ticket")") != std::string::npos;
    };
    std::vector<std::string> accepted = {c.name + "-0"};
    ASSERT_TRUE(add_tag(accepted[0])) << desk_->Output();
    c.stop();
    // Changes go on until the server takes no more (it sees the block file
    // within about half a minute); each one it accepted must reach the disk.
    for (int n = 1; add_tag(c.name + "-" + std::to_string(n)); ++n) {
      accepted.push_back(c.name + "-" + std::to_string(n));
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(desk_->Finish(std::chrono::seconds(340)), 0);
    Expect_In_Order(
        desk_->Output(),
        {"DEBG Search cache needs writeback before stopping writeback task\n", k_stopped});
    const std::string buckets = Bucket_Files();
    for (const std::string& tag : accepted) {
      // A text in a bucket record: lower bound 1, length, the bytes.
      const std::string stored =
          std::string("\1\0\0\0", 4) + static_cast<char>(tag.size()) + std::string(3, '\0') + tag;
      EXPECT_NE(buckets.find(stored), std::string::npos) << tag;
    }
  }
}

TEST_F(Twdesk, TheStopWaitsForTheCachesFinalWriteback) {
  Start_Serving({"TW_MESSAGELEVEL=DEBUG"});
  EXPECT_EQ(Quit(), 0);
  // The writeback thread's last step runs before the server reports its stop.
  Expect_In_Order(desk_->Output(), {"WARN Server stopping by user request…",
                                    "DEBG Search cache does not need writeback before stopping "
                                    "writeback task\n",
                                    k_stopped});
}

TEST_F(Twdesk, TenWrongPinsRefuseEvenTheRightOneForAWhile) {
  Start_Serving();
  const httplib::Headers right = Pin_Cookie();
  httplib::Client client = Client();
  for (int i = 0; i < 10; ++i) {
    const auto wrong = client.Get(
        "/api/ticket/1", {{"Cookie", "tidewell_" + std::to_string(port_) + "_pin=000000x"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->body, R"({"result": "wrongPIN"})");
  }
  const auto refused = client.Get("/", right);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("id=\"np_pin\""), std::string::npos);
  EXPECT_TRUE(desk_->Wait_For(
      "WARN Too many wrong PINs: every PIN is refused for the next 60 s (WRN927)\n"));
  EXPECT_EQ(Quit(), 0);
}

TEST_F(Twdesk, RequestBodiesAreLimitedToTheUploadSize) {
  silo_.silo.Put("meta/serverconfig.json", R"({"max_upload_size": 1000})");
  Start_Serving();
  EXPECT_NE(desk_->Output().find("VRB  Max upload size is  1000\n"), std::string::npos);
  const auto big =
      Client().Post("/api/nothing", Pin_Cookie(), std::string(1001, 'x'), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  const auto small =
      Client().Post("/api/nothing", Pin_Cookie(), std::string(1000, ' '), "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(Quit(), 0);
}

// More idle clients than the server has workers, none of them sending a
// whole request or their next one: others are still answered at once.
TEST_F(Twdesk, IdleAndHalfSentConnectionsDoNotStallOtherClients) {
  Start_Serving();
  const httplib::Headers cookie = Pin_Cookie();
  std::vector<std::unique_ptr<test::Raw>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<test::Raw>(port_));
    idle.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<test::Raw>(port_));
    idle.back()->Send("GET /code2.js HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  httplib::Client client = Client();
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  const auto answer = client.Get("/api/ticket/0001", cookie);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("Paint the fence"), std::string::npos);
  idle.clear();
  EXPECT_EQ(Quit(), 0);
}

TEST_F(Twdesk, TheBlockFileStopsTheServerAtStartAndWhileRunning) {
  silo_.silo.Put("meta/block_twdesk", "");
  Start();
  EXPECT_EQ(desk_->Finish(), 0);
  EXPECT_NE(desk_->Output().find("WARN Server stopping due to maintenance block file…\n"),
            std::string::npos);
  EXPECT_EQ(desk_->Output().find("PIN is"), std::string::npos);
  EXPECT_EQ(Silo_Log(), "");
  EXPECT_TRUE(Browser_Calls().empty());

  fs::remove(silo_.silo.Path("meta/block_twdesk"));
  Start_Serving();
  silo_.silo.Put("meta/block_twdesk", "");
  EXPECT_EQ(desk_->Finish(std::chrono::seconds(340)), 0);
  Expect_In_Order(desk_->Output(),
                  {"WARN Server stopping due to maintenance block file…\n", k_stopped});
  Expect_In_Order(Silo_Log(), {" - TWDESK starting\n", " - TWDESK stopping\n"});
}

TEST_F(Twdesk, FailuresToStartEndWithStatusOne) {
  // A port on which something listens already; one of a pair, so that the
  // helper port check passes and the listen is what fails.
  test::Port_Reservation taken_port = test::Reserve_Port_Pair();
  const int taken = taken_port.Port();
  taken_port.Release_For_Server();
  const test::Port_Holder holder(taken, INADDR_LOOPBACK);
  ASSERT_TRUE(holder.Listening());

  struct Case {
    std::vector<std::string> arguments;
    std::string failure;
    bool banner;
    bool alone = false;
  };
  const std::vector<Case> cases = {
      {{"7046"}, "Don't know how to handle these command line arguments.", false},
      {{"1", "2", "3"}, "Don't know how to handle these command line arguments.", false},
      {{"x7046", silo_.Root()}, "Port “x7046” is not a whole number (ERR932)", false},
      {{"-5", silo_.Root()}, "(ERR805)", false},
      {{}, "Current silo isn't set (ERR202)", true},
      {{"65436", silo_.Root()}, "(ERR814)", true},
      {{std::to_string(taken), silo_.Root()},
       "Can't listen on 127.0.0.1 port " + std::to_string(taken) + " (ERR928)",
       true},
      // A copy of twdesk in a folder of its own: no twdesk_imp beside it,
      // nor on PATH (the stubs' folder only).
      {{"", silo_.Root()}, "Can't locate twdesk imp executable (ERR219)", true, true},
  };
  const std::string alone = work_.path() + "/alone/twdesk";
  fs::create_directory(work_.path() + "/alone");
  fs::copy_file(program_, alone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    program_ = c.alone ? alone : test::Program_Path("twdesk");
    Start(c.arguments);
    EXPECT_EQ(desk_->Finish(), 1);
    const std::string out = desk_->Output();
    EXPECT_EQ(out.find("Tidewell ticketing system, version") != std::string::npos, c.banner) << out;
    Expect_In_Order(
        out, {" =!= =!= =!= \nTWDESK stopping…\n =!= =!= =!= \n", "\n\nStopping with exception!  ",
              c.failure, "\n\n\nStopped with exception.\n"});
  }
  EXPECT_TRUE(Browser_Calls().empty());
}

}  // namespace
}  // namespace tw
