// Ticket creation from several processes at once on one silo, through the
// create_worker program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "silo/lock/inner_lock.hpp"
#include "support/ops_silo.hpp"
#include "support/run_program.hpp"

namespace tw::operations {
namespace {

namespace fs = std::filesystem;

// Finds the create_worker executable. With TW_TEST_BIN_DIR set, Program_Path resolves it;
// otherwise the path is worked out from the running test binary, two directories up, so /b/tests/x
// gives /b/create_worker. That branch needs Linux's /proc.
std::string worker_program() {
  if (std::getenv("TW_TEST_BIN_DIR")) return test::Program_Path("create_worker");
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "create_worker")
      .string();
}

TEST(Ops_Create_Processes, Concurrent_Creators_Never_Share_A_Number) {
  constexpr int k_workers = 8;
  constexpr int k_each = 25;
  test::Ops_Silo silo;
  // The workers are separate processes on this same silo, so this process gives up its lock before
  // they start and takes it back only after the join.
  inner_lock::ops::Unlock_Silo(silo.ctx);
  testing::Temp_Dir home;

  std::vector<test::Run_Result> results(k_workers);
  std::vector<std::thread> threads;
  for (int i = 0; i < k_workers; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot of a vector sized beforehand, so the results need no mutex.
    threads.emplace_back([&, i] {
      test::Run_Spec spec;
      spec.program = worker_program();
      spec.arguments = {silo.root(), std::to_string(k_each)};
      spec.environment = test::Clean_Environment(home.path(), "worker" + std::to_string(i));
      spec.time_limit_seconds = 240;
      results[i] = test::Run_Program(spec);
    });
  }
  for (std::thread& t : threads) t.join();

  // A multiset keeps repeated numbers, so its size counts announcements, and comparing that with
  // the size of a plain set exposes a number given out twice.
  std::multiset<std::string> announced;
  for (const test::Run_Result& r : results) {
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string word, number;
    while (lines >> word >> number) {
      EXPECT_EQ(word, "NEW");
      announced.insert(number);
    }
  }
  EXPECT_EQ(announced.size(), std::size_t{k_workers * k_each});
  EXPECT_EQ(std::set<std::string>(announced.begin(), announced.end()).size(), announced.size());

  inner_lock::ops::Lock_Silo_X(silo.ctx, "check");
  EXPECT_EQ(silo.State(), "{\"tickets_issued\":200,\"previous_ticket_number\":200}\n");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(silo.path("data/tickets"))) {
    files.insert(entry.path().stem().string());
  }
  std::set<std::string> expected;
  for (int n = 1; n <= k_workers * k_each; ++n) {
    std::string number = std::to_string(n);
    // Pads to four digits: 7 gets three zeros and becomes 0007. The min keeps the unsigned
    // subtraction from wrapping once a number is longer than four digits.
    expected.insert(std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number);
  }
  EXPECT_EQ(files, expected);
  EXPECT_EQ(std::set<std::string>(announced.begin(), announced.end()), expected);
  for (const std::string& number : expected) {
    ASSERT_EQ(silo.History(number).size(), 2u) << number;
  }
}

}  // namespace
}  // namespace tw::operations
