// A small program for the multi-process creation tests. It creates tickets
// in the silo given as the first argument, one at a time, as the dispatcher
// would: a fresh client context of user "worker" with crule "plain", the
// configuration read, the exclusive silo lock taken, Create_Ticket, the lock
// released. The second argument is how many.
//
// Each created number is printed on its own line as "NEW <number>". Lock
// retries and back-offs are shortened to a few milliseconds; giving up
// takes 120 s (30 s or more for the outer lock). A
// failure prints "FAILED: " and the exception's text and ends with status 1.
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/misc_calendar.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "operations/ops_create.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_limits.hpp"
#include "silo/silo_meta.hpp"

namespace {

using namespace tw;
using namespace std::chrono_literals;

void shorten_retries() {
  lock_limits::Lock_Limits limits;
  // Short back-offs, but as many as still make half a minute or more.
  limits.Back_Off_Base = 2ms;
  limits.Back_Off_Spread = 8ms;
  limits.Max_Back_Offs = 5000;
  limits.Retry_Base = 2ms;
  limits.Retry_Spread = 8ms;
  limits.Writer_Give_Up_After = 120000ms;
  limits.Reader_Give_Up_After = 120000ms;
  limits.Writer_Warn_After = 120000ms;
  limits.Reader_Warn_After = 120000ms;
  lock_limits::Set_Lock_Limits_For_Testing(limits);
}

void create_one(const std::string& silo, const Search_Cache_Handle& cache) {
  Client_Context_R ctx;
  ctx.Search_Cache = cache;
  ctx.Program_Name = "create_worker";
  ctx.Attach_New_Message_Handler();
  ctx.Message_Handler->Set_Level(Message_Level::ERROR);
  ctx.Message_Handler->Set_Console_Only();
  ctx.Silo_Set = true;
  ctx.Silo_Root = silo;
  ctx.Set_User_ID(To_OLS("worker"));
  ctx.Request.Operation = Operation::NEW_TICKET;
  ctx.Request.Title = To_OLS("Made by a worker");
  ctx.Request.Crule = To_OLS("plain");
  silo_meta::Read(ctx);
  inner_lock::ops::Lock_Silo_X(ctx, "create_worker");
  operations::Create_Ticket(ctx);
  inner_lock::ops::Unlock_Silo(ctx);
  if (ctx.Response.New_Number.empty()) throw std::runtime_error("no ticket created");
  rewrite::Put_Line("NEW " + ctx.Response.New_Number.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: create_worker SILO COUNT\n";
    return 2;
  }
  rng::Seed_From_Urandom();
  misc_calendar::Lock_Epoch();
  shorten_retries();
  // As a program run with nocache would: the cache is asked for, never run.
  const Search_Cache_Handle cache = std::make_shared<search_cache::Cache_T>();
  cache->Set_Cache_Enabled();
  try {
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) create_one(argv[1], cache);
  } catch (const std::exception& e) {
    rewrite::Put_Line("FAILED: " + std::string(e.what()));
    rewrite::Flush();
    return 1;
  }
  rewrite::Flush();
  return 0;
}
