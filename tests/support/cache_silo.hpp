// A temporary silo for the search cache tests: a config.json that the
// configuration reader accepts, contexts with storing handlers and a loaded
// configuration, tickets written under the real exclusive lock, and the
// cache_worker program started as a separate process.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/env_guard.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "support/background_program.hpp"
#include "support/cache_tickets.hpp"
#include "support/temp_silo.hpp"

namespace tw::test {

inline const char* const k_cache_config =
    R"({"ticket_numbering": "NUMERIC", "ticket_number_prefix": "", "starting_ticket_number": 1,
"minimum_ticket_width": 4, "ticket_number_modulus": 0, "ticket_number_increment": 0,
"ticket_number_multiplier": 0, "ticket_pattern": "", "ticket_bit_length": 0})";

// A configuration reader for Cache_T that gives the defaults without files.
inline void Default_Config(Context_Base_R& ctx) {
  ctx.Config = Default_Silo_Config();
  ctx.Config_Loaded = true;
}

// Periods so long that no thread of the cache acts by itself during a test.
inline search_cache::Cache_Periods Idle_Periods() {
  search_cache::Cache_Periods p;
  p.Scanner = p.Rebuilder_Poll = p.Writeback_Poll = p.Oldest_Change = p.Quiet_Time =
      std::chrono::hours(1);
  return p;
}

// Periods short enough for tests.
inline search_cache::Cache_Periods Fast_Periods() {
  using std::chrono::milliseconds;
  search_cache::Cache_Periods p;
  p.Scanner = milliseconds(20);
  p.Rebuilder_Poll = milliseconds(20);
  p.Rebuilder_Settle = milliseconds(10);
  p.Writeback_Poll = milliseconds(20);
  p.Oldest_Change = milliseconds(400);
  p.Quiet_Time = milliseconds(150);
  return p;
}

template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Cache_Silo {
 public:
  Cache_Silo() { silo.Put("meta/config.json", k_cache_config); }

  const std::string& Root() const { return silo.Root(); }

  std::unique_ptr<Client_Context_R> Context() const {
    auto ctx = std::make_unique<Client_Context_R>();
    ctx->Program_Name = "tidewell";
    ctx->Silo_Set = true;
    ctx->Silo_Root = silo.Root();
    Default_Config(*ctx);
    ctx->Attach_New_Message_Handler();
    ctx->Message_Handler->Set_Level(Message_Level::DEBUG);
    return ctx;
  }

  // Writes each ticket (title "Title of <n>" unless given) with History
  // items, under the exclusive lock of a context of its own.
  void Write_Tickets(const std::vector<std::string>& numbers, int history = 1,
                     const std::string& title = "") const {
    auto ctx = Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "test");
    for (const auto& n : numbers) Write_Sample_Ticket(*ctx, n, history, title);
    inner_lock::ops::Unlock_Silo(*ctx);
  }

  // Changes the title of a ticket (with a history line) under the exclusive
  // lock, as an operation does (noted as pending first), and tells Cache.
  void Change_Title(search_cache::Cache_T& cache, const std::string& number,
                    const std::string& title) const {
    auto ctx = Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "test");
    Ticket t;
    ticket_ops::Read(*ctx, To_TNS(number), t);
    t.TITLE = To_OLS(title);
    search_cache::Record_Pending_Change(*ctx, t.NUMBER);
    ticket_ops::Write_Ticket(*ctx, t);
    ticket_ops::Append_History(*ctx, t, Change_Type::TITLE_CHANGE, To_OLS("bob"), To_MLS(title));
    cache.Update(*ctx, t.NUMBER);
    inner_lock::ops::Unlock_Silo(*ctx);
  }

  // Runs Cache's writeback under the exclusive lock of a context of its own.
  void Writeback(search_cache::Cache_T& cache) const {
    auto ctx = Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "test");
    cache.Writeback_Updates(*ctx);
  }

  // The numbers of the records in the bucket file of Bucket, in file order.
  std::vector<std::string> Bucket_Numbers(int bucket) const {
    auto ctx = Context();
    UBS data;
    search_cache::File_Stamp stamp;
    search_cache::Read_Cache_File(search_cache::Cache_File_Path(*ctx, bucket), data, stamp);
    std::vector<std::string> numbers;
    search_cache::Decode_Records(data, [&](TCR& r) { numbers.push_back(r.T.NUMBER.str()); });
    return numbers;
  }

  // The failure text of decoding the bucket file of Bucket, "" when it
  // decodes whole.
  std::string Bucket_Failure(int bucket) const {
    auto ctx = Context();
    UBS data;
    search_cache::File_Stamp stamp;
    search_cache::Read_Cache_File(search_cache::Cache_File_Path(*ctx, bucket), data, stamp);
    return search_cache::Decode_Records(data, [](TCR&) {});
  }

  testing::Env_Guard user{"USER", "cachetester"};
  Temp_Silo silo;
};

// The texts of the messages that Handler stored, in order.
inline std::vector<std::string> Texts(const Message_Handler& handler) {
  std::vector<std::string> texts;
  for (const auto& m : handler->Take_Messages()) texts.push_back(m.G);
  return texts;
}

// True when some text holds Part.
inline bool Any_Holds(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// One run of the cache_worker program on a silo with the given steps;
// standard output and error go to files in the silo's directory.
class Cache_Worker {
 public:
  Cache_Worker(const Cache_Silo& silo, const std::string& name,
               const std::vector<std::string>& steps)
      : out_(silo.silo.Path(name + ".out")), process_(arguments(silo, steps), out_) {}

  // The exit status, or -1 when the worker did not end within 30 s (it is
  // then killed).
  int Finish() { return process_.Finish(std::chrono::seconds(30)); }
  std::string Out() const { return misc::Read_Whole_File(out_); }

 private:
  static std::vector<std::string> arguments(const Cache_Silo& silo,
                                            const std::vector<std::string>& steps) {
    const char* dir = ::getenv("TW_TEST_BIN_DIR");
    if (dir == nullptr) throw std::runtime_error("TW_TEST_BIN_DIR is not set");
    std::vector<std::string> args = {std::string(dir) + "/cache_worker", silo.Root()};
    args.insert(args.end(), steps.begin(), steps.end());
    return args;
  }

  std::string out_;
  Background_Program process_;
};

// The numbers of every record a stream hands over, in no particular order
// (a number a file holds twice, twice).
class Number_Sink final : public search_cache::Stream_Sink {
 public:
  void Begin(std::size_t, std::size_t) override {}
  void Part_Start(std::size_t, std::size_t, std::size_t) override {}
  void Take(std::size_t, const TCR& record) override {
    const std::lock_guard lock(mutex_);
    numbers.insert(record.T.NUMBER.str());
  }
  void Part_Done(std::size_t, std::size_t) override {}
  std::multiset<std::string> numbers;

 private:
  std::mutex mutex_;
};

}  // namespace tw::test
