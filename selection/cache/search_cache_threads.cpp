// The three threads of a running search cache. The scanner checks the
// cachestamp; the rebuilder rescans (after a settle delay) when a check found
// a change; the writeback thread writes this process's changes back once
// they have been quiet for a while or have waited too long, when asked to,
// and once more when it is stopped. The rebuilder and the writeback thread
// work on private contexts (the enabling context's handler and silo, the
// cache's configuration) that take and give back their silo locks.
#include <chrono>
#include <memory>
#include <thread>

#include "core/misc.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_scope.hpp"

namespace tw::search_cache {

namespace {

std::unique_ptr<Context_Base_R> private_context(Context_Base_R& from, const Silo_Config& config,
                                                const char* program) {
  auto ctx = std::make_unique<Context_Base_R>();
  ctx->Attach_Message_Handler_From(from);
  ctx->Copy_Silo_Info(from);
  ctx->Program_Name = program;
  ctx->Config = config;
  ctx->Config_Loaded = true;
  return ctx;
}

void report(Context_Base_R& ctx, const std::exception& e, const char* where, const char* code) {
  ctx.Message(Message_Level::ERROR,
              std::string("Search_Cache.") + where + " got exception " + misc::Exception_Text(e) +
                  " (" + code + ")",
              Message_Mode::FULL);
}

}  // namespace

void Cache_T::start_tasks(Context_Base_R& ctx) {
  Silo_Config config;
  {
    std::shared_lock lock(mutex_);
    config = cache_context_->Config;
  }
  std::shared_ptr<Context_Base_R> rebuild_ctx =
      private_context(ctx, config, "Search cache rebuilder");
  std::shared_ptr<Context_Base_R> write_ctx =
      private_context(ctx, config, "Search cache writeback");

  scanner_.Start([this](Cache_Task& task) {
    while (!task.Wait_For_Stop(periods_.Scanner)) Check_Meta();
  });

  rebuilder_.Start([this, rebuild_ctx](Cache_Task& task) {
    Context_Base_R& r = *rebuild_ctx;
    while (!task.Wait_For_Stop(periods_.Rebuilder_Poll)) {
      try {
        if (!Needs_Rescan()) continue;
        std::this_thread::sleep_for(periods_.Rebuilder_Settle);
        if (!Needs_Rescan()) continue;
        inner_lock::Scoped_Silo_Lock lock(r, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                          "Search cache scan cache");
        Scan(r);
      } catch (const std::exception& e) {
        report(r, e, "Cache_Rebuilder_T", "ERR451");
      }
    }
  });

  writeback_.Start([this, write_ctx](Cache_Task& task) {
    Context_Base_R& w = *write_ctx;
    while (!task.Wait_For_Stop(periods_.Writeback_Poll)) {
      try {
        if (!Writeback_Due(std::chrono::steady_clock::now())) continue;
        inner_lock::Scoped_Silo_Lock lock(w, inner_lock::Scoped_Silo_Lock::Kind::EXCLUSIVE,
                                          "Search cache writeback updates");
        Writeback_Updates(w);
      } catch (const std::exception& e) {
        report_writeback_failure(w, e, "Cache_Writeback_T", "ERR452");
      }
    }
    if (!final_taken_) final_writeback(w);
  });
}

void Cache_T::final_writeback(Context_Base_R& w) {
  try {
    if (Updates_Pending()) {
      w.Message(Message_Level::DEBUG,
                "Search cache needs writeback before stopping writeback task");
      if (inner_lock::ops::Have_X_Lock(w)) {
        Writeback_Updates(w);
      } else {
        inner_lock::Scoped_Silo_Lock lock(w, inner_lock::Scoped_Silo_Lock::Kind::EXCLUSIVE,
                                          "Search cache  writeback updates final");
        Writeback_Updates(w);
      }
    } else {
      w.Message(Message_Level::DEBUG,
                "Search cache does not need writeback before stopping writeback task");
    }
  } catch (const std::exception& e) {
    report_writeback_failure(w, e, "Cache_Writeback_T", "ERR453");
  }
}

void Cache_T::report_writeback_failure(Context_Base_R& ctx, const std::exception& failure,
                                       const char* where, const char* code) {
  std::unique_lock lock(mutex_);
  TNS_Sets changed;
  if (updates_pending_) {
    for (const TNS_Sets& dirty : dirty_numbers_) changed.insert(dirty.begin(), dirty.end());
  }
  if (changed.empty()) {
    lock.unlock();
    report(ctx, failure, where, code);
    return;
  }
  // The saved changes are listed in the pending file: the next load brings
  // the cache up to date, so the run tells what is saved.
  report_write_failure(failure, misc::Exception_Text(failure), changed);
}

void Cache_T::Final_Writeback_Under(Context_Base_R& ctx) {
  if (inner_lock::ops::Have_X_Lock(ctx)) {
    // Set before the stop is asked for: the thread reads it once it has
    // taken the stop.
    final_taken_ = true;
    if (writeback_.Stop_If_Waiting()) {
      final_writeback(ctx);
    } else {
      final_taken_ = false;
    }
  }
  if (ctx.Silo_Lock) ctx.Silo_Lock.Release(ctx);
}

}  // namespace tw::search_cache
