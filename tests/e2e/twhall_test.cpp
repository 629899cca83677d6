// End-to-end tests of the multi-user web server twhall, straight over HTTP
// (no gate header configured): start lines, every interface, logins,
// console keys, signals, the maintenance block file and failed starts. The
// deployment behind nginx has a test of its own (twhall_nginx_test.cpp).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "support/hall_server.hpp"
#include "support/port_holder.hpp"
#include "support/test_ports.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Expect_In_Order;
using test::k_server_ready;
using test::k_server_stopped;

// The whole text is matched as one piece, banner lines included, so a change to a single character
// of the server's help leaves the key test below counting no copies and waiting in vain.
const std::string k_help =
    " =!= =!= =!= \nServer controls\ni — display server info\n"
    "s — reload silo metadata (for updated tags, ACLs, etc.)\n"
    "c — revisit cache data (push pending writes and re-read)\nq — stop server (quit)\n"
    " =!= =!= =!= \n";

class Twhall : public ::testing::Test {
 protected:
  // Each call builds a new client that holds no cookies, so a test that needs a session passes the
  // Cookie header itself.
  httplib::Client Client() const { return httplib::Client("127.0.0.1", hall.port); }
  // googletest constructs the fixture anew for each test, so no Hall_Server is shared between
  // tests.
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
  EXPECT_EQ(test::Listening_Addresses(hall.port),
            std::vector<std::string>{test::Every_Interface_Address()});

  httplib::Client client = Client();
  const auto refused = client.Get("/");
  // An httplib result is false when no answer came, so this has to stop the test before the result
  // is dereferenced.
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("id=\"nl_username\""), std::string::npos);
  EXPECT_EQ(refused->get_header_value("Server"), "Amber Flint Tidewell");
  // The password header is percent-encoded: "pw%20one" is decoded to "pw one", the password given
  // to Add_User.
  const auto login =
      client.Get("/api/trylogin", {{"X-Username", "dora"}, {"X-Password", "pw%20one"}});
  ASSERT_TRUE(login);
  const std::string set = login->get_header_value("Set-Cookie");
  // The name has to stand at position 0, because the token is later cut out by its offset. A
  // missing header gives an empty string, find returns npos, and the test ends here.
  ASSERT_EQ(set.find("tidewell_session="), 0u);
  // Only the name=value pair goes back to the server; the cookie's attributes, from the first
  // semicolon on, are cut off.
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
    // A refused login sets the session cookie with an empty value, so finding "tidewell_session=;"
    // means not admitted.
    EXPECT_EQ(cookie.find("tidewell_session=;") == std::string::npos, admitted) << cookie;
  }

  EXPECT_EQ(hall.Quit(), 0);
  // Copied after Quit, since the lines about stopping are written only then.
  const std::string out = server.Output();
  Expect_In_Order(out,
                  {"WARN Login OK for dora (WRN424)", "WARN Server stopping by user request…\n",
                   "DEBG Search cache does not need writeback before stopping writeback "
                   "task\n",
                   k_server_stopped});
  EXPECT_EQ(out.find("pw one"), std::string::npos);
  // "tidewell_session=" is 17 characters long and the token after it 32, so this is the bare token
  // without the cookie's name or attributes.
  EXPECT_EQ(out.find(set.substr(17, 32)), std::string::npos);  // nor the session token
  Expect_In_Order(hall.Silo_Log(), {" - TWHall starting\n", " - TWHall stopping\n"});
}

TEST_F(Twhall, AnswersOverIPv6AndIPv4Loopback) {
  // Eight zeros are the IPv4 wildcard address in hex. The skip returns before a server is started,
  // so there is nothing to stop.
  if (test::Every_Interface_Address() == "00000000") GTEST_SKIP() << "no IPv6 on this machine";
  hall.Start_Serving();
  // The first test expects a single listening address, so on a machine with IPv6 that one socket
  // has to take the IPv4 connection as well.
  for (const char* host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    httplib::Client client(host, hall.port);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"nl_username\""), std::string::npos);
  }
  EXPECT_EQ(hall.Quit(), 0);
}

TEST_F(Twhall, ServesOnTheBuildsAllocator) {
  test::Twdesk_Process& server = hall.Start_Serving();
  const auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  if (test::k_servers_use_jemalloc) {
    // Polled rather than checked once, because the background threads need not be running yet when
    // the first page has been answered.
    EXPECT_TRUE(test::Wait_Until([&] { return test::Heap_Of(server.Pid()).background_threads; }));
  }
  test::Expect_Servers_Heap(server.Pid());
  EXPECT_EQ(hall.Quit(), 0);
}

