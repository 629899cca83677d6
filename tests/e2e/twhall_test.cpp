// End-to-end tests of the multi-user web server twhall, straight over HTTP
// (no gate header configured): start lines, every interface, logins,
// console keys, signals, the maintenance block file and failed starts. The
// deployment behind nginx has a test of its own (twhall_nginx_test.cpp).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hall_server.hpp"
#include "support/port_holder.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Expect_In_Order;
using test::k_server_ready;
using test::k_server_stopped;

const std::string k_help =
    " =!= =!= =!= \nServer controls\ni — display server info\n"
    "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
    "c — revisit cache data (push pending writes and re-read)\nq — stop server (quit)\n"
    " =!= =!= =!= \n";

class Twhall : public ::testing::Test {
 protected:
  httplib::Client Client() const { return httplib::Client("127.0.0.1", hall.port); }
  test::Hall_Server hall;
};

TEST_F(Twhall, StartsOnEveryInterfaceAdmitsBySessionAndStopsInOrder) {
  hall.Add_User("dora", "pw one");
  hall.Add_User("pat", "p%41x");
  test::Twdesk_Process& server = hall.Start_Serving({"TW_MESSAGELEVEL=DEBUG"});
  const std::string port = std::to_string(hall.port);
  Expect_In_Order(
      server.Output(),
      {"Tidewell ticketing system, version 96, build 4545",
       "INFO Server running on port " + port + "…\n", "VRB  Max upload size is  104857600…\n",
       "VRB  Max squish attachments cache is  15728640\n", "VRB  " + k_server_ready});
  EXPECT_EQ(server.Output().find("PIN is"), std::string::npos);
  // Every IPv6 and IPv4 address, on one socket.
  EXPECT_EQ(test::Listening_Addresses(hall.port),
            std::vector<std::string>{"00000000000000000000000000000000"});

  httplib::Client client = Client();
  const auto refused = client.Get("/");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("id=\"nl_username\""), std::string::npos);
  EXPECT_EQ(refused->get_header_value("Server"), "Amber Flint Tidewell");
  const auto login =
      client.Get("/api/trylogin", {{"X-Username", "dora"}, {"X-Password", "pw%20one"}});
  ASSERT_TRUE(login);
  const std::string set = login->get_header_value("Set-Cookie");
  ASSERT_EQ(set.find("tidewell_session="), 0u);
  const auto front = client.Get("/", {{"Cookie", set.substr(0, set.find(';'))}});
  ASSERT_TRUE(front);
  EXPECT_NE(front->body.find("id=\"nt_searches\""), std::string::npos);
  EXPECT_TRUE(hall.stubs.Calls().empty());  // no browser is opened
  // Header values are percent-decoded once: "%41" in a password is sent as
  // "%2541", and "p%41x" sent as it is means "pAx".
  for (const auto& [sent, admitted] : {std::pair{"p%41x", false}, std::pair{"p%2541x", true}}) {
    SCOPED_TRACE(sent);
    const auto answer = client.Get("/api/trylogin", {{"X-Username", "pat"}, {"X-Password", sent}});
    ASSERT_TRUE(answer);
    const std::string cookie = answer->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.find("tidewell_session=;") == std::string::npos, admitted) << cookie;
  }

  EXPECT_EQ(hall.Quit(), 0);
  const std::string out = server.Output();
  Expect_In_Order(out,
                  {"WARN Login OK for dora (WRN424)", "WARN Server stopping by user request…\n",
                   "DEBG Search cache does not need writeback before stopping writeback "
                   "task\n",
                   k_server_stopped});
  EXPECT_EQ(out.find("pw one"), std::string::npos);
  EXPECT_EQ(out.find(set.substr(17, 32)), std::string::npos);  // nor the session token
  Expect_In_Order(hall.Silo_Log(), {" - TWHall starting\n", " - TWHall stopping\n"});
}

TEST_F(Twhall, ConsoleKeysActAsTheTableSays) {
  test::Twdesk_Process& server = hall.Start_Serving();
  server.Keys("i");
  ASSERT_TRUE(
      server.Wait_For("Server silo is “" + hall.silo.Root() + "”\nVersion 96, build 4545\n"));
  server.Keys("\r\nS");
  ASSERT_TRUE(server.Wait_For("Triggering silo reload by user request…"));
  server.Keys("C");
  ASSERT_TRUE(server.Wait_For("Cache revisit user request…"));
  server.Keys("xop");  // o and p are twdesk's keys: help here
  ASSERT_TRUE(test::Wait_Until([&] {
    const std::string out = server.Output();
    std::size_t count = 0;
    for (std::size_t at = out.find(k_help); at != std::string::npos;
         at = out.find(k_help, at + 1)) {
      ++count;
    }
    return count == 3;
  }));
  EXPECT_EQ(hall.Quit(), 0);
  EXPECT_TRUE(hall.stubs.Calls().empty());
  Expect_In_Order(server.Output(), {"Server stopping by user request…", k_server_stopped});
}

