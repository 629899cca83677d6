// End-to-end tests of the helper spawner: a stand-in web server (the support
// program spawner_worker) starts the built twdesk_imp beside it, and the
// tests look at the helper through /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "support/background_program.hpp"
#include "support/helper_stubs.hpp"
#include "support/run_program.hpp"
#include "support/test_ports.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test drives one worker process at a time and follows it through files in work_.
// Start_Worker sends the worker's output to a file that Reported and Listening poll, and
// Stop_Worker creates the file whose path the worker was given as its stop signal. A test that
// needs a live helper calls Server_Port first, so that the port pair is reserved before the worker
// starts. The helper's process id comes from the worker's own output, which lets the tests check
// that the helper ends with its server.
class Spawner_Test : public ::testing::Test {
 protected:
  Spawner_Test() { stubs_.Add_All(); }

  // Runs the worker (Program: its path) in MODE for Server_Port.
  void Start_Worker(const std::string& mode, int server_port, const std::string& url = "",
                    const std::string& program = test::Program_Path("spawner_worker"),
                    const std::string& path = "") {
    std::vector<std::string> args = {program, mode, std::to_string(server_port), Stop_File()};
    if (!url.empty()) args.push_back(url);
    const std::string search_path = path.empty() ? stubs_.Path() : path;
    worker_ = std::make_unique<test::Background_Program>(
        args, Out_File(), "",
        test::With_Path(test::Clean_Environment(work_.path(), "tester"), search_path));
  }
  std::string Stop_File() const { return work_.path() + "/stop"; }
  std::string Out_File() const { return work_.path() + "/worker.out"; }
  std::string Output() const { return test::Read_File(Out_File()); }
  // The value of the worker's line "<Name> <value>", once it is there.
  std::string Reported(const std::string& name) {
    std::string value;
    EXPECT_TRUE(test::Wait_Until([&] {
      // Output is read afresh on each poll, and the first matching line wins. Requiring the whole
      // name or the name and a space keeps "port" from matching a longer word. For a bare "sent"
      // line, min(4, 5) gives substr(4), an empty value, where substr(5) would throw. On a timeout
      // the test is marked failed and the value returned is empty too.
      std::istringstream lines(Output());
      for (std::string line; std::getline(lines, line);) {
        if (line == name || line.rfind(name + " ", 0) == 0) {
          value = line.substr(std::min(line.size(), name.size() + 1));
          return true;
        }
      }
      return false;
    })) << Output();
    return value;
  }
  bool Listening(int helper_port) {
    return test::Wait_Until([&] {
      // The two spaces before the number are part of the text looked for.
      return Output().find("Rivazu listening on port  " + std::to_string(helper_port)) !=
             std::string::npos;
    });
  }
  // This only creates the file and does not wait; a test that checks the worker's end calls Finish
  // afterwards.
  void Stop_Worker() { std::ofstream(Stop_File()) << ""; }
  // A server port whose helper port (+100) is reserved for the worker's
  // helper until the next call or the test's end.
  int Server_Port() {
    ports_ = test::Reserve_Port_Pair();
    // The helper could not listen on a port still held here, so the ports are let go while the
    // reservation keeps other tests off them.
    ports_.Release_For_Server();
    return ports_.Port();
  }

  // Members are destroyed in reverse order, so worker_ goes before the reservation, the stubs and
  // the folder that its process uses.
  testing::Temp_Dir work_;
  test::Helper_Stubs stubs_;
  test::Port_Reservation ports_;
  std::unique_ptr<test::Background_Program> worker_;
};

TEST_F(Spawner_Test, StartsTheHelperWithItsPortAndNoKeyOnTheCommandLine) {
  const int port = Server_Port();
  Start_Worker("start", port);
  const pid_t helper = std::stoi(Reported("helper"));
  const std::string key = Reported("key");
  EXPECT_EQ(Reported("port"), std::to_string(port + 100));
  ASSERT_TRUE(Listening(port + 100)) << Output();
  EXPECT_EQ(key.size(), 12u);

  const std::vector<std::string> command_line = test::Proc_Texts(helper, "cmdline");
  ASSERT_EQ(command_line.size(), 2u);
  EXPECT_EQ(command_line[0],
            fs::path(test::Program_Path("twdesk_imp")).lexically_normal().string());
  // The leading space belongs to the argument: server port 8080 gives " 8180".
  EXPECT_EQ(command_line[1], " " + std::to_string(port + 100));
  // The environment must not carry the key either. An empty key would be found in every text, so
  // it cannot pass unnoticed.
  for (const std::string& text : test::Proc_Texts(helper, "environ")) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
  }

  Stop_Worker();
  EXPECT_EQ(worker_->Finish(30s), 0);
  // Checked without waiting: the helper must be gone by the time the worker has exited.
  EXPECT_TRUE(test::Process_Ended(helper));
}

