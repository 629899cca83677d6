/*
 * Rebuilds a silo's search cache from its ticket files in stages, so that whatever fails before
 * the new files are in place leaves the previous ones. The ticket numbers are listed and sorted,
 * each ticket's record is appended to a memory buffer of its bucket, the buffers are staged as
 * temporary files, and one commit renames them over the bucket files. Clean-up that relies on the
 * new files, of other buckets and of the pending changes, comes after the commit. The buffers,
 * indexed by bucket number, link the scan to the staging, and the caller's silo lock covers every
 * step up to its release near the end.
 */
#include "selection/cache/build_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/temporary_files.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"

namespace tw::search_cache {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time during a build does not distort the
// result.
std::string seconds_since(Clock::time_point start) {
  return number_formats::Duration_Image(Clock::now() - start, 2);
}

void remove_old_temporaries(Context_Base_R& ctx) {
  for (const auto& [dir, meta] :
       {std::pair{paths::Meta_Dir(ctx.Silo_Root), true}, {paths::Data_Dir(ctx.Silo_Root), false}}) {
    // The flag paired with each folder picks its sweep. What a sweep could not remove is only
    // warned about and does not stop the build.
    const temporary_files::Sweep_Result swept =
        meta ? temporary_files::Sweep_Meta(dir) : temporary_files::Sweep(dir, true);
    for (const std::string& removed : swept.Removed) {
      ctx.Message(Message_Level::VERBOSE, "Removed the old temporary file " + Quoted(removed));
    }
    for (const std::string& failed : swept.Failures) {
      ctx.Message(Message_Level::WARNING,
                  "Cannot remove the old temporary file " + Quoted(failed) + " (WRN973)",
                  Message_Mode::FULL);
    }
  }
}

// Whether Name is a bucket file's ("cache1_" and digits) or its spare's
// (".cache1_<digits>.spare").
bool bucket_file_name(std::string_view name) {
  // Seven characters go: the leading dot and the six of ".spare". So ".cache1_12.spare" (16) keeps
  // 9, "cache1_12". For a bare ".spare" the count wraps round to a huge one, substr stops at the
  // end, and the remaining "spare" fails the prefix test below.
  if (name.starts_with(".") && name.ends_with(".spare")) {
    name = name.substr(1, name.size() - 7);
  }
  // A bare "cache1_" needs the size test: the digit search on the empty rest would find nothing
  // wrong and accept it.
  if (!name.starts_with("cache1_") || name.size() == 7) return false;
  return name.substr(7).find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the bucket files, and their spares, of a modulus other than the
// silo's (a cache made before the modulus changed), which nothing reads.
void remove_other_buckets(Context_Base_R& ctx, std::int64_t last) {
  namespace fs = std::filesystem;
  // Whole names are compared, not bucket numbers, so a name with other zero padding than
  // Cache_File_Path gives is stale too.
  std::set<std::string> kept;
  for (std::int64_t b = 0; b <= last; ++b) {
    const std::string name = fs::path(Cache_File_Path(ctx, b)).filename().string();
    kept.insert(name);
    kept.insert("." + name + ".spare");
  }
  // Collected first and removed after the listing, since a folder changed while it is iterated may
  // or may not show the change.
  std::vector<std::string> stale;
  // With the error code, a folder that cannot be opened gives an empty listing instead of an
  // exception: nothing is removed, and the finished build stands.
  std::error_code ec;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(paths::Meta_Dir(ctx.Silo_Root), ec)) {
    const std::string name = entry.path().filename().string();
    if (bucket_file_name(name) && kept.count(name) == 0) stale.push_back(entry.path().string());
  }
  std::sort(stale.begin(), stale.end());
  for (const std::string& path : stale) {
    if (file_system::Unlink(path.c_str()) == 0) {
      ctx.Message(Message_Level::VERBOSE,
                  "Removed the cache file " + Quoted(path) + " of another cache_calc_modulus");
    } else if (errno != ENOENT) {
      ctx.Message(Message_Level::WARNING,
                  "Cannot remove the cache file " + Quoted(path) +
                      " of another cache_calc_modulus: " + std::strerror(errno) + " (WRN603)",
                  Message_Mode::FULL);
    }
  }
}

}  // namespace

