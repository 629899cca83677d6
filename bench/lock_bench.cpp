// tw_lock_bench: measurements of the silo lock for bench/concurrency.
//
//   tw_lock_bench parts SILO N
//       The parts of one lock cycle on SILO's meta directory, each done N
//       times with the system calls the lock uses: create and remove the
//       lock file, read lock_state, write and fsync a new lock_state, rename
//       it over the old one, close the replaced file; then N reader-lock
//       cycles (Lock_Silo_R and Unlock_Silo) through the lock itself.
//   tw_lock_bench readers SILO THREADS ROUNDS PERIOD_MS
//       THREADS threads of this process each take and release the reader
//       lock ROUNDS times, while a writer in another process (this program,
//       started with "writer") takes the exclusive lock every PERIOD_MS
//       milliseconds and rewrites one ticket file under it.
//   tw_lock_bench writer SILO PERIOD_MS STOP_FILE
//       The writer: runs until STOP_FILE exists.
//
// Every measurement is printed as one line "<name> <value>" (times in
// milliseconds), for bench/concurrency to put into its table. The programs
// run with the delivered lock limits. USER must be set. Exit status 0, or 1
// after a failure (its message on standard error).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/paths.hpp"
#include "core/rng.hpp"
#include "silo/lock/inner_lock.hpp"

extern char** environ;

