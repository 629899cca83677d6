// Visiting every record on worker threads: straight from the bucket files,
// for programs that run one operation and end, or from memory in ranges.
#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/thread_pool.hpp"
#include "selection/cache/bucket_splice.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/cache/stream_lock.hpp"
#include "selection/cache/visit_parts.hpp"

namespace tw::search_cache {

namespace {

// What reading one bucket left to report and to throw.
struct Bucket_Outcome {
  UBS Failure;                        // the file could not be read
  UBS Decode_Failure;                 // the record reader's failure text
  bool Missing = false;               // no file although the bucket files were made
  std::vector<UBS> Rebuild_Failures;  // tickets of a damaged bucket not read
  std::exception_ptr Sink_Failure;
};

}  // namespace

// Streaming needs a running on-demand cache with no bucket loaded yet and no updates waiting,
// since a visit straight from the files would miss what only memory holds. A handler that shows
// INFORMATION messages also rules it out, unless quiet_loads_ is set.
bool Cache_T::may_stream(const tw::Message_Handler& handler) const {
  if (state_ != Cache_State::RUNNING || !on_demand_ || updates_pending_) return false;
  if (handler && handler->Level() >= Message_Level::INFORMATION && !quiet_loads_) return false;
  return std::none_of(loaded_.begin(), loaded_.end(), [](char done) { return done != 0; });
}

// Returns false before the sink is touched, so the caller can still visit another way. The silo
// lock is taken with mutex_ let go, and may_stream is asked again afterwards because another
// thread may have loaded a bucket in between.
bool Cache_T::Stream(Context_Base_R& ctx, Stream_Sink& sink) {
  {
    std::shared_lock lock(mutex_);
    if (!may_stream(ctx.Message_Handler)) return false;
  }
  Stream_Lock silo_lock(ctx);
  const Context_Base_R& locked = silo_lock.Locked();
  std::shared_lock lock(mutex_);
  if (!may_stream(ctx.Message_Handler)) return false;

  const std::size_t buckets = file_stamps_.size();
  const bool made = buckets_made();
  const std::size_t processors = thread_pool::Processors();
  // With 4 processors and 100 buckets this gives 8 workers. The floor of 1 stands for the calling
  // thread, which runs work(0) itself.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min({buckets, 2 * processors, std::size_t{32}}));
  sink.Begin(workers, buckets);
  // One slot for each bucket. The counter hands out each index once, so the workers fill their
  // slots without a lock.
  std::vector<Bucket_Outcome> outcomes(buckets);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&](std::size_t worker) {
    Mapped_Cache_File file;
    for (std::size_t b = next++; b < buckets && !stop; b = next++) {
      Bucket_Outcome& outcome = outcomes[b];
      try {
        const UBS path = Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b));
        bool found = false;
        try {
          found = file.Map(path);
        } catch (const std::exception& e) {
          outcome.Failure = misc::Exception_Text(Program_Error(
              "Search_Cache.Scan got exception " + misc::Exception_Text(e) + " (ERR274)"));
          // An unreadable bucket gets neither Part_Start nor Part_Done, so a sink must not wait
          // for either.
          continue;
        }
        // A missing file is an empty bucket until the bucket files were made.
        // Records take about a kilobyte each.
        outcome.Missing = !found && made;
        // The size is only a hint: a file of 10240 bytes gives 10, and one below 1024 bytes gives
        // 0 even if it holds a record.
        sink.Part_Start(worker, b, file.Data().size() / 1024);
        if (file.Foreign()) {
          outcome.Decode_Failure = UBS(Foreign_Bucket_Failure);
        } else if (found) {
          outcome.Decode_Failure =
              Decode_Records(file.Data(), [&](TCR& record) { sink.Take(worker, record); });
        }
        if (!outcome.Decode_Failure.empty() || outcome.Missing) {
          // The records after the damage come from the ticket files.
          const Bucket_Index index = Index_Bucket(file.Data());
          // Numbers the bucket file still yields. Rebuilt records with these numbers are left out
          // below, so that the sink does not get a ticket twice.
          std::set<std::string_view> taken;
          for (const Record_Span& r : index.Records) taken.insert(r.Number);
          Rebuilt_Bucket rebuilt;
          try {
            rebuilt = rebuild_records(locked, b);
          } catch (const std::exception& e) {
            rebuilt.Failures.push_back(Rebuild_Failure_Text(
                Cache_File_Path(*cache_context_, static_cast<std::int64_t>(b)), e));
          }
          outcome.Rebuild_Failures = std::move(rebuilt.Failures);
          for (TCR& record : rebuilt.Records) {
            if (!taken.contains(record.T.NUMBER.str())) sink.Take(worker, record);
          }
        }
        sink.Part_Done(worker, b);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept for the
        // calling thread. Other workers finish the bucket they are on and take no more.
        outcome.Sink_Failure = std::current_exception();
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
      threads.emplace_back(work, w);
    }
    work(0);
  }
  // The block above has joined the threads, so no worker reads a file after the release.
  silo_lock.Release();

  Context_Base_R& cc = *cache_context_;
  // A sink's failure goes first: the damage found is then neither reported nor marked for
  // rebuilding. With several failures, the lowest bucket wins, not the earliest in time.
  for (const Bucket_Outcome& outcome : outcomes) {
    if (outcome.Sink_Failure) std::rethrow_exception(outcome.Sink_Failure);
  }
  std::vector<std::size_t> damaged;
  for (std::size_t b = 0; b < buckets; ++b) {
    const Bucket_Outcome& outcome = outcomes[b];
    if (!outcome.Failure.empty()) {
      cc.Message(Message_Level::ERROR,
                 "Search_Cache.Scan_One_Cache_File got exception " + outcome.Failure + " (ERR341)",
                 Message_Mode::FULL);
    } else if (!outcome.Decode_Failure.empty() || outcome.Missing) {
      cc.Message(Message_Level::WARNING,
                 Damaged_Bucket_Text(Cache_File_Path(cc, static_cast<std::int64_t>(b)),
                                     outcome.Decode_Failure, read_only()),
                 Message_Mode::FULL);
      for (const UBS& text : outcome.Rebuild_Failures) {
        cc.Message(Message_Level::ERROR, text, Message_Mode::FULL);
      }
      damaged.push_back(b);
    }
  }
  if (!damaged.empty()) {
    // Written anew at this process's writeback.
    lock.unlock();
    // A shared lock cannot be turned into an exclusive one, hence the unlock before. Buckets whose
    // file could not be read are not in the list.
    std::unique_lock change(mutex_);
    if (!read_only()) {
      rebuild_buckets_.insert(damaged.begin(), damaged.end());
      mark_updates_pending();
    }
  }
  return true;
}

