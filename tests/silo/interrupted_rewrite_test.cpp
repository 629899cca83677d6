// A process killed (SIGKILL) at a random moment while it rewrites tickets and
// the silo state in a loop leaves every file whole: each holds one complete
// version, old or new. The rewriting is done by the rewrite_worker program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/env_guard.hpp"
#include "core/misc.hpp"
#include "silo/lock/inner_lock_states.hpp"
#include "silo/silo_meta_state.hpp"
#include "support/temp_silo.hpp"
#include "tickets/ticket_ops.hpp"

extern char** environ;

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string worker_program() {
  const char* dir = ::getenv("TW_TEST_BIN_DIR");
  if (dir) return std::string(dir) + "/rewrite_worker";
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "rewrite_worker")
      .string();
}

pid_t start_worker(const std::string& silo, const std::string& ready) {
  std::vector<std::string> args = {worker_program(), silo, ready};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Same as the worker's: the summary that round R writes.
std::string summary_of(std::int64_t round) {
  std::size_t length = 1000 + static_cast<std::size_t>((round * 7919) % 200000);
  return std::string(length, static_cast<char>('a' + round % 26));
}

TEST(Interrupted_Rewrite, Killed_Writer_Leaves_Every_File_Whole) {
  testing::Env_Guard user("USER", "rewriter");
  test::Temp_Silo silo;
  silo.Put("meta/state.json", "{\"tickets_issued\":0,\"previous_ticket_number\":0}\n");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 120);
  std::int64_t last_round = 0;

  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    const std::string ready = silo.Path("ready" + std::to_string(run));
    pid_t pid = start_worker(silo.Root(), ready);
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (!fs::exists(ready)) {
      ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "worker ended early";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never got ready";
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    Context_Base_R reader;
    reader.Silo_Set = true;
    reader.Silo_Root = silo.Root();
    reader.R_Lock_Held = true;
    silo_meta::Read_State(reader);
    EXPECT_EQ(reader.Previous_Ticket_Number, reader.Tickets_Issued - 1);
    EXPECT_GT(reader.Tickets_Issued, last_round);
    last_round = reader.Tickets_Issued;

    for (const auto& entry : fs::directory_iterator(silo.Path("data/tickets"))) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".")) continue;  // an unfinished temporary file
      SCOPED_TRACE(name);
      ASSERT_TRUE(name.size() == 10 && name.starts_with("T000") && name.ends_with(".json"));
      Ticket t;
      ticket_ops::Read(reader, To_TNS(name.substr(0, 5)), t);
      std::int64_t round = std::stoll(t.TITLE.str().substr(6));
      EXPECT_EQ(t.TITLE.str(), "Round " + std::to_string(round));
      EXPECT_TRUE(t.SUMMARY.str() == summary_of(round)) << "summary of another round";
      EXPECT_LE(round, last_round);
      EXPECT_GE(round, last_round - 1);
    }
    reader.R_Lock_Held = false;

    // The lock state is rewritten the same way; the dead holder's entries are
    // cleared by hand so that the next run need not wait for them to age.
    if (silo.Exists("meta/lock_state")) {
      std::istringstream in(silo.Read("meta/lock_state"));
      inner_lock_states::Inner_Lock_State state;
      EXPECT_NO_THROW(inner_lock_states::Read_Lock_State_File(in, state));
    }
    fs::remove(silo.Path("meta/lock_state"));
    fs::remove(silo.Path("meta/lock_state.lock"));
  }
}

}  // namespace
}  // namespace tw