namespace {

using namespace tw;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void print(const std::string& name, double value) { std::printf("%s %.3f\n", name.c_str(), value); }

std::unique_ptr<Client_Context_R> context(const std::string& silo, const char* program) {
  auto ctx = std::make_unique<Client_Context_R>();
  ctx->Program_Name = program;
  ctx->Attach_New_Message_Handler();
  ctx->Message_Handler->Set_Level(Message_Level::ERROR);
  ctx->Message_Handler->Set_Console_Only();
  ctx->Silo_Set = true;
  ctx->Silo_Root = silo;
  ctx->Config_Loaded = true;
  return ctx;
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The system calls of one cycle, on a scratch lock_state beside the silo's.
void parts(const std::string& silo, int n) {
  const std::string meta = paths::Meta_Dir(silo);
  const std::string lock = meta + "/bench_lock.lock";
  const std::string state = meta + "/bench_lock_state";
  const std::string temp = meta + "/.bench_lock_state.tmp";
  const std::string text =
      " 1\ntidewell __ bencher __ host __ 12345 __ 0123456789AB\n3976000000\n 0\n 0\n";
  misc::Write_Whole_File_Binary(state, text);
  std::vector<double> create, remove, read, write, sync, rename, close_old;
  for (int i = 0; i < n; ++i) {
    Clock::time_point t0 = Clock::now();
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + lock);
    ::close(fd);
    Clock::time_point t1 = Clock::now();
    int old = ::open(state.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    check(old >= 0 && ::read(old, buffer, sizeof buffer) > 0, "read " + state);
    Clock::time_point t2 = Clock::now();
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(out >= 0 && ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
          "write " + temp);
    Clock::time_point t3 = Clock::now();
    check(::fsync(out) == 0, "fsync " + temp);
    ::close(out);
    Clock::time_point t4 = Clock::now();
    check(::rename(temp.c_str(), state.c_str()) == 0, "rename " + temp);
    Clock::time_point t5 = Clock::now();
    check(::unlink(lock.c_str()) == 0, "remove " + lock);
    Clock::time_point t6 = Clock::now();
    ::close(old);  // frees the replaced file's space
    Clock::time_point t7 = Clock::now();
    create.push_back(ms(t1 - t0));
    read.push_back(ms(t2 - t1));
    write.push_back(ms(t3 - t2));
    sync.push_back(ms(t4 - t3));
    rename.push_back(ms(t5 - t4));
    remove.push_back(ms(t6 - t5));
    close_old.push_back(ms(t7 - t6));
  }
  std::filesystem::remove(state);
  print("part_create_lock_file", quantile(create, 0.5));
  print("part_read_state", quantile(read, 0.5));
  print("part_write_temp", quantile(write, 0.5));
  print("part_fsync", quantile(sync, 0.5));
  print("part_rename", quantile(rename, 0.5));
  print("part_remove_lock_file", quantile(remove, 0.5));
  print("part_close_replaced", quantile(close_old, 0.5));

  auto ctx = context(silo, "tw_lock_bench");
  std::vector<double> lock_r, unlock;
  for (int i = 0; i < n; ++i) {
    Clock::time_point t0 = Clock::now();
    inner_lock::ops::Lock_Silo_R(*ctx, "bench");
    Clock::time_point t1 = Clock::now();
    inner_lock::ops::Unlock_Silo(*ctx);
    Clock::time_point t2 = Clock::now();
    lock_r.push_back(ms(t1 - t0));
    unlock.push_back(ms(t2 - t1));
  }
  print("cycle_lock_r", quantile(lock_r, 0.5));
  print("cycle_unlock", quantile(unlock, 0.5));
}

// The writer process: every Period, the exclusive lock (its wait timed),
// one ticket file rewritten, the lock released.
void writer(const std::string& silo, int period_ms, const std::string& stop_file) {
  auto ctx = context(silo, "tw_lock_bench_writer");
  std::string ticket;
  for (const auto& entry : std::filesystem::directory_iterator(silo + "/data/tickets")) {
    if (entry.path().extension() == ".json") {
      ticket = entry.path().string();
      break;
    }
  }
  if (ticket.empty()) throw std::runtime_error("no ticket file in " + silo);
  std::vector<double> waits;
  int failures = 0;
  while (!std::filesystem::exists(stop_file)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    Clock::time_point t0 = Clock::now();
    try {
      inner_lock::ops::Lock_Silo_X(*ctx, "bench writer");
    } catch (const std::exception&) {
      ++failures;
      continue;
    }
    waits.push_back(ms(Clock::now() - t0));
    misc::Write_Whole_File_Binary(ticket, misc::Read_Whole_File(ticket));
    inner_lock::ops::Unlock_Silo(*ctx);
  }
  print("writer_changes", static_cast<double>(waits.size()));
  print("writer_give_ups", failures);
  print("writer_wait_median", quantile(waits, 0.5));
  print("writer_wait_p90", quantile(waits, 0.9));
  print("writer_wait_max", quantile(waits, 1.0));
}

void readers(const std::string& silo, const std::string& self, int threads, int rounds,
             int period_ms) {
  const std::string stop_file = silo + "/bench_writer_stop";
  const std::string writer_out = silo + "/bench_writer_out";
  std::filesystem::remove(stop_file);
  std::vector<std::string> args = {self, "writer", silo, std::to_string(period_ms), stop_file};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, writer_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the writer");

  std::atomic<int> give_ups{0};
  std::mutex mutex;
  std::vector<double> cycles;
  Clock::time_point start = Clock::now();
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        auto ctx = context(silo, "tw_lock_bench");
        std::vector<double> mine;
        for (int i = 0; i < rounds; ++i) {
          Clock::time_point t0 = Clock::now();
          try {
            inner_lock::ops::Lock_Silo_R(*ctx, "bench reader");
          } catch (const std::exception&) {
            ++give_ups;
            continue;
          }
          inner_lock::ops::Unlock_Silo(*ctx);
          mine.push_back(ms(Clock::now() - t0));
        }
        std::lock_guard lock(mutex);
        cycles.insert(cycles.end(), mine.begin(), mine.end());
      });
    }
  }
  const double total = ms(Clock::now() - start);
  misc::Write_Whole_File(stop_file, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(stop_file);
  print("readers_total", total);
  print("readers_cycles", static_cast<double>(cycles.size()));
  print("readers_give_ups", give_ups);
  print("reader_cycle_median", quantile(cycles, 0.5));
  print("reader_cycle_p90", quantile(cycles, 0.9));
  std::fflush(stdout);
  std::cout << misc::Read_Whole_File(writer_out) << std::flush;
  std::filesystem::remove(writer_out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("writer failed");
}

}  // namespace

int main(int argc, char** argv) {
  rng::Seed_From_Urandom();
  misc_calendar::Lock_Epoch();
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "parts" && argc == 4) {
      parts(argv[2], std::stoi(argv[3]));
    } else if (mode == "readers" && argc == 6) {
      readers(argv[2], std::filesystem::canonical("/proc/self/exe").string(), std::stoi(argv[3]),
              std::stoi(argv[4]), std::stoi(argv[5]));
    } else if (mode == "writer" && argc == 5) {
      writer(argv[2], std::stoi(argv[3]), argv[4]);
    } else {
      std::cerr << "usage: tw_lock_bench parts SILO N | readers SILO THREADS ROUNDS PERIOD_MS\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "tw_lock_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
