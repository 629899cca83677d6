// A small program for the multi-process silo-lock tests. It runs one context
// on the silo given as the first argument and carries out the remaining
// arguments as steps, in order:
//   fast             retry every 5-15 ms and back off for 2-6 ms
//   impatient        also warn after 0.3 s and give up after 1 s
//   give_up:MS       fast, and give up after MS milliseconds
//   slow             pause 10 minutes between attempts and back-offs, so
//                    that only a wake-up brings a waiter in
//   R / X / U        Lock_Silo_R / Lock_Silo_X / Unlock_Silo
//   outer / release  take / release only the outer lock (making the
//                    context's Lock_ID first, as a lock step does)
//   churn:M          M times: outer, then release
//   crash            end at once, leaving every lock behind
//   full / space     from now on the next write of a file under the silo
//                    fails with ENOSPC / writes go through again
//   mark:PATH        create the empty file PATH
//   wait:PATH        wait until PATH exists (gives up after 20 s, status 3)
//   sleep:MS         sleep MS milliseconds
//   event:FILE:TEXT  append the line TEXT to FILE
//   count:M:FILE     M times: take the exclusive lock, add 1 to the number in
//                    FILE, release the lock
//   hold:FILE:NAME:MS:M  M times (1 when not given): take the outer lock, append
//                    "+NAME" to FILE, sleep MS milliseconds, append "-NAME",
//                    release it (each line one write with O_APPEND)
//   pause:WHERE:MARK:GO  the first time a break reaches WHERE ("look": it
//                    begins, after the look at the stale file; "exchange":
//                    the exchange under the lock file's name; "exchanged":
//                    right after it), create MARK and wait until GO exists
//                    (gives up after 20 s, status 3); several may be given
//   plant:PID:STOP   until STOP exists, whenever the outer lock is free:
//                    make the lock file as a holder of this host with
//                    process PID would (a process that has ended); between
//                    attempts wait 0-2 ms
// Messages go to standard output (console-only handler). A failure prints
// "FAILED: " and the exception's text and ends with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/platform.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_steps.hpp"
#include "silo/lock/lock_limits.hpp"
#include "silo/lock/outer_lock.hpp"
#include "support/failing_file_system.hpp"
#include "support/forwarding_file_system.hpp"

namespace {

using namespace tw;
using namespace std::chrono_literals;

void shorten_limits(bool impatient, std::chrono::milliseconds give_up = 0ms) {
  lock_limits::Lock_Limits limits;
  // Short back-offs, but enough of them to ride out a loaded machine (a
  // sanitizer build running many tests at once).
  limits.Back_Off_Base = 2ms;
  limits.Back_Off_Spread = 4ms;
  limits.Max_Back_Offs = 5000;
  limits.Retry_Base = 5ms;
  limits.Retry_Spread = 10ms;
  if (impatient) {
    limits.Reader_Warn_After = 300ms;
    limits.Writer_Warn_After = 300ms;
    limits.Reader_Give_Up_After = 1000ms;
    limits.Writer_Give_Up_After = 1000ms;
  }
  if (give_up > 0ms) limits.Reader_Give_Up_After = limits.Writer_Give_Up_After = give_up;
  lock_limits::Set_Lock_Limits_For_Testing(limits);
}

void slow_down() {
  lock_limits::Lock_Limits limits;
  limits.Back_Off_Base = limits.Retry_Base = 600s;
  limits.Back_Off_Spread = limits.Retry_Spread = 0s;
  limits.Reader_Give_Up_After = limits.Writer_Give_Up_After = 3600s;
  lock_limits::Set_Lock_Limits_For_Testing(limits);
}

void wait_for_file(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) {
      rewrite::Put_Line("FAILED: timed out waiting for " + path);
      rewrite::Flush();
      std::_Exit(3);
    }
    std::this_thread::sleep_for(5ms);
  }
}

void count(Context_Base_R& ctx, int times, const std::string& file) {
  for (int i = 0; i < times; ++i) {
    inner_lock::ops::Lock_Silo_X(ctx, "lock_worker count");
    long value = 0;
    if (std::filesystem::exists(file)) value = std::stol(misc::Read_Whole_File(file, true));
    std::this_thread::sleep_for(1ms);  // widens the window for a lost update
    misc::Write_Whole_File(file, std::to_string(value + 1));
    inner_lock::ops::Unlock_Silo(ctx);
  }
}

std::optional<test::Failing_File_System> full_disk;

// Appends Line and a line feed to File in one write, as several processes
// may at once.
void event(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  const std::string text = line + "\n";
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole) throw std::runtime_error("cannot write " + file);
}

// Pauses a break of the outer lock at its steps, each once: the opening of
// the break lock's file (right after the look), and before or after the
// exchange under the lock file's name.
class Break_Pauses final : public test::Forwarding_File_System {
 public:
  void Add(std::string where, std::string mark, std::string go) {
    pauses_.push_back({std::move(where), std::move(mark), std::move(go), false});
  }
  int Open_Lock(const char* path, mode_t mode) override {
    if (std::string_view(path).ends_with("/lock_state.break")) pause("look");
    return real_.Open_Lock(path, mode);
  }
  int Exchange(const char* a, const char* b) override {
    const bool lock_file = std::string_view(b).ends_with("/lock_state.lock");
    if (lock_file) pause("exchange");
    const int result = real_.Exchange(a, b);
    const int error = errno;
    if (lock_file) pause("exchanged");
    errno = error;
    return result;
  }