std::vector<TNS> Ticket_File_Numbers(const Context_Base_R& ctx, bool skip_bad_names) {
  namespace fs = std::filesystem;
  const fs::path dir = paths::Data_Kind_Dir(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA);
  std::vector<std::string> stems;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      // The size test keeps the subtraction from wrapping below zero. A file named just ".json"
      // passes with an empty stem, which is left to To_TNS.
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      // A file that vanished since it was listed counts as not regular and is skipped, rather than
      // ending the whole listing.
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
  // Converted outside the try above, so that a bad name fails with To_TNS's own text and not as a
  // folder that cannot be listed.
  for (const std::string& stem : stems) {
    try {
      numbers.push_back(To_TNS(stem));
    } catch (const std::exception&) {
      if (!skip_bad_names) throw;
    }
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool Write_Ticket_Record(Context_Base_R& ctx, const TNS& number, std::vector<UBS>& buffers) {
  try {
    TCR record;
    Make_Cache_Record(ctx, number, record);
    // The record and its bucket are both worked out before the buffer is touched. A bucket outside
    // the buffers, a negative one included (the cast makes it huge), throws in at() and is
    // reported like an unreadable ticket.
    const auto bucket = static_cast<std::size_t>(file_cache::Cache_Bucket(ctx, number));
    Write_Record(buffers.at(bucket), record);
    return true;
  } catch (const std::exception& e) {
    ctx.Message(
        Message_Level::ERROR,
        "Exception raised in Search_Cache.Cache_T.Update_One (ERR239), " + misc::Exception_Text(e),
        Message_Mode::FULL);
    return false;
  }
}

void Build_Ticket_Cache(Context_Base_R& ctx) {
  const auto start = Clock::now();
  long long counter = 0;
  const std::int64_t last = file_cache::Last_Bucket(ctx);
  ctx.Message(Message_Level::INFORMATION, "Start cache build");
  // Last is the highest bucket number, not the count: with last = 9 there are ten buffers, 0 to 9.
  // They hold all encoded records in memory until staging.
  std::vector<UBS> buffers(static_cast<std::size_t>(last) + 1);
  // Left by killed processes: first, so that a full disk gets their space.
  remove_old_temporaries(ctx);

  // Each bucket holds its records in ascending number order, as a writeback
  // leaves them.
  long long unreadable = 0;
  for (const TNS& number : Ticket_File_Numbers(ctx)) {
    if (!Write_Ticket_Record(ctx, number, buffers)) ++unreadable;
    ++counter;
    if (counter % 10 == 0) {
      ctx.Message(Message_Level::INFORMATION, "Building search cache, scanned  " +
                                                  std::to_string(counter) + " so far in " +
                                                  seconds_since(start) + " seconds…");
    }
  }

  // Files without a ticket would drop it from every listing that uses them.
  if (unreadable > 0) {
    throw Use_Error(
        "The search cache is not built, since " +
        number_formats::Plural(unreadable, "ticket", "tickets") +
        " could not be read (ERR239 above): the previous cache files are kept (ERR614)");
  }

  // Declared outside the try blocks: its destructor removes the temporary files not yet renamed on
  // any throw below, and Mixed() can still be asked after a failed commit.
  Staged_Files files;
  try {
    // Empty buffers are staged too; otherwise a bucket whose tickets are all gone would keep its
    // old records.
    for (std::int64_t b = 0; b <= last; ++b) {
      files.Stage(Cache_File_Path(ctx, b), buffers[static_cast<std::size_t>(b)]);
    }
  } catch (const std::exception& e) {
    throw Use_Error("Cannot write the new cache files, the cache files are left as they were: " +
                    misc::Exception_Text(e) + " (ERR886)");
  }
  // Every name is made ready before the first file is replaced: a folder in
  // one (which nothing can be renamed over) is taken out of the way, or the
  // build stops with every file as it was.
  try {
    for (std::int64_t b = 0; b <= last; ++b) {
      const std::string told = Clear_Cache_Name(Cache_File_Path(ctx, b));
      if (!told.empty()) ctx.Message(Message_Level::WARNING, told, Message_Mode::FULL);
    }
  } catch (const std::exception& e) {
    throw Use_Error(std::string("Cannot put the new cache files in place, the cache files are "
                                "left as they were: ") +
                    e.what() + " (ERR887)");
  }
  try {
    // Commit_All, not Commit, which would leave the files already renamed in place. If the renames
    // of buckets 0 to 2 succeed and that of 3 fails, 0 to 2 get their old content back; Mixed() is
    // true only when that failed for one of them.
    files.Commit_All();
  } catch (const std::exception& e) {
    throw Use_Error(files.Mixed() ? "Cannot put the new cache files in place, nor all the previous "
                                    "ones back (running " +
                                        Quoted("twwarden buildcache") + " again completes them): " +
                                        misc::Exception_Text(e) + " (ERR887)"
                                  : "Cannot put the new cache files in place, the cache files are "
                                    "left as they were: " +
                                        misc::Exception_Text(e) + " (ERR887)");
  }
  remove_other_buckets(ctx, last);
  // Every change listed as not written back is in the new files now.
  const UBS pending = Pending_Path(ctx.Silo_Root);
  // Done after the commit, since until then the old files may lack these changes and the list is
  // still needed. No such file (ENOENT) means nothing was pending.
  if (file_system::Unlink(pending.c_str()) != 0 && errno != ENOENT) {
    ctx.Message(Message_Level::WARNING,
                "Cannot take the tickets written back out of " + Quoted(pending) + ": " +
                    std::strerror(errno) + "; the next command reads them again (WRN975)",
                Message_Mode::FULL);
  }
  // Released after the pending file is removed: a process that got the lock sooner could list a
  // new change there, and the removal would lose it. A throw above skips this line, so the lock is
  // then still held.
  ctx.Silo_Lock.Release(ctx);
  ctx.Message(Message_Level::INFORMATION, "Building search cache, scanned  " +
                                              std::to_string(counter) + " in " +
                                              seconds_since(start) + " seconds.");
}

}  // namespace tw::search_cache
