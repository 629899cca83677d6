// Moving records between the search cache's memory and its bucket files:
// the scan (read the files whose stamp changed, merge) and the writeback
// (re-read, rebuild and replace the buckets with pending numbers, new
// cachestamp; a bucket this run never read is spliced as bytes instead of
// being decoded). Both run with the monitor held exclusively by the caller.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/thread_pool.hpp"
#include "selection/cache/bucket_rewrite.hpp"
#include "selection/cache/bucket_splice.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "silo/lock/inner_lock.hpp"

namespace tw::search_cache {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point start) {
  return number_formats::Duration_Image(Clock::now() - start, 2);
}

}  // namespace

void Cache_T::Scan(Context_Base_R& ctx) {
  std::unique_lock lock(mutex_);
  scan_locked(ctx, true, -1);
}

void Cache_T::Writeback_Updates(Context_Base_R& ctx) {
  std::unique_lock lock(mutex_);
  writeback_locked(ctx);
}

bool Cache_T::scan_locked(Context_Base_R& ctx, bool release, std::int64_t only_bucket) {
  note_change();
  Counters counters;
  try {
    if (!inner_lock::ops::Have_Lock(ctx)) {
      throw Program_Error("Search_Cache.Cache.Scan called without lock held (ERR303)");
    }
    if (state_ != Cache_State::RUNNING && !starting_) {
      throw Program_Error("Called Scan without enabled cache (ERR178)");
    }
    bool complete = true;
    bool counted = false;  // the records were counted, not held
    if (only_bucket >= 0) {
      // One bucket: the stamp and the rescan flag stay for the full scan.
      complete = scan_one_file(static_cast<std::size_t>(only_bucket), counters, false,
                               On_Damage::REBUILD, &ctx, buckets_made());
    } else if (only_bucket == k_all_buckets) {
      UBS text;
      const File_Stamp stamp = Read_Cachestamp(cache_context_->Silo_Root, text, &ctx);
      stamp_exists_ = stamp.Exists;
      if (stamp.Exists) {
        stamp_time_ = stamp;
        stamp_text_ = std::move(text);
      }
      // The files are read and decoded together; their messages and merges
      // follow in bucket order, as one file after the other would give them.
      counted = count_load_ && count_all_buckets(counters);
      if (!counted) {
        std::vector<Bucket_Load> loads = load_all_buckets(buckets_made());
        for (std::size_t b = 0; b < loads.size(); ++b) {
          complete = apply_bucket(b, loads[b], counters, On_Damage::REBUILD, &ctx) && complete;
          loads[b] = Bucket_Load{};
        }
      }
      count_load_ = false;
    }
    read_pending(ctx);
    if (release) ctx.Silo_Lock.Release(ctx);
    ctx.Message(Message_Level::INFORMATION,
                "Search cache scanned " + image(counters.scanned) + " in " +
                    seconds_since(counters.start) + " seconds, " + image(counters.updated) +
                    " updated, " + image(counters.added) + " new to the cache.");
    ctx.Message(Message_Level::VERBOSE,
                "Search cache size " +
                    image(static_cast<long long>(map_.size()) + (counted ? counters.added : 0)) +
                    ".");
    if (only_bucket == k_all_buckets) rescan_needed_ = false;
    return complete;
  } catch (const std::exception& e) {
    cache_context_->Message(
        Message_Level::ERROR,
        "Search_Cache.Scan got exception " + misc::Exception_Text(e) + " (ERR342)",
        Message_Mode::FULL);
    if (release) ctx.Silo_Lock.Release(ctx);
    return false;
  }
}

bool Cache_T::scan_one_file(std::size_t bucket, Counters& counters, bool force, On_Damage damage,
                            Context_Base_R* locked, bool made) {
  Bucket_Load load = load_bucket(bucket, force, made);
  return apply_bucket(bucket, load, counters, damage, locked);
}

bool Cache_T::buckets_made() const {
  const Context_Base_R& cc = *cache_context_;
  // A stamp of any kind, a link's too: the files were made.
  struct stat st;
  if (::lstat(Cachestamp_Path(cc.Silo_Root).c_str(), &st) == 0) return true;
  for (std::size_t b = 0; b < file_stamps_.size(); ++b) {
    if (Stamp_Of(Cache_File_Path(cc, static_cast<std::int64_t>(b))).Exists) return true;
  }
  return false;
}