TEST_F(Twhall, ASecondServerOnThePortInUseFailsAndTheFirstServesOn) {
  hall.Start_Serving();
  // Built directly instead of through hall, so that hall keeps hold of the first server and Quit
  // can stop it at the end. The output goes to a file of its own, which keeps the two servers'
  // lines apart.
  test::Twdesk_Process second(test::Program_Path("twhall"),
                              {std::to_string(hall.port), hall.silo.Root()}, hall.Environment(),
                              hall.work.path() + "/second.out");
  EXPECT_EQ(second.Finish(), 1);
  Expect_In_Order(second.Output(), {"\n\nStopping with exception!  ", "Can't listen on ",
                                    " port " + std::to_string(hall.port) + " (ERR928)",
                                    "\n\n\nStopped with exception.\n"});
  EXPECT_EQ(second.Output().find("Server running on port"), std::string::npos);
  httplib::Client client = Client();
  // The second process has already ended, so these answers can come only from the first server.
  for (int i = 0; i < 5; ++i) {
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  EXPECT_EQ(hall.Quit(), 0);
}

TEST_F(Twhall, StartedAsABackgroundJobItServesAndTakesKeysInTheForeground) {
  test::Twdesk_Process& server = hall.Start(std::nullopt, {}, test::Console::Background_Job);
  // The server is launched with Start, so the test waits for the ready line itself before it looks
  // at process groups or sends a signal.
  ASSERT_TRUE(server.Wait_For(k_server_ready)) << server.Output();
  // A job's process group carries the pid of its leader. A foreground group other than the
  // server's pid therefore means that the terminal belongs to someone else; after To_Foreground
  // the two have to be equal.
  EXPECT_NE(server.Foreground_Group(), server.Pid());
  server.Signal(SIGUSR1);  // the loop goes on in the background
  ASSERT_TRUE(server.Wait_For("Sigusr1, server silo is")) << server.State();
  const auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The terminal still belongs to the foreground job here. A background process that changes its
  // settings would disturb that job, and by default is stopped by SIGTTOU.
  EXPECT_TRUE(server.Terminal_In_Line_Mode());

  server.To_Foreground();
  EXPECT_EQ(server.Foreground_Group(), server.Pid());
  server.Keys("i");
  ASSERT_TRUE(server.Wait_For("Server silo is “"));
  // Checked only after the answer to "i": the key was sent without a newline, so the answer shows
  // that the server has taken over the terminal and reads single keys.
  EXPECT_FALSE(server.Terminal_In_Line_Mode());
  EXPECT_EQ(hall.Quit(), 0);
  // The line mode has to be restored on the way out, or the shell would be left with a terminal
  // that no longer edits lines.
  EXPECT_TRUE(server.Terminal_In_Line_Mode());
  Expect_In_Order(server.Output(), {"Server stopping by user request…", k_server_stopped});
}

TEST_F(Twhall, ConsoleKeysActAsTheTableSays) {
  test::Twdesk_Process& server = hall.Start_Serving();
  server.Keys("i");
  ASSERT_TRUE(
      server.Wait_For("Server silo is “" + hall.silo.Root() + "”\nVersion 96, build 4545\n"));
  // Return and newline are to be passed over without help, and a capital S has to act like s.
  server.Keys("\r\nS");
  ASSERT_TRUE(server.Wait_For("Triggering silo reload by user request…"));
  server.Keys("C");
  ASSERT_TRUE(server.Wait_For("Cache revisit user request…"));
  server.Keys("xop");  // o and p are twdesk's keys: help here
  // One help text each is expected for x, o and p, which makes 3; help for the earlier Return or
  // newline would add to the count. The keys are handled in another process, so the output is
  // fetched and counted anew until the number fits.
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
  // One server after another runs on the same silo. Finish waits for each to end before the next
  // is started, and the reference is taken anew in each round.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::Twdesk_Process& server = hall.Start_Serving();
    server.Close_Input();  // no more keys: the server goes on serving
    server.Signal(SIGUSR1);
    // This line is the last of the three that SIGUSR1 causes. Once it is there, the reload and
    // revisit lines can be checked without another wait.
    ASSERT_TRUE(server.Wait_For("Sigusr1, server silo is “" + hall.silo.Root() +
                                "”\nVersion 96, build 4545\n"));
    Expect_In_Order(server.Output(),
                    {"Triggering silo reload by sigusr1…", "Cache revisit request by sigusr1…",
                     "Sigusr1, server silo is"});
    server.Signal(sig);
    EXPECT_EQ(server.Finish(), 0);
    // A stop by signal is reported as an interruption, not as a user request like the q key, but
    // it ends with status 0 too.
    Expect_In_Order(server.Output(), {"INFO Server interrupted…\n", k_server_stopped});
  }
}

