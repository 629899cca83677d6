// A small program for the multi-process search cache tests. It makes one
// search cache, which all its contexts hold, on the silo given as the first argument and carries
// out the remaining arguments as steps, in order:
//   enable              allow and start the search cache (config.json read)
//   change:N:TITLE      under the exclusive lock, give ticket N the title
//                       TITLE (ticket file and history) and update the cache
//   writeback           run the cache's writeback under the exclusive lock
//   expect:N:TITLE      Find ticket N (stamp check first) and require TITLE
//   mark:PATH           create the empty file PATH
//   wait:PATH           wait until PATH exists (gives up after 20 s)
//   stop                stop the cache's threads (pending changes are
//                       written back before the program ends)
// Messages go to standard output. A failure prints "FAILED: " and a reason
// and ends with status 1 (2 for a wrong title).
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "core/context.hpp"
#include "core/misc.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"
#include "tickets/ticket_ops.hpp"
#include "tickets/ticket_ops_history.hpp"

namespace {

using namespace tw;

// The program's one search cache (made by main).
Search_Cache_Handle program_cache;

std::unique_ptr<Client_Context_R> context(const std::string& root) {
  auto ctx = std::make_unique<Client_Context_R>();
  ctx->Search_Cache = program_cache;
  ctx->Program_Name = "cache_worker";
  ctx->Silo_Set = true;
  ctx->Silo_Root = root;
  ctx->Attach_New_Message_Handler();
  ctx->Message_Handler->Set_Console_Only();
  return ctx;
}

std::unique_ptr<Client_Context_R> locked_context(const std::string& root) {
  auto ctx = context(root);
  ctx->Config.cache_calc_modulus = 17;
  ctx->Config_Loaded = true;
  inner_lock::ops::Lock_Silo_X(*ctx, "cache_worker");
  return ctx;
}

// Text after the first and after the second colon of Step.
std::pair<std::string, std::string> two_fields(const std::string& step) {
  const std::size_t a = step.find(':');
  const std::size_t b = step.find(':', a + 1);
  return {step.substr(a + 1, b - a - 1), step.substr(b + 1)};
}

int run(const std::string& root, const std::string& step) {
  if (step == "enable") {
    auto ctx = context(root);
    ctx->Search_Cache->Set_Cache_Enabled();
    ctx->Search_Cache->Enable_Cache(*ctx);
  } else if (step.rfind("change:", 0) == 0) {
    const auto [number, title] = two_fields(step);
    auto ctx = locked_context(root);
    Ticket t;
    ticket_ops::Read(*ctx, To_TNS(number), t);
    t.TITLE = To_OLS(title);
    ticket_ops::Write_Ticket(*ctx, t);
    ticket_ops::Append_History(*ctx, t, Change_Type::TITLE_CHANGE, To_OLS("worker"), To_MLS(title));
    ctx->Search_Cache->Update(*ctx, t.NUMBER);
  } else if (step == "writeback") {
    auto ctx = locked_context(root);
    ctx->Search_Cache->Writeback_Updates(*ctx);
  } else if (step.rfind("expect:", 0) == 0) {
    const auto [number, title] = two_fields(step);
    auto ctx = context(root);
    Ticket t;
    if (!ctx->Search_Cache->Find(*ctx, To_TNS(number), t)) {
      std::cout << "FAILED: " << number << " not in the cache" << std::endl;
      return 2;
    }
    if (t.TITLE.str() != title) {
      std::cout << "FAILED: " << number << " has the title " << t.TITLE.str() << std::endl;
      return 2;
    }
  } else if (step.rfind("mark:", 0) == 0) {
    misc::Write_Whole_File_Binary(step.substr(5), "");
  } else if (step.rfind("wait:", 0) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(step.substr(5))) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::cout << "FAILED: timed out waiting for " << step.substr(5) << std::endl;
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else if (step == "stop") {
    program_cache->Stop_Cache_Tasks();
  } else {
    std::cout << "FAILED: unknown step " << step << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "FAILED: usage: cache_worker SILO STEP..." << std::endl;
    return 1;
  }
  program_cache = std::make_shared<search_cache::Cache_T>();
  int status = 0;
  try {
    for (int i = 2; i < argc && status == 0; ++i) status = run(argv[1], argv[i]);
  } catch (const std::exception& e) {
    std::cout << "FAILED: " << misc::Exception_Text(e) << std::endl;
    status = 1;
  }
  // Pending changes are written back before the program ends.
  program_cache->Stop_Cache_Tasks();
  program_cache->Join_Cache_Tasks();
  return status;
}