Cache_T::Bucket_Load Cache_T::load_bucket(std::size_t bucket, bool force, bool made) const {
  Bucket_Load load;
  try {
    const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(bucket));
    const File_Stamp now = Stamp_Of(path);
    // A bucket that is written anew from the ticket files needs no file.
    const bool rebuilt = rebuild_buckets_.contains(bucket);
    const bool hole = made && !rebuilt;
    if (!now.Exists && rebuilt) {
      load.Skipped = true;
      return load;
    }
    if (!force && now == file_stamps_[bucket] && (now.Exists || !hole)) {
      load.Skipped = true;
      return load;
    }
    UBS data;
    bool foreign = false;
    try {
      if (!Read_Cache_File(path, data, load.Stamp, &foreign)) {
        // Missing: nothing to merge, but a file read before must be there,
        // and so must every file once the bucket files were made.
        if (hole) {
          load.Hole = true;
          return load;
        }
        // Gone since it was read, or since it was looked at: its tickets
        // come from their files, as for any missing bucket.
        if (!force) {
          load.Hole = true;
          return load;
        }
        load.Missing = true;
        return load;
      }
    } catch (const std::exception& e) {
      throw Program_Error("Search_Cache.Scan got exception " + misc::Exception_Text(e) +
                          " (ERR274)");
    }
    if (foreign) {
      // Damaged: its tickets come from their files, and the file is
      // replaced by one of the silo's own.
      load.Decode_Failure = UBS(Foreign_Bucket_Failure);
      return load;
    }
    Packed_Maps nodes;
    UBS scratch;
    load.Decode_Failure = Decode_Records(data, [&](TCR& r) {
      const auto it = nodes.try_emplace(nodes.end(), r.T.NUMBER, r, scratch);
      load.Records.push_back(nodes.extract(it));
    });
  } catch (const std::exception& e) {
    load.Failure = misc::Exception_Text(e);
  }
  return load;
}

std::vector<Cache_T::Bucket_Load> Cache_T::load_all_buckets(bool made) const {
  std::vector<Bucket_Load> loads(file_stamps_.size());
  const std::size_t workers = std::min<std::size_t>({8, thread_pool::Processors(), loads.size()});
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t b = next++; b < loads.size(); b = next++) {
      loads[b] = load_bucket(b, false, made);
    }
  };
  std::vector<std::jthread> threads;
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  return loads;  // the threads are joined first
}

bool Cache_T::apply_bucket(std::size_t bucket, Bucket_Load& load, Counters& counters,
                           On_Damage damage, Context_Base_R* locked) {
  Context_Base_R& cc = *cache_context_;
  const UBS where = image(static_cast<long long>(bucket) + 1) + " of " + bucket_count_image();
  if (load.Skipped) {
    cc.Message(Message_Level::INFORMATION, "Skipping read of cache file " + where + "…");
    if (bucket < loaded_.size()) loaded_[bucket] = 1;
    return true;
  }
  cc.Message(Message_Level::INFORMATION, "Reading cache file " + where + "…");
  Progress progress = start_progress(counters);
  try {
    if (!load.Failure.empty()) throw Program_Error(load.Failure);
    if (!load.Missing) {
      for (auto& node : load.Records) merge_record(std::move(node), counters, progress);
    }
    send_progress(progress);
    if (bucket < loaded_.size()) loaded_[bucket] = 1;
    if (load.Decode_Failure.empty() && !load.Hole) {
      file_stamps_[bucket] = load.Stamp;
      return true;
    }
    switch (damage) {
      case On_Damage::REBUILD:
        rebuild_in_memory(*locked, bucket, load.Decode_Failure);
        file_stamps_[bucket] = load.Stamp;
        break;
      case On_Damage::DEFER:
        // The file's stamp stays unknown, so the next locked scan reads it
        // again and rebuilds the bucket.
        rescan_needed_ = true;
        break;
      case On_Damage::REWRITE:
        if (!rebuild_buckets_.contains(bucket)) {
          cc.Message(Message_Level::WARNING,
                     Damaged_Bucket_Text(Cache_File_Path(cc, static_cast<std::int64_t>(bucket)),
                                         load.Decode_Failure),
                     Message_Mode::FULL);
          rebuild_buckets_.insert(bucket);
        }
        break;
    }
    return true;
  } catch (const std::exception& e) {
    send_progress(progress);
    // A failure to read the file carries its full text already.
    const UBS text = load.Failure.empty() ? misc::Exception_Text(e) : load.Failure;
    cc.Message(Message_Level::ERROR,
               "Search_Cache.Scan_One_Cache_File got exception " + text + " (ERR341)",
               Message_Mode::FULL);
    return false;
  }
}

