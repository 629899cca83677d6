// How the search cache makes up for what went wrong before it: tickets that
// the pending file lists (changes that no writeback wrote) are read again
// from their files; a bucket file that does not decode whole, or is missing
// once the bucket files were made, is rebuilt from the ticket files of its
// numbers, in memory at once and on disk at the next writeback; a writeback
// takes the numbers it wrote out of the pending file, removes old temporary
// files from meta, and tells a failure that the next load makes up for (the
// changes are saved) from one that loses something. All with the monitor
// held exclusively by the caller unless stated.
#include <chrono>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/temporary_files.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/cache/search_cache.hpp"
#include "tickets/ticket_ops.hpp"

namespace tw::search_cache {

namespace {

// Exception_Text without its final line end, for the middle of a message.
std::string inline_text(const std::exception& e) {
  std::string text = misc::Exception_Text(e);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

bool Cache_T::read_only() const { return cache_context_ && cache_context_->Config.Read_Only; }

void Cache_T::mark_updates_pending() {
  if (read_only()) return;
  const auto now = std::chrono::steady_clock::now();
  last_update_ = now;
  if (!updates_pending_) first_pending_update_ = now;
  updates_pending_ = true;
}

Cache_T::Rebuilt_Bucket Cache_T::rebuild_records(const Context_Base_R& ctx,
                                                 std::size_t bucket) const {
  Rebuilt_Bucket rebuilt;
  for (const TNS& number : Ticket_File_Numbers(ctx, true)) {
    try {
      if (bucket_of(number) != bucket) continue;
      TCR record;
      Make_Cache_Record(ctx, number, record);
      rebuilt.Records.push_back(std::move(record));
    } catch (const std::exception& e) {
      rebuilt.Failures.push_back("Exception raised in Search_Cache.Cache_T.Update_One (ERR239), " +
                                 misc::Exception_Text(e));
    }
  }
  return rebuilt;
}

void Cache_T::replace_bucket_records(std::size_t bucket, std::vector<TCR>& records, bool keep_own) {
  const TNS_Sets& own = dirty_numbers_[bucket];
  for (auto it = map_.begin(); it != map_.end();) {
    if (bucket_of(it->first) == bucket && !(keep_own && own.contains(it->first))) {
      it = erase_record(it);
    } else {
      ++it;
    }
  }
  for (TCR& record : records) {
    if (keep_own && own.contains(record.T.NUMBER)) continue;
    const TNS number = record.T.NUMBER;
    put_record(number, std::move(record));
  }
}

void Cache_T::rebuild_in_memory(Context_Base_R& ctx, std::size_t bucket,
                                const UBS& decode_failure) {
  Context_Base_R& cc = *cache_context_;
  const UBS path = Cache_File_Path(cc, static_cast<std::int64_t>(bucket));
  cc.Message(Message_Level::WARNING, Damaged_Bucket_Text(path, decode_failure, read_only()),
             Message_Mode::FULL);
  if (!read_only()) {
    // Written anew at the next writeback, never from what was read of it.
    rebuild_buckets_.insert(bucket);
    mark_updates_pending();
  }
  Rebuilt_Bucket rebuilt;
  try {
    rebuilt = rebuild_records(ctx, bucket);
  } catch (const std::exception& e) {
    cc.Message(Message_Level::ERROR, Rebuild_Failure_Text(path, e), Message_Mode::FULL);
    return;
  }
  for (const UBS& failure : rebuilt.Failures) {
    cc.Message(Message_Level::ERROR, failure, Message_Mode::FULL);
  }
  replace_bucket_records(bucket, rebuilt.Records, true);
}

bool Cache_T::rebuild_bucket_file(Context_Base_R& ctx, std::size_t bucket,
                                  Writeback_Failure& failure, TNS_Sets& written) {
  Context_Base_R& cc = *cache_context_;
  const UBS path = Cache_File_Path(cc, static_cast<std::int64_t>(bucket));
  try {
    Rebuilt_Bucket rebuilt;
    try {
      rebuilt = rebuild_records(ctx, bucket);
    } catch (const std::exception& e) {
      throw Use_Error(Rebuild_Failure_Text(path, e));
    }
    for (const UBS& text : rebuilt.Failures)
      cc.Message(Message_Level::ERROR, text, Message_Mode::FULL);
    UBS data;
    for (const TCR& record : rebuilt.Records) Write_Record(data, record);
    replace_file(path, {data});
    file_stamps_[bucket] = Stamp_Of(path);
    TNS_Sets& dirty = dirty_numbers_[bucket];
    written.insert(dirty.begin(), dirty.end());
    for (const TNS& number : dirty) made_records_.erase(number);
    dirty.clear();
    for (const TCR& record : rebuilt.Records) written.insert(record.T.NUMBER);
    replace_bucket_records(bucket, rebuilt.Records, false);
    if (bucket < loaded_.size()) loaded_[bucket] = 1;
    rebuild_buckets_.erase(bucket);
    ctx.Message(Message_Level::INFORMATION,
                "Cache file " + image(static_cast<long long>(bucket) + 1) + " of " +
                    bucket_count_image() + " written anew from the ticket files.");
    return true;
  } catch (const std::exception& e) {
    failure.Note(e);
    return false;
  }
}

void Cache_T::read_pending(Context_Base_R& ctx) {
  Context_Base_R& cc = *cache_context_;
  const UBS path = Pending_Path(cc.Silo_Root);
  TNS_Sets numbers;
  try {
    numbers = Read_Pending(path, pending_stamp_);
  } catch (const std::exception& e) {
    // Reported once; the next change of the file asks again.
    pending_stamp_ = Stamp_Of(path);
    cc.Message(Message_Level::WARNING,
               "Cannot read the list of changed tickets " + Quoted(path) + ": " + inline_text(e) +
                   "; changes that were not written back to the search cache may be missing from "
                   "listings until " +
                   Quoted("twwarden buildcache") + " (WRN974)",
               Message_Mode::FULL);
    return;
  }
  if (numbers.empty()) return;
  cc.Message(Message_Level::INFORMATION, "Search cache reads " +
                                             image(static_cast<long long>(numbers.size())) +
                                             " changed tickets from their files…");
  bool marked = false;
  for (const TNS& number : numbers) {
    try {
      const std::size_t bucket = bucket_of(number);
      TCR record;
      if (Remake_Cache_Record(ctx, number, record)) {
        put_record(number, std::move(record));
      } else {
        erase_record(number);  // never completed, or taken out of the silo
      }
      if (!read_only()) {
        dirty_numbers_[bucket].insert(number);
        marked = true;
      }
    } catch (const std::exception& e) {
      cc.Message(Message_Level::WARNING,
                 "Ticket " + Quoted(number.str()) + ", listed as changed in " + Quoted(path) +
                     ", cannot be read for the search cache, so listings show it as it was: " +
                     inline_text(e) + " (WRN971)",
                 Message_Mode::FULL);
    }
  }
  if (marked) mark_updates_pending();
}

void Cache_T::finish_writeback(Context_Base_R& ctx, const TNS_Sets& written) {
  Context_Base_R& cc = *cache_context_;
  if (!written.empty()) {
    const UBS path = Pending_Path(cc.Silo_Root);
    try {
      // Numbers that other processes listed since this one last read the
      // file stay unseen, so a later check reads them.
      const bool seen = Stamp_Of(path) == pending_stamp_;
      const File_Stamp now = Remove_Pending(path, written);
      if (seen) pending_stamp_ = now;
    } catch (const std::exception& e) {
      cc.Message(Message_Level::WARNING,
                 "Cannot take the tickets written back out of " + Quoted(path) + ": " +
                     inline_text(e) + "; the next command reads them again (WRN975)",
                 Message_Mode::FULL);
    }
  }
  const temporary_files::Sweep_Result swept =
      temporary_files::Sweep_Meta(paths::Meta_Dir(cc.Silo_Root));
  for (const std::string& removed : swept.Removed) {
    ctx.Message(Message_Level::VERBOSE, "Removed the old temporary file " + Quoted(removed));
  }
  for (const std::string& failed : swept.Failures) {
    cc.Message(Message_Level::WARNING,
               "Cannot remove the old temporary file " + Quoted(failed) + " (WRN973)",
               Message_Mode::FULL);
  }
}

std::vector<std::size_t> Cache_T::find_missing_buckets(bool made) {
  Context_Base_R& cc = *cache_context_;
  std::vector<std::size_t> missing;
  for (std::size_t b = 0; b < file_stamps_.size(); ++b) {
    const UBS path = Cache_File_Path(cc, static_cast<std::int64_t>(b));
    if (rebuild_buckets_.contains(b) || Stamp_Of(path).Exists) continue;
    if (!made) {
      missing.push_back(b);
      continue;
    }
    cc.Message(Message_Level::WARNING, Damaged_Bucket_Text(path, ""), Message_Mode::FULL);
    rebuild_buckets_.insert(b);
  }
  return missing;
}

bool Cache_T::write_buckets_from_map(const std::vector<std::size_t>& buckets,
                                     Writeback_Failure& failure) {
  if (buckets.empty()) return false;
  std::vector<UBS> data(file_stamps_.size());
  for (const auto& [number, record] : map_) data[bucket_of(number)].append(record.Bytes());
  bool replaced = false;
  for (const std::size_t b : buckets) {
    try {
      const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b));
      replace_file(path, {data[b]});
      file_stamps_[b] = Stamp_Of(path);
      if (b < loaded_.size()) loaded_[b] = 1;
      replaced = true;
    } catch (const std::exception& e) {
      failure.Note(e);
    }
  }
  return replaced;
}

void Cache_T::report_write_failure(const std::exception& failure, const UBS& reason,
                                   const TNS_Sets& changed) {
  Context_Base_R& cc = *cache_context_;
  // The next load reads every listed ticket from its files and writes it
  // back: nothing is lost when each ticket not written is listed.
  bool listed = false;
  try {
    File_Stamp stamp;
    const TNS_Sets pending = Read_Pending(Pending_Path(cc.Silo_Root), stamp);
    listed = true;
    for (const TNS_Sets& dirty : dirty_numbers_) {
      for (const TNS& number : dirty) listed = listed && pending.contains(number);
    }
  } catch (const std::exception&) {
    listed = false;
  }
  if (!listed) {
    cc.Message(Message_Level::ERROR,
               "Search_Cache.Writeback_Updates got exception " + misc::Exception_Text(failure) +
                   " (ERR296)",
               Message_Mode::FULL);
    return;
  }
  std::string cause = reason;
  while (!cause.empty() && cause.back() == '\n') cause.pop_back();
  // A number noted by a creation that failed or was killed has no ticket.
  TNS_Sets saved;
  for (const TNS& number : changed) {
    if (ticket_ops::Ticket_Exists(cc, number)) saved.insert(number);
  }
  std::string text;
  if (saved.empty()) {
    text = "The search cache";
  } else {
    constexpr std::size_t k_named = 10;
    text = saved.size() == 1 ? "Ticket " : "Tickets ";
    std::size_t named = 0;
    for (const TNS& number : saved) {
      if (named == k_named) break;
      if (named++ > 0) text += ", ";
      text += Quoted(number.str());
    }
    if (saved.size() > k_named)
      text += " and" + image(static_cast<long long>(saved.size() - k_named)) + " more";
    text +=
        saved.size() == 1 ? " is saved, but the search cache" : " are saved, but the search cache";
  }
  text += " could not be written: " + cause +
          "; it will be brought up to date from the ticket files (WRN615)";
  cc.Message(Message_Level::WARNING, text, Message_Mode::FULL);
}

}  // namespace tw::search_cache