// The caller holds mutex_. The result has parts + 1 entries, the last being the end of the map.
// Cuts are kept as numbers, not iterators, so they outlive changes to the map; if a cut's record
// is gone, lower_bound gives the next one.
std::vector<Packed_Maps::const_iterator> Cache_T::range_starts(std::size_t parts) const {
  const std::size_t count = map_.size();
  std::vector<TNS> cuts;
  {
    // Visitors share mutex_, so the kept cuts need a lock of their own.
    const std::lock_guard lock(cuts_mutex_);
    const std::size_t slack = cuts_count_ / 8;
    // Slightly uneven parts are accepted to save the walk: cuts made at 800 records serve from 700
    // to 900.
    if (cuts_.size() + 1 == parts && count + slack >= cuts_count_ && count <= cuts_count_ + slack) {
      cuts = cuts_;
    }
  }
  if (cuts.size() + 1 != parts) {
    cuts.clear();
    auto it = map_.cbegin();
    // Each step advances only from the previous cut, so the map is walked once. The cut is read
    // through the iterator, so each begin must lie below count.
    for (std::size_t p = 1, at = 0; p < parts; ++p) {
      const std::size_t begin = Part_Begin(count, parts, p);
      std::advance(it, static_cast<std::ptrdiff_t>(begin - at));
      at = begin;
      cuts.push_back(it->first);
    }
    const std::lock_guard lock(cuts_mutex_);
    cuts_ = cuts;
    cuts_count_ = count;
  }
  std::vector<Packed_Maps::const_iterator> starts;
  starts.reserve(parts + 1);
  starts.push_back(map_.cbegin());
  for (const TNS& cut : cuts) starts.push_back(map_.lower_bound(cut));
  starts.push_back(map_.cend());
  return starts;
}

// False means the sink was not used and the caller must visit the records itself. With 1000
// records per worker, a running cache holding fewer than 2000 is turned down.
bool Cache_T::Visit_In_Parallel(Context_Base_R& ctx, Stream_Sink& sink, bool check_stamp,
                                std::size_t records_per_worker) {
  if (Stream(ctx, sink)) return true;
  const std::size_t per_worker = std::max<std::size_t>(records_per_worker, 1);
  {
    std::shared_lock lock(mutex_);
    if (state_ == Cache_State::RUNNING && map_.size() < 2 * per_worker) return false;
  }
  prepare_visit(ctx, check_stamp);
  std::shared_lock lock(mutex_);
  // Checked under the new lock, as the state may have changed while none was held. The count is
  // taken afresh for the same reason.
  if (state_ != Cache_State::RUNNING) {
    throw Program_Error("Called Iterate_Light without enabled cache (ERR294)");
  }
  const std::size_t count = map_.size();
  const std::size_t parts = Part_Count(count, per_worker);
  // Part P holds the records from starts[P] up to starts[P + 1].
  const std::vector<Packed_Maps::const_iterator> starts = range_starts(parts);
  // The shared lock is held across this call, which keeps the iterators in starts valid.
  Visit_Parts(sink, starts, count,
              [](Packed_Maps::const_iterator it) -> const Packed_Record& { return it->second; });
  return true;
}

}  // namespace tw::search_cache