void Cache_T::merge_record(Packed_Maps::node_type&& node, Counters& counters, Progress& progress) {
  const TNS& number = node.key();
  const auto it = map_.lower_bound(number);
  if (dirty_numbers_[bucket_of(number)].contains(number)) {
    // This process's own change is newer than any file, also when it took
    // the ticket out; it is written back.
  } else if (it == map_.end() || it->first != number) {
    index_.Add(map_.insert(it, std::move(node))->second);
    ++counters.added;
  } else if (it->second.Bytes() != node.mapped().Bytes()) {
    // Files only move forward, so a record that differs (Same_Record, which
    // for packed records is the same bytes) is newer, also when its
    // whole-second file times are the same.
    index_.Remove(it->second);
    it->second = std::move(node.mapped());
    index_.Add(it->second);
    ++counters.updated;
  }
  ++counters.scanned;
  note_progress(counters, progress);
}

void Cache_T::note_progress(const Counters& counters, Progress& progress) const {
  // The progress text is built only when the handler would keep it.
  if (counters.scanned % 10 == 0 && progress.keeps) {
    append_progress_text(progress.texts.Open(), counters, progress.seconds());
    progress.texts.Close();
  }
}

void Cache_T::send_progress(Progress& progress) {
  const Message_Handler& handler = cache_context_->Message_Handler;
  if (handler && !progress.texts.Empty()) {
    handler->Handler_Messages(Message_Level::INFORMATION, progress.texts.Views());
  }
  progress.texts.Clear();
}

