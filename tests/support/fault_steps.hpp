// The step runner of the fault-injection tests: run an operation once with a
// counting file system to learn its changing calls on a silo, then run it
// again on a fresh silo for each step k, failing exactly call k (a write
// with ENOSPC, every other call with EIO), and look at what it left.
//
// Between the failed run and the next command, time is taken to have passed:
// while a Stale_Locks_Break_At_Once object lives, a lock entry or lock file
// left behind by a failed release is broken by the next command at once, as
// it would be after the stale ages (60 s, 4 s) in real life.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "silo/lock/lock_limits.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"

namespace tw::test {

using Fault_Call = Failing_File_System::Call;

class Stale_Locks_Break_At_Once {
 public:
  Stale_Locks_Break_At_Once() {
    using std::chrono::milliseconds;
    lock_limits::Lock_Limits limits;
    limits.Stale_Entry_Age = -1;
    limits.Stale_Outer_Age = -1;
    limits.Back_Off_Base = milliseconds(1);
    limits.Back_Off_Spread = milliseconds(1);
    limits.Retry_Base = milliseconds(1);
    limits.Retry_Spread = milliseconds(1);
    lock_limits::Set_Lock_Limits_For_Testing(limits);
  }
  ~Stale_Locks_Break_At_Once() { lock_limits::Reset_Lock_Limits_For_Testing(); }
  Stale_Locks_Break_At_Once(const Stale_Locks_Break_At_Once&) = delete;
  Stale_Locks_Break_At_Once& operator=(const Stale_Locks_Break_At_Once&) = delete;
};

// Path relative to Root, with the varying part of temporary names ("-<pid>-<n>")
// left out.
inline std::string Step_Path(const std::string& root, const std::string& path) {
  std::string p = path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path;
  const std::size_t tmp = p.find(".tmp-");
  if (tmp != std::string::npos) p = p.substr(0, tmp + 4);
  return p;
}

// "<k>/<n> <kind> <path>" of call K (from 1).
inline std::string Step_Name(const std::vector<Fault_Call>& calls, std::size_t k) {
  const Fault_Call& c = calls.at(k - 1);
  return std::to_string(k) + "/" + std::to_string(calls.size()) + " " +
         std::string(file_system::Call_Kind_Texts[static_cast<int>(c.Kind)]) + " " + c.Path;
}

// "<n> calls: <count> <kind>, ..." in kind order.
inline std::string Call_Summary(const std::vector<Fault_Call>& calls) {
  std::map<int, int> counts;
  for (const Fault_Call& c : calls) ++counts[static_cast<int>(c.Kind)];
  std::string text = std::to_string(calls.size()) + " calls:";
  for (const auto& [kind, count] : counts) {
    text += " " + std::to_string(count) + " " +
            std::string(file_system::Call_Kind_Texts[static_cast<std::size_t>(kind)]);
  }
  return text;
}

// Runs Act (which must not throw) with the console captured, counting the
// changing calls on files under Root; their paths as Step_Path gives them.
inline std::vector<Fault_Call> Count_Calls(const std::string& root,
                                           const std::function<void()>& act) {
  std::vector<Fault_Call> calls;
  {
    Failing_File_System counting(root);
    Capture_Stderr([&] { Capture_Stdout(act); });
    calls = counting.Calls();
  }
  for (Fault_Call& c : calls) c.Path = Step_Path(root, c.Path);
  return calls;
}

// Runs Act with the console captured, failing the K-th changing call on files
// under Root; Expected is the call the counting run saw there (from
// Count_Calls), which the failed one must match: the runs make the same
// calls.
inline void Run_Failing_Step(const std::string& root, const Fault_Call& expected, std::size_t k,
                             const std::function<void()>& act) {
  Failing_File_System failing(root);
  failing.Fail(static_cast<int>(k), expected.Kind == Call_Kind::WRITE ? ENOSPC : EIO);
  Capture_Stderr([&] { Capture_Stdout(act); });
  const std::vector<Fault_Call> calls = failing.Calls();
  ASSERT_TRUE(failing.Failed()) << "the run made only " << calls.size() << " calls";
  const Fault_Call& failed = calls.at(k - 1);
  EXPECT_EQ(failed.Kind, expected.Kind);
  EXPECT_EQ(Step_Path(root, failed.Path), expected.Path);
}

// Temporary files of this system's writers left under Root.
inline std::vector<std::string> Leftover_Temporaries(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.rfind(".tw_incoming_", 0) == 0) {
      found.push_back(Step_Path(root, entry.path().string()));
    }
  }
  return found;
}

}  // namespace tw::test