TEST_F(Twhall, TheBlockFileStopsTheServerAtStartAndWhileRunning) {
  // The file is empty: its presence alone has to stop the server.
  hall.silo.silo.Put("meta/block_twdesk", "");
  // Start and not Start_Serving, because this server ends before it is ever ready.
  hall.Start();
  EXPECT_EQ(hall.process->Finish(), 0);
  EXPECT_NE(hall.process->Output().find("WARN Server stopping due to maintenance block file…\n"),
            std::string::npos);
  // The server leaves before it writes its starting entry, so both log entries checked at the end
  // come from the second run.
  EXPECT_EQ(hall.Silo_Log(), "");

  fs::remove(hall.silo.silo.Path("meta/block_twdesk"));
  hall.Start_Serving();
  hall.silo.silo.Put("meta/block_twdesk", "");
  // Neither a key nor a signal tells the running server about the file. It has to notice it by
  // itself, hence the long limit.
  EXPECT_EQ(hall.process->Finish(std::chrono::seconds(340)), 0);
  Expect_In_Order(hall.process->Output(),
                  {"WARN Server stopping due to maintenance block file…\n", k_server_stopped});
  Expect_In_Order(hall.Silo_Log(), {" - TWHall starting\n", " - TWHall stopping\n"});
}

// The session's secrets are in the browser only: authn.db keeps neither the
// cookie's value nor the anti-forgery token, only its owner may read it, and
// a server started anew gives the same session the same token.
TEST_F(Twhall, SessionsOutliveARestartWithoutTheirSecretsInTheFile) {
  hall.Add_User("dora", "pw one");
  const std::string file = hall.silo.silo.Path("meta/authn.db");
  // Opened to other readers on purpose before the start, so that 0600 afterwards shows the server
  // narrowing the rights of an existing file.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  hall.Start_Serving();
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const auto login =
      Client().Get("/api/trylogin", {{"X-Username", "dora"}, {"X-Password", "pw%20one"}});
  ASSERT_TRUE(login);
  const std::string set = login->get_header_value("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // Also the check that the login succeeded: a refused one leaves nothing after the equals sign,
  // so the size would be 0.
  ASSERT_EQ(token.size(), 32u);
  // The page's token, and whether an API call with X-CSRF Sent is admitted.
  const auto page_token = [&] {
    const auto page = Client().Get("/", {{"Cookie", cookie}});
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a string.
    EXPECT_TRUE(page);
    // The conditional yields a temporary string in either case; binding it to a const reference
    // keeps it alive to the end of the lambda.
    const std::string& body = page ? page->body : std::string();
    const std::size_t at = body.find("data-csrf=\"");
    if (at == std::string::npos) return std::string();
    // 11 is the length of data-csrf=" with its opening quote; the token runs from there to the
    // next quote.
    const std::size_t from = at + 11;
    return body.substr(from, body.find('"', from) - from);
  };
  const auto admitted = [&](const std::string& sent) {
    const auto answer = Client().Get("/api/ticket/1", {{"Cookie", cookie}, {"X-CSRF", sent}});
    // No answer at all counts as not admitted, and the check in front keeps the null result from
    // being read.
    return answer && answer->status == 200;
  };
  const std::string csrf = page_token();
  ASSERT_EQ(csrf.size(), 64u);
  EXPECT_TRUE(admitted(csrf));
  // The token is shifted by one character and filled up with "0", so it keeps its 64 characters
  // and is refused for its value, not its length.
  EXPECT_FALSE(admitted(csrf.substr(1) + "0"));

  // Both sides are lower-cased, so that a copy stored in the other letter case would be found as
  // well.
  const std::string stored = misc::To_Lower(misc::Read_Whole_File(file));
  EXPECT_EQ(stored.find(misc::To_Lower(token)), std::string::npos);
  EXPECT_EQ(stored.find(misc::To_Lower(csrf)), std::string::npos);

  EXPECT_EQ(hall.Quit(), 0);
  hall.Start_Serving();
  // The cookie from before the restart is used again. An equal token means that a page loaded
  // earlier can go on making API calls.
  EXPECT_EQ(page_token(), csrf);
  EXPECT_TRUE(admitted(csrf));
  EXPECT_EQ(hall.Quit(), 0);
}

// A password changed in one session ends the user's other sessions at once
// (a stolen cookie does not outlive it); the session that changed it, and
// other users' sessions, go on.
TEST_F(Twhall, AChangedPasswordEndsTheUsersOtherSessions) {
  hall.Add_User("dora", "pw one");
  hall.Add_User("emil", "pw two");
  hall.Start_Serving();
  struct Session {
    std::string cookie;
    std::string csrf;
  };
  // The password is passed already percent-encoded. On failure the session comes back with empty
  // fields, and the admitted checks below then end the test.
  const auto log_in = [&](const std::string& user, const std::string& password) {
    Session session;
    const auto login =
        Client().Get("/api/trylogin", {{"X-Username", user}, {"X-Password", password}});
    EXPECT_TRUE(login);
    if (!login) return session;
    const std::string set = login->get_header_value("Set-Cookie");
    session.cookie = set.substr(0, set.find(';'));
    const auto page = Client().Get("/", {{"Cookie", session.cookie}});
    EXPECT_TRUE(page);
    const std::size_t at = page ? page->body.find("data-csrf=\"") : std::string::npos;
    if (at != std::string::npos) session.csrf = page->body.substr(at + 11, 64);
    return session;
  };
  const auto admitted = [&](const Session& session) {
    const auto answer =
        Client().Get("/api/ticket/1", {{"Cookie", session.cookie}, {"X-CSRF", session.csrf}});
    return answer && answer->status == 200;
  };
  const Session changing = log_in("dora", "pw%20one");
  const Session stolen = log_in("dora", "pw%20one");
  const Session others = log_in("emil", "pw%20two");
  // Both sessions have to work before the change, or the refusal of the second one afterwards
  // would prove nothing.
  ASSERT_TRUE(admitted(changing));
  ASSERT_TRUE(admitted(stolen));
  // The passwords stand in a JSON body here, so they are written plainly, with a space instead of
  // the %20 used in the login header.
  const auto changed =
      Client().Post("/api/changepw", {{"Cookie", changing.cookie}, {"X-CSRF", changing.csrf}},
                    R"({"old": "pw one", "new": "pw three"})", "application/json");
  ASSERT_TRUE(changed);
  // Success is read from the answer's body; the later checks mean something only if the password
  // was really changed.
  EXPECT_NE(changed->body.find(R"("changepw": true)"), std::string::npos) << changed->body;
  EXPECT_FALSE(admitted(stolen));
  EXPECT_TRUE(admitted(changing));
  EXPECT_TRUE(admitted(others));
  EXPECT_EQ(hall.Quit(), 0);
}

TEST_F(Twhall, FailuresToStartEndWithStatusOne) {
  const std::string silo = hall.silo.Root();
  // One of a pair, so that the helper port check passes and the listen fails.
  test::Port_Reservation taken_port = test::Reserve_Port_Pair();
  const int taken = taken_port.Port();
  // The reservation has to let go of the port before the holder can bind it. Another process could
  // slip in between, which is why the holder is asked whether it is listening.
  taken_port.Release_For_Server();
  // Bound to the IPv4 wildcard and kept to the end of the test, so that the server's own listen on
  // every interface collides with it.
  const test::Port_Holder holder(taken, INADDR_ANY);
  ASSERT_TRUE(holder.Listening());

  struct Case {
    std::vector<std::string> arguments;
    std::string failure;
    // Whether the version line comes out before the failure: false for mistakes found while the
    // arguments are read, true for those found later.
    bool banner;
    std::string before;  // set-up of the silo before the start
  };
  const std::string arguments_error =
      "Don't know how to handle these command line arguments (or the lack thereof).";
  // Zero, one and three arguments get the same refusal, as exactly two are wanted. 65436 lies
  // below the TCP limit of 65535 and is still refused, but later than -5, with the banner already
  // printed. An empty port is accepted, which lets those two cases fail on the silo instead.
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
       "Can't listen on " +
           std::string(test::Every_Interface_Address() == "00000000" ? "0.0.0.0" : "::") +
           " port " + std::to_string(taken) + " (ERR928)",
       true,
       ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.failure);
    // Moved aside within the silo, so that the same database can be put back for the cases that
    // follow.
    if (c.before == "no authn.db") fs::rename(hall.silo.silo.Path("meta/authn.db"), silo + "/keep");
    if (c.before == "upload 0") {
      hall.silo.silo.Put("meta/serverconfig.json", R"({"max_upload_size": 0})");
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
      // The failed start must not leave a new database in place of the missing one.
      EXPECT_FALSE(fs::exists(hall.silo.silo.Path("meta/authn.db")));
      EXPECT_NE(hall.Silo_Log().find(" - TWHall stopping with exception - PROGRAM_ERROR: Error "
                                     "opening authn database (ERR401)\n"),
                std::string::npos);
      fs::rename(silo + "/keep", hall.silo.silo.Path("meta/authn.db"));
    }
    // Left in place, the bad limit would also meet the last case, which has to get as far as
    // listening.
    if (c.before == "upload 0") fs::remove(hall.silo.silo.Path("meta/serverconfig.json"));
  }
  EXPECT_TRUE(hall.stubs.Calls().empty());
}

}  // namespace
}  // namespace tw