 private:
  struct Pause {
    std::string Where, Mark, Go;
    bool Done;
  };
  void pause(std::string_view where) {
    for (Pause& p : pauses_) {
      if (p.Where != where || p.Done) continue;
      p.Done = true;
      misc::Write_Whole_File(p.Mark, "");
      wait_for_file(p.Go);
    }
  }
  std::vector<Pause> pauses_;
};
Break_Pauses break_pauses;
std::optional<file_system::Scoped_File_System> break_pause_scope;

// Fields of Step split at colons.
std::vector<std::string> fields(const std::string& step) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t colon; (colon = step.find(':', at)) != std::string::npos; at = colon + 1) {
    parts.push_back(step.substr(at, colon - at));
  }
  parts.push_back(step.substr(at));
  return parts;
}

void run_step(Context_Base_R& ctx, const std::string& step) {
  auto arg = [&](std::size_t skip) { return step.substr(skip); };
  if (step == "fast" || step == "impatient") {
    shorten_limits(step == "impatient");
  } else if (step.starts_with("give_up:")) {
    shorten_limits(false, std::chrono::milliseconds(std::stol(arg(8))));
  } else if (step == "slow") {
    slow_down();
  } else if (step == "R") {
    inner_lock::ops::Lock_Silo_R(ctx, "lock_worker");
  } else if (step == "X") {
    inner_lock::ops::Lock_Silo_X(ctx, "lock_worker");
  } else if (step == "U") {
    inner_lock::ops::Unlock_Silo(ctx);
  } else if (step == "outer") {
    if (ctx.Lock_ID.empty()) ctx.Lock_ID = inner_lock::ops::Make_Lock_ID(ctx);
    outer_lock::ops::Lock(ctx);
  } else if (step == "release") {
    outer_lock::ops::Unlock(ctx);
  } else if (step.starts_with("churn:")) {
    if (ctx.Lock_ID.empty()) ctx.Lock_ID = inner_lock::ops::Make_Lock_ID(ctx);
    for (long i = std::stol(arg(6)); i > 0; --i) {
      outer_lock::ops::Lock(ctx);
      outer_lock::ops::Unlock(ctx);
    }
  } else if (step == "full") {
    full_disk.emplace(ctx.Silo_Root);
    full_disk->Fail(1, ENOSPC, file_system::Call_Kind::WRITE);
  } else if (step == "space") {
    full_disk.reset();
  } else if (step == "crash") {
    rewrite::Flush();
    std::_Exit(0);
  } else if (step.starts_with("mark:")) {
    misc::Write_Whole_File(arg(5), "");
  } else if (step.starts_with("wait:")) {
    wait_for_file(arg(5));
  } else if (step.starts_with("sleep:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg(6))));
  } else if (step.starts_with("event:")) {
    std::string rest = arg(6);
    std::size_t colon = rest.find(':');
    misc::Append_To_File(rest.substr(0, colon), rest.substr(colon + 1));
  } else if (step.starts_with("hold:")) {
    const std::vector<std::string> f = fields(step);
    if (ctx.Lock_ID.empty()) ctx.Lock_ID = inner_lock::ops::Make_Lock_ID(ctx);
    const long times = f.size() > 4 ? std::stol(f[4]) : 1;
    for (long i = 0; i < times; ++i) {
      outer_lock::ops::Lock(ctx);
      if (!outer_lock::ops::Have_Outer_Lock(ctx)) throw std::runtime_error("no outer lock");
      event(f[1], "+" + f[2]);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(f[3])));
      event(f[1], "-" + f[2]);
      outer_lock::ops::Unlock(ctx);
    }
  } else if (step.starts_with("pause:")) {
    const std::vector<std::string> f = fields(step);
    break_pauses.Add(f[1], f[2], f[3]);
    if (!break_pause_scope) break_pause_scope.emplace(break_pauses);
  } else if (step.starts_with("plant:")) {
    const std::vector<std::string> f = fields(step);
    const std::string lock_file = ctx.Silo_Root + "/meta/lock_state.lock";
    const std::string line =
        "lock_worker __ planter __ " + platform::Host_Name() + " __ " + f[1] + " __ PLANTEDABCDE\n";
    while (!std::filesystem::exists(f[2])) {
      const int fd = file_system::Create_Exclusive_Holding(lock_file.c_str(), 0644, line);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::microseconds(rng::Random_Natural() % 2000));
    }
  } else if (step.starts_with("count:")) {
    std::string rest = arg(6);
    std::size_t colon = rest.find(':');
    count(ctx, std::stoi(rest.substr(0, colon)), rest.substr(colon + 1));
  } else {
    throw std::runtime_error("unknown step " + step);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: lock_worker SILO STEP...\n";
    return 2;
  }
  rng::Seed_From_Urandom();
  misc_calendar::Lock_Epoch();
  try {
    Client_Context_R ctx;
    ctx.Program_Name = "lock_worker";
    ctx.Attach_New_Message_Handler();
    ctx.Message_Handler->Set_Console_Only();
    ctx.Silo_Set = true;
    ctx.Silo_Root = argv[1];
    ctx.Config_Loaded = true;
    for (int i = 2; i < argc; ++i) run_step(ctx, argv[i]);
  } catch (const std::exception& e) {
    rewrite::Put_Line("FAILED: " + std::string(e.what()));
    rewrite::Flush();
    return 1;
  }
  rewrite::Flush();
  return 0;
}
