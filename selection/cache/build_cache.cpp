#include "selection/cache/build_cache.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/file_cache.hpp"

namespace tw::search_cache {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point start) {
  return number_formats::Duration_Image(Clock::now() - start, 2);
}


}  // namespace

void Write_Ticket_Record(Context_Base_R& ctx, const TNS& number, std::vector<UBS>& buffers) {
  try {
    TCR record;
    Make_Cache_Record(ctx, number, record);
    const auto bucket = static_cast<std::size_t>(file_cache::Cache_Bucket(ctx, number));
    Write_Record(buffers.at(bucket), record);
  } catch (const std::exception& e) {
    ctx.Message(
        Message_Level::ERROR,
        "Exception raised in Search_Cache.Cache_T.Update_One (ERR239), " + misc::Exception_Text(e),
        Message_Mode::FULL);
  }
}

void Build_Ticket_Cache(Context_Base_R& ctx) {
  const auto start = Clock::now();
  long long counter = 0;
  const std::int64_t last = file_cache::Last_Bucket(ctx);
  ctx.Message(Message_Level::INFORMATION, "Start cache build");
  std::vector<UBS> buffers(static_cast<std::size_t>(last) + 1);

  // Each bucket holds its records in ascending number order, as a writeback
  // leaves them.
  namespace fs = std::filesystem;
  const fs::path dir = paths::Data_Kind_Dir(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA);
  std::vector<std::string> stems;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      std::error_code ec;
      if (!entry.is_regular_file(ec)) continue;
      stems.push_back(name.substr(0, name.size() - 5));
    }
  } catch (const std::exception& e) {
    throw Use_Error("Cannot list the ticket files in " + Quoted(dir.string()) +
                    ", the cache files are left as they were: " + misc::Exception_Text(e) +
                    " (ERR885)");
  }
  std::vector<TNS> numbers;
  numbers.reserve(stems.size());
  for (const std::string& stem : stems) numbers.push_back(To_TNS(stem));
  std::sort(numbers.begin(), numbers.end());
  for (const TNS& number : numbers) {
    Write_Ticket_Record(ctx, number, buffers);
    ++counter;
    if (counter % 10 == 0) {
      ctx.Message(Message_Level::INFORMATION, "Building search cache, scanned  " +
                                                  std::to_string(counter) + " so far in " +
                                                  seconds_since(start) + " seconds…");
    }
  }

  Staged_Files files;
  try {
    for (std::int64_t b = 0; b <= last; ++b) {
      files.Stage(Cache_File_Path(ctx, b), buffers[static_cast<std::size_t>(b)]);
    }
  } catch (const std::exception& e) {
    throw Use_Error("Cannot write the new cache files, the cache files are left as they were: " +
                    misc::Exception_Text(e) + " (ERR886)");
  }
  try {
    files.Commit();
  } catch (const std::exception& e) {
    throw Use_Error("Cannot put the new cache files in place (running " +
                    Quoted("twwarden buildcache") +
                    " again completes them): " + misc::Exception_Text(e) + " (ERR887)");
  }
  ctx.Silo_Lock.Release(ctx);
  ctx.Message(Message_Level::INFORMATION, "Building search cache, scanned  " +
                                              std::to_string(counter) + " in " +
                                              seconds_since(start) + " seconds.");
}

}  // namespace tw::search_cache
