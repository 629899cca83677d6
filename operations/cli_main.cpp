#include "operations/cli_main.hpp"

#include <exception>
#include <memory>
#include <vector>

#include "core/common.hpp"
#include "core/context.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/platform.hpp"
#include "core/rewrite.hpp"
#include "core/user_config.hpp"
#include "operations/cli.hpp"
#include "operations/cli_output.hpp"
#include "operations/operations.hpp"
#include "operations/unreleased_lock.hpp"
#include "selection/cache/search_cache.hpp"

namespace tw::cli_main {

namespace {

void Stop_Cache_Quietly(search_cache::Cache_T& cache) {
  try {
    cache.Stop_Cache_Tasks();
  } catch (const std::exception& e) {
    rewrite::Put_Line(misc::Exception_Text(e));
  }
}

// The run's search cache outlives the run: freeing every record it loaded
// takes longer than the run needs it for, and the process ends right after.
// Its threads have ended before it is kept.
void keep_cache_until_exit(Search_Cache_Handle cache) {
  static auto* const kept = new std::vector<Search_Cache_Handle>();
  kept->push_back(std::move(cache));
}

// A listing's response can hold a row for each of hundreds of thousands of
// tickets; freeing them one by one takes longer than the listing. The run
// ends right after its response is printed, so the response is left for the
// end of the process to free, reachable to the last.
void keep_until_exit(Operation_Response&& response) {
  static auto* const kept = new std::vector<Operation_Response>();
  kept->push_back(std::move(response));
}

void Run_Steps(Client_Context_R& ctx, const Program_Kind& kind, int argc, const char* const* argv) {
  ctx.Attach_New_Message_Handler();
  ctx.Message_Handler->Set_Console_Only();
  ctx.Program_Name = kind.Program_Name;
  search_cache::Cache_T& cache = *ctx.Search_Cache;
  cache.Set_Cache_Enabled();
  // One operation per run: it reads only the cache buckets it needs.
  cache.Allow_Load_On_Demand();
  cli::Parse(ctx, cli::Command_Line_To_Words(argc, argv), kind.Admin);
  if (!kind.Admin && ctx.Request.No_Cache) {
    cache.Disable_Cache(ctx);
    cache.Set_Cache_Enabled();
  }
  user_config::Load_User_Config_Into_Context(ctx);
  if (!ctx.Request.Quiet) common::Print_Banner();
  if (ctx.Silo_Set) {
    ctx.Message(Message_Level::INFORMATION, "Working in silo “" + ctx.Silo_Root + "”");
  } else {
    ctx.Message(Message_Level::INFORMATION, "No silo set");
  }
  ctx.Set_User_ID(platform::User_Name());
  if (kind.Admin) ctx.Request.Admin_Allowed = true;
  // A change keeps its exclusive lock for the cache's final writeback, so
  // that both take one lock cycle.
  operations::Dispatch_Keeping_Exclusive(ctx);
  cli_output::Print_Response(ctx, false);
  cache.Final_Writeback_Under(ctx);
  cache.Stop_Cache_Tasks();
  keep_until_exit(std::move(ctx.Response));
}

}  // namespace

int Run_Command_Line(const Program_Kind& kind, int argc, const char* const* argv) {
  int status = 0;
  // The program's one search cache; the run's context reaches it through its
  // handle.
  const Search_Cache_Handle cache = std::make_shared<search_cache::Cache_T>();
  // Kept past the context, so that what its finalisation reports counts too.
  Message_Handler handler;
  UBS silo_root;
  {
    Client_Context_R ctx;
    ctx.Search_Cache = cache;
    try {
      Run_Steps(ctx, kind, argc, argv);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // A denied or refused change, a lock given up or a damaged file has
      // said why in its messages.
      bool denied = false;
      try {
        std::rethrow_exception(failure);
      } catch (const Permission_Denied&) {
        denied = true;
      } catch (const Lock_Given_Up&) {
        denied = true;
      } catch (const Change_Refused& refused) {
        ctx.Message(Message_Level::ERROR, refused.what(), Message_Mode::FULL);
        denied = true;
      } catch (const Damaged_File& damaged) {
        ctx.Message(Message_Level::ERROR, damaged.what(), Message_Mode::FULL);
        denied = true;
      } catch (...) {
      }
      cli_output::Print_Response(ctx, true);
      rewrite::New_Line(2);
      if (!denied) {
        rewrite::Put_Line("Stopping with exception!");
        rewrite::Put_Line(misc::Exception_Text(failure));
      }
      Stop_Cache_Quietly(*cache);
      if (!denied) rewrite::Put_Line("Stopped with exception.");
      status = 1;
    }
    handler = ctx.Message_Handler;
    silo_root = ctx.Silo_Root;
  }
  // The writeback thread ends after its final writeback of pending changes,
  // which may still report a failure; the context's silo lock, which it may
  // wait for, is released by now.
  cache->Join_Cache_Tasks();
  if (status == 0) unreleased_lock::Report_Saved_Changes(silo_root, *cache, handler);
  cache->Release_Kept_Files();
  keep_cache_until_exit(cache);
  if (handler && handler->Error_Sent()) status = 1;
  rewrite::Flush();
  return status;
}

int Report_Startup_Failure(const std::exception& failure) {
  rewrite::New_Line(2);
  rewrite::Put_Line("Stopping with exception!");
  rewrite::Put_Line(misc::Exception_Text(failure));
  rewrite::Put_Line("Stopped with exception.");
  rewrite::Flush();
  return 1;
}

}  // namespace tw::cli_main