void Cache_T::append_progress_text(UBS& out, const Counters& counters, std::string_view seconds) {
  // Made in a buffer on the stack and appended once: a run makes thousands.
  // Each number takes at most 20 digits, the seconds at most 20 characters.
  char text[192];
  char* at = text;
  const auto put = [&at](std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  const auto put_number = [&at](long long n) {
    *at++ = ' ';
    at = std::to_chars(at, at + 20, n).ptr;
  };
  put("Search cache scanned ");
  put_number(counters.scanned);
  put(" so far in ");
  put(seconds.substr(0, 20));
  put(" seconds, ");
  put_number(counters.updated);
  put(" updated, ");
  put_number(counters.added);
  put(" new to the cache…");
  out.append(text, static_cast<std::size_t>(at - text));
}

void Cache_T::writeback_locked(Context_Base_R& ctx) {
  note_change();
  Counters counters;
  TNS_Sets changed;
  Writeback_Failure failure;
  bool noted = false;  // the failure is the one noted in Failure
  try {
    if (!inner_lock::ops::Have_X_Lock(ctx)) {
      throw Program_Error("Search_Cache.Writeback_Updates called without lock held (ERR339)");
    }
    if (state_ != Cache_State::RUNNING) {
      throw Program_Error("Called Writeback_Updates without enabled cache (ERR297)");
    }
    for (const TNS_Sets& dirty : dirty_numbers_) changed.insert(dirty.begin(), dirty.end());
    bool replaced = false;
    TNS_Sets written;
    const std::vector<std::size_t> missing = find_missing_buckets(buckets_made());
    for (std::size_t b = 0; b < dirty_numbers_.size(); ++b) {
      if (dirty_numbers_[b].empty() && !rebuild_buckets_.contains(b)) continue;
      ctx.Message(Message_Level::DEBUG, "Cache " + image(static_cast<long long>(b) + 1) + " of " +
                                            bucket_count_image() + " requires update.");
      if (rewrite_bucket(ctx, b, counters, failure, written)) replaced = true;
    }
    // The first writeback on a silo makes every bucket file, so that a
    // missing one tells of a loss from then on.
    std::vector<std::size_t> to_make;
    for (const std::size_t b : missing) {
      if (dirty_numbers_[b].empty() && !rebuild_buckets_.contains(b)) to_make.push_back(b);
    }
    if (write_buckets_from_map(to_make, failure)) replaced = true;
    // A bucket that was replaced is announced even when another failed.
    bool announced = true;
    if (failure.Empty() || replaced) {
      const UBS text = Make_Cachestamp_Text();
      try {
        std::string told;
        stamp_time_ = Write_Cachestamp(cache_context_->Silo_Root, text, &told);
        stamp_exists_ = true;
        stamp_text_ = text;
        if (!told.empty())
          cache_context_->Message(Message_Level::WARNING, told, Message_Mode::FULL);
      } catch (const std::exception& e) {
        // The written numbers stay listed as changed, for other processes;
        // the warning says why in the stamp's own words.
        failure.Note(e.what(), true);
        announced = false;
      }
    }
    if (announced) finish_writeback(ctx, written);
    if (!failure.Empty()) {
      noted = true;
      throw Program_Error("Search_Cache.Writeback_Updates got exception " + failure.Text +
                          " (ERR275)");
    }
    ctx.Silo_Lock.Release(ctx);
    ctx.Message(Message_Level::VERBOSE,
                "Cache update took " + seconds_since(counters.start) + " seconds.",
                Message_Mode::CONSOLE_ONLY);
    updates_pending_ = false;
    writeback_now_ = false;
  } catch (const std::exception& e) {
    if (noted && failure.Writing_Only) {
      report_write_failure(e, failure.Text, changed);
    } else {
      cache_context_->Message(
          Message_Level::ERROR,
          "Search_Cache.Writeback_Updates got exception " + misc::Exception_Text(e) + " (ERR296)",
          Message_Mode::FULL);
    }
    ctx.Silo_Lock.Release(ctx);
  }
}

bool Cache_T::rewrite_bucket(Context_Base_R& ctx, std::size_t bucket, Counters& counters,
                             Writeback_Failure& failure, TNS_Sets& written) {
  if (rebuild_buckets_.contains(bucket)) return rebuild_bucket_file(ctx, bucket, failure, written);
  if (on_demand_ && bucket < loaded_.size() && loaded_[bucket] == 0) {
    return splice_bucket(ctx, bucket, counters, failure, written);
  }
  // Another process may have written this bucket in the same second as this
  // process last read it, so it is always read again first. A missing file
  // was marked to be written anew before, when it had to exist.
  if (!scan_one_file(bucket, counters, true, On_Damage::REWRITE, &ctx, false)) {
    failure.Note("cache file" + image(static_cast<long long>(bucket) + 1) + " could not be read\n",
                 false);
    return false;
  }
  // A file that no longer decodes whole is never written from what could be
  // read of it.
  if (rebuild_buckets_.contains(bucket)) return rebuild_bucket_file(ctx, bucket, failure, written);
  try {
    TNS_Sets& dirty = dirty_numbers_[bucket];
    for (const TNS& number : dirty) {
      TCR record;
      if (remake_record(ctx, number, record)) {
        put_record(number, std::move(record));
      } else {
        erase_record(number);
      }
      ctx.Message(Message_Level::INFORMATION, "Cache writeback for " + number.str());
    }
    UBS data;
    for (const auto& [number, record] : map_) {
      if (bucket_of(number) == bucket) data.append(record.Bytes());
    }
    const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(bucket));
    replace_file(path, {data});
    file_stamps_[bucket] = Stamp_Of(path);
    written.insert(dirty.begin(), dirty.end());
    dirty.clear();
    return true;
  } catch (const std::exception& e) {
    failure.Note(e);
    return false;
  }
}

bool Cache_T::remake_record(const Context_Base_R& ctx, const TNS& number, TCR& record) {
  const auto made = made_records_.find(number);
  if (made != made_records_.end()) {
    Made_Record m = std::move(made->second);
    made_records_.erase(made);
    if (m.Ticket.Exists && m.History.Exists &&
        m.Ticket ==
            Stamp_Of(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number)) &&
        m.History ==
            Stamp_Of(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number))) {
      record = std::move(m.Record);
      return true;
    }
  }
  return Remake_Cache_Record(ctx, number, record);
}