TEST_F(Twhall, SigusrOneReloadsAndTheStopSignalsStopCleanly) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::Twdesk_Process& server = hall.Start_Serving();
    server.Close_Input();  // no more keys: the server goes on serving
    server.Signal(SIGUSR1);
    ASSERT_TRUE(server.Wait_For("Sigusr1, server silo is “" + hall.silo.Root() +
                                "”\nVersion 96, build 4545\n"));
    Expect_In_Order(server.Output(),
                    {"Triggering silo reload by sigusr1…", "Cache revisit request by sigusr1…",
                     "Sigusr1, server silo is"});
    server.Signal(sig);
    EXPECT_EQ(server.Finish(), 0);
    Expect_In_Order(server.Output(), {"INFO Server interrupted…\n", k_server_stopped});
  }
}

TEST_F(Twhall, TheBlockFileStopsTheServerAtStartAndWhileRunning) {
  hall.silo.silo.Put("meta/block_twdesk", "");
  hall.Start();
  EXPECT_EQ(hall.process->Finish(), 0);
  EXPECT_NE(hall.process->Output().find("WARN Server stopping due to maintenance block file…\n"),
            std::string::npos);
  EXPECT_EQ(hall.Silo_Log(), "");

  fs::remove(hall.silo.silo.Path("meta/block_twdesk"));
  hall.Start_Serving();
  hall.silo.silo.Put("meta/block_twdesk", "");
  EXPECT_EQ(hall.process->Finish(std::chrono::seconds(340)), 0);
  Expect_In_Order(hall.process->Output(),
                  {"WARN Server stopping due to maintenance block file…\n", k_server_stopped});
  Expect_In_Order(hall.Silo_Log(), {" - TWHall starting\n", " - TWHall stopping\n"});
}

TEST_F(Twhall, FailuresToStartEndWithStatusOne) {
  const std::string silo = hall.silo.Root();
  const int taken = test::Free_Port();
  const test::Port_Holder holder(taken, INADDR_ANY);
  ASSERT_TRUE(holder.Listening());

  struct Case {
    std::vector<std::string> arguments;
    std::string failure;
    bool banner;
    std::string before;  // set-up of the silo before the start
  };
  const std::string arguments_error =
      "Don't know how to handle these command line arguments (or the lack thereof).";
  const std::vector<Case> cases = {
      {{}, arguments_error, false, ""},
      {{"7046"}, arguments_error, false, ""},
      {{"1", silo, "3"}, arguments_error, false, ""},
      {{"x7046", silo}, "Port “x7046” is not a whole number (ERR932)", false, ""},
      {{"-5", silo}, "(ERR805)", false, ""},
      {{"65436", silo}, "(ERR814)", true, ""},
      {{"", silo}, "Error opening authn database (ERR401)", true, "no authn.db"},
      {{"", silo}, "max_upload_size", true, "upload 0"},
      {{std::to_string(taken), silo},
       "Can't listen on :: port " + std::to_string(taken) + " (ERR928)",
       true,
       ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.failure);
    if (c.before == "no authn.db") fs::rename(hall.silo.silo.Path("meta/authn.db"), silo + "/keep");
    if (c.before == "upload 0") {
      hall.silo.silo.Put("meta/serverconfig.json", R"({"max_upload_size": 0})");
    }
    if (!c.arguments.empty() && c.arguments[0].empty()) {
      c.arguments[0] = std::to_string(test::Free_Port());
    }
    hall.Start(c.arguments);
    EXPECT_EQ(hall.process->Finish(), 1);
    const std::string out = hall.process->Output();
    EXPECT_EQ(out.find("Tidewell ticketing system, version") != std::string::npos, c.banner) << out;
    Expect_In_Order(
        out, {" =!= =!= =!= \nTWHall stopping…\n =!= =!= =!= \n", "\n\nStopping with exception!  ",
              c.failure, "\n\n\nStopped with exception.\n"});
    if (c.before == "no authn.db") {
      EXPECT_NE(out.find("Oh crap, problem in setup for authn db! (ERR415) — "), std::string::npos);
      EXPECT_FALSE(fs::exists(hall.silo.silo.Path("meta/authn.db")));
      EXPECT_NE(hall.Silo_Log().find(" - TWHall stopping with exception - PROGRAM_ERROR: Error "
                                     "opening authn database (ERR401)\n"),
                std::string::npos);
      fs::rename(silo + "/keep", hall.silo.silo.Path("meta/authn.db"));
    }
    if (c.before == "upload 0") fs::remove(hall.silo.silo.Path("meta/serverconfig.json"));
  }
  EXPECT_TRUE(hall.stubs.Calls().empty());
}

}  // namespace
}  // namespace tw
