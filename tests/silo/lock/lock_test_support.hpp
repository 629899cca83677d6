// Helpers of the silo-lock tests: a temporary silo with its meta directory,
// contexts on it, reading and writing meta/lock_state by hand, shortened lock
// limits for the life of a guard, and the lock_worker program run as a
// separate process (started with posix_spawn, output to files).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/env_guard.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "silo/lock/inner_lock_states.hpp"
#include "silo/lock/lock_limits.hpp"
#include "support/background_program.hpp"

namespace tw::testing {

using namespace std::chrono_literals;

// A temporary silo root holding an empty meta directory, used by user
// "locktester".
class Lock_Silo {
 public:
  Lock_Silo() { std::filesystem::create_directory(meta()); }
  const std::string& root() const { return dir_.path(); }
  std::string meta() const { return paths::Meta_Dir(root()); }
  std::string state_file() const { return paths::Meta_Path(root(), "lock_state"); }
  std::string lock_file() const { return paths::Meta_Path(root(), "lock_state.lock"); }
  std::string path(const std::string& name) const { return root() + "/" + name; }

  // A context on this silo with a storing handler and a loaded configuration.
  std::unique_ptr<Client_Context_R> context(const std::string& program = "tidewell") const {
    auto ctx = std::make_unique<Client_Context_R>();
    ctx->Program_Name = program;
    ctx->Silo_Set = true;
    ctx->Silo_Root = root();
    ctx->Config_Loaded = true;
    ctx->Attach_New_Message_Handler();
    return ctx;
  }

  // The state as the file now holds it. Read through one open file, so that
  // a lock step replacing the file meanwhile cannot cut the text short.
  inner_lock_states::Inner_Lock_State read_state() const {
    inner_lock_states::Inner_Lock_State state;
    std::ifstream file(state_file());
    if (!file) return state;
    std::ostringstream text;
    text << file.rdbuf();
    std::istringstream in(text.str());
    inner_lock_states::Read_Lock_State_File(in, state);
    return state;
  }
  void write_state(inner_lock_states::Inner_Lock_State state) const {
    std::ostringstream out;
    inner_lock_states::Write_Lock_State_File(out, state);
    std::ofstream(state_file()) << out.str();
  }

 private:
  Env_Guard user_{"USER", "locktester"};
  Temp_Dir dir_;
};

// Shortened limits while the guard lives; the built-in ones afterwards.
class Fast_Limits {
 public:
  explicit Fast_Limits(std::chrono::milliseconds give_up = 1000ms,
                       std::chrono::milliseconds warn = 300ms) {
    lock_limits::Lock_Limits limits;
    limits.Back_Off_Base = 2ms;
    limits.Back_Off_Spread = 4ms;
    limits.Retry_Base = 5ms;
    limits.Retry_Spread = 10ms;
    limits.Reader_Warn_After = limits.Writer_Warn_After = warn;
    limits.Reader_Give_Up_After = limits.Writer_Give_Up_After = give_up;
    lock_limits::Set_Lock_Limits_For_Testing(limits);
  }
  ~Fast_Limits() { lock_limits::Reset_Lock_Limits_For_Testing(); }
  Fast_Limits(const Fast_Limits&) = delete;
  Fast_Limits& operator=(const Fast_Limits&) = delete;
};

// Limits whose pauses and back-offs last 20 s and that never give up in a
// test's time, so that a request granted within seconds was woken, not
// retried.
inline lock_limits::Lock_Limits Slow_Limits() {
  lock_limits::Lock_Limits limits;
  limits.Back_Off_Base = limits.Retry_Base = 20s;
  limits.Back_Off_Spread = limits.Retry_Spread = 0s;
  limits.Reader_Give_Up_After = limits.Writer_Give_Up_After = 3600s;
  return limits;
}

// Waits up to Limit for Condition; true when it came true.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = 10000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One run of the lock_worker program with the given steps; standard output
// and standard error go to files beside the silo.
class Worker {
 public:
  Worker(const Lock_Silo& silo, const std::string& name, const std::vector<std::string>& steps)
      : out_(silo.path(name + ".out")),
        err_(silo.path(name + ".err")),
        process_(arguments(silo, steps), out_, err_) {}

  // The exit status, or -1 when the worker did not end within Limit (it is
  // then killed).
  int finish(std::chrono::milliseconds limit = 20000ms) { return process_.Finish(limit); }
  pid_t pid() const { return process_.Pid(); }
  std::string out() const { return misc::Read_Whole_File(out_); }
  std::string err() const { return misc::Read_Whole_File(err_); }

  static std::string program() {
    if (const char* dir = ::getenv("TW_TEST_BIN_DIR")) return std::string(dir) + "/lock_worker";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "lock_worker")
        .string();
  }

 private:
  static std::vector<std::string> arguments(const Lock_Silo& silo,
                                            const std::vector<std::string>& steps) {
    std::vector<std::string> args = {program(), silo.root()};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
  }

  std::string out_, err_;
  test::Background_Program process_;
};

}  // namespace tw::testing