TEST_F(Spawner_Test, MessagesReachTheHelperThroughTheSpawnersKey) {
  const int port = Server_Port();
  // The space in the address shows that it reaches the browser command as one argument, unsplit.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/startcookie/1 2";
  Start_Worker("send", port, url);
  EXPECT_EQ(Reported("sent"), "") << Output();
  ASSERT_TRUE(test::Wait_Until([&] { return stubs_.Calls().size() == 1; }));
  EXPECT_EQ(stubs_.Calls()[0].program, "xdg-open");
  EXPECT_EQ(stubs_.Calls()[0].arguments, std::vector<std::string>{url});
  Stop_Worker();
}

TEST_F(Spawner_Test, SecondStartFailsAndKeepsTheFirstHelper) {
  const int port = Server_Port();
  Start_Worker("twice", port);
  const pid_t helper = std::stoi(Reported("helper"));
  EXPECT_EQ(Reported("error"), "PROGRAM_ERROR: Already started spawner (ERR198)");
  ASSERT_TRUE(Listening(port + 100));
  EXPECT_FALSE(test::Process_Ended(helper));
  Stop_Worker();
  EXPECT_EQ(worker_->Finish(30s), 0);
  EXPECT_TRUE(test::Process_Ended(helper));
}

TEST_F(Spawner_Test, PortsWithoutRoomForTheHelperStartNothing) {
  // 65436 + 100 is 65536, one above the highest port, while 65435 would just fit. No pair is
  // reserved, as nothing may start.
  for (int port : {65436, -1, 70000}) {
    SCOPED_TRACE(port);
    Start_Worker("start", port);
    EXPECT_EQ(worker_->Finish(30s), 2);
    // Comparing the whole output also shows that no helper was reported.
    EXPECT_EQ(Output(), "error RANGE_ERROR: Server port " + std::to_string(port) +
                            " leaves no room for the helper port: it must lie in 0 to 65435 "
                            "(ERR814)\n");
  }
}

TEST_F(Spawner_Test, HelperDiesWithAServerThatIsKilled) {
  const int port = Server_Port();
  Start_Worker("start", port);
  const pid_t helper = std::stoi(Reported("helper"));
  ASSERT_TRUE(Listening(port + 100));
  ::kill(worker_->Pid(), SIGKILL);
  EXPECT_EQ(worker_->Finish(30s), -2);
  // A killed server cannot stop its helper, so the helper's end may come a little later and is
  // waited for.
  EXPECT_TRUE(test::Wait_Until([&] { return test::Process_Ended(helper); }));
}

TEST_F(Spawner_Test, HelperNotBesideTheServerIsTakenFromThePath) {
  // A copy of the worker in a folder of its own has no helper beside it.
  const std::string alone = work_.path() + "/alone";
  fs::create_directory(alone);
  const std::string worker = alone + "/spawner_worker";
  fs::copy_file(test::Program_Path("spawner_worker"), worker);

  // The search path holds only the stubs here, so the lookup fails; the second run differs in
  // having the built helper's folder on the path as well.
  Start_Worker("start", Server_Port(), "", worker, stubs_.Path());
  EXPECT_EQ(worker_->Finish(30s), 2);
  EXPECT_EQ(Output(), "error PROGRAM_ERROR: Can't locate twdesk imp executable (ERR219)\n");

  const int port = Server_Port();
  Start_Worker(
      "start", port, "", worker,
      stubs_.Path() + ":" + fs::path(test::Program_Path("twdesk_imp")).parent_path().string());
  const pid_t helper = std::stoi(Reported("helper"));
  EXPECT_TRUE(Listening(port + 100)) << Output();
  Stop_Worker();
  EXPECT_EQ(worker_->Finish(30s), 0);
  EXPECT_TRUE(test::Process_Ended(helper));
}

}  // namespace
}  // namespace tw