bool Cache_T::splice_bucket(Context_Base_R& ctx, std::size_t bucket, Counters& counters,
                            Writeback_Failure& failure, TNS_Sets& written) {
  Context_Base_R& cc = *cache_context_;
  const UBS path = Cache_File_Path(cc, static_cast<std::int64_t>(bucket));
  // The old file is mapped, not read: the new one is written from pieces of
  // it and the fresh records, with no copy in between.
  Mapped_Cache_File old_file;
  UBS read_failure;
  try {
    try {
      old_file.Map(path);  // a missing file is an empty bucket
    } catch (const std::exception& e) {
      throw Program_Error("Search_Cache.Scan got exception " + misc::Exception_Text(e) +
                          " (ERR274)");
    }
  } catch (const std::exception& e) {
    read_failure = misc::Exception_Text(e);
  }
  cc.Message(Message_Level::INFORMATION, "Reading cache file " +
                                             image(static_cast<long long>(bucket) + 1) + " of " +
                                             bucket_count_image() + "…");
  if (read_failure.empty() && old_file.Foreign()) {
    cc.Message(Message_Level::WARNING, Damaged_Bucket_Text(path, Foreign_Bucket_Failure),
               Message_Mode::FULL);
    rebuild_buckets_.insert(bucket);
    return rebuild_bucket_file(ctx, bucket, failure, written);
  }
  if (!read_failure.empty()) {
    cc.Message(Message_Level::ERROR,
               "Search_Cache.Scan_One_Cache_File got exception " + read_failure + " (ERR341)",
               Message_Mode::FULL);
    failure.Note("cache file" + image(static_cast<long long>(bucket) + 1) + " could not be read\n",
                 false);
    return false;
  }
  try {
    const Bucket_Index index = Index_Bucket(old_file.Data());
    Progress progress = start_progress(counters);
    for (std::size_t r = 0; r < index.Records.size(); ++r) {
      ++counters.scanned;
      note_progress(counters, progress);
    }
    send_progress(progress);
    if (!index.Decode_Failure.empty()) {
      cc.Message(Message_Level::WARNING, Damaged_Bucket_Text(path, index.Decode_Failure),
                 Message_Mode::FULL);
      rebuild_buckets_.insert(bucket);
      return rebuild_bucket_file(ctx, bucket, failure, written);
    }
    TNS_Sets& dirty = dirty_numbers_[bucket];
    // An empty text takes the number's record out.
    std::map<TNS, UBS> fresh;
    for (const TNS& number : dirty) {
      TCR record;
      UBS& bytes = fresh[number];
      if (remake_record(ctx, number, record)) Write_Record(bytes, record);
      ctx.Message(Message_Level::INFORMATION, "Cache writeback for " + number.str());
    }
    replace_file(path, Splice_Pieces(old_file.Data(), index, fresh));
    written.insert(dirty.begin(), dirty.end());
    dirty.clear();
    return true;
  } catch (const std::exception& e) {
    failure.Note(e);
    return false;
  }
}

void Cache_T::replace_file(const UBS& path, const std::vector<std::string_view>& pieces) {
  std::string refused;
  try {
    refused = Replace_Bucket_File(path, pieces);
  } catch (const std::exception& e) {
    throw Write_Failure(e.what());
  }
  for (std::size_t at = 0; at < refused.size();) {
    const std::size_t end = std::min(refused.find('\n', at), refused.size());
    cache_context_->Message(Message_Level::WARNING, refused.substr(at, end - at));
    at = end + 1;
  }
}

void Cache_T::Writeback_Failure::Note(const std::exception& e) {
  // A file that could not be written is told in its own words, in the
  // warning of a saved change; anything else with its kind, as an error.
  const bool writing = dynamic_cast<const Write_Failure*>(&e) != nullptr;
  Note(writing ? UBS(e.what()) : misc::Exception_Text(e), writing);
}

void Cache_T::Writeback_Failure::Note(const UBS& text, bool writing) {
  if (Text.empty()) Text = text;
  Writing_Only = Writing_Only && writing;
}

}  // namespace tw::search_cache
