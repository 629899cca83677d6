/*
 * Starts the cache, answers lookups and visits from the records in memory, and decides when
 * records must be read again or written back. A start builds a context, resets the shared state
 * and loads before state_ becomes RUNNING. A checked read first compares the cachestamp and the
 * pending file with what was last seen (Check_Meta), scans under a silo lock when rescan_needed_
 * is set, reads buckets still unread and then serves from map_ under the shared monitor. Update
 * puts changed tickets into map_ and dirty_numbers_, from where a writeback takes them.
 * start_mutex_ and the silo lock are taken before mutex_.
 */
#include "selection/cache/search_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/inner_lock_scope.hpp"
#include "silo/silo_meta.hpp"

namespace tw::search_cache {

namespace {

using Clock = std::chrono::steady_clock;

// Whether Path, when it exists, is an ordinary file that this process may
// read. Decided from the file's status and access rights, without opening
// it: a one-ticket operation opens only the bucket it needs.
bool readable_if_present(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;  // missing: an empty bucket
  // AT_EACCESS asks with the effective user and group, the ones a later open would be judged by;
  // plain access() would ask with the real ones.
  return S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// Change stamps are drawn from one counter for every cache of the process.
std::uint64_t next_change_stamp() {
  // Relaxed order is enough, since only uniqueness is asked of the counter; the monitor orders the
  // stamps with the records they describe. The first value handed out is 1.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// An empty reader falls back to silo_meta::Read, so reader_ can be called without a test. The
// change stamp is drawn here already, so that even a cache never started shows a value of its own.
Cache_T::Cache_T(Config_Reader reader, Cache_Periods periods)
    : reader_(reader ? std::move(reader) : Config_Reader(silo_meta::Read)),
      periods_(periods),
      change_stamp_(next_change_stamp()) {}

// The request to stop must come before the join: a thread that was not asked would go on with its
// cycles and the join would wait for it.
Cache_T::~Cache_T() {
  Stop_Cache_Tasks();
  Join_Cache_Tasks();
}

// The disabled flag is tested before the state, so a disabled cache answers false even when the
// state would raise.
bool Cache_T::Should_Start_Cache() const {
  std::shared_lock lock(mutex_);
  if (disabled_) return false;
  switch (state_) {
    case Cache_State::ENABLE_REQUESTED:
      return true;
    case Cache_State::RUNNING:
      return false;
    case Cache_State::NOT_SET:
      // Does not return (declared noreturn), so the case needs no break and never runs into the
      // next one.
      Raise_Not_Set_For_Start();
    case Cache_State::DESTROYED:
      break;
  }
  throw Program_Error("Shouldn't be calling into search cache when it's been destroyed (ERR246)");
}

bool Cache_T::Is_Cache_Set() const {
  std::shared_lock lock(mutex_);
  return state_ != Cache_State::NOT_SET;
}

// A cache that is still loading counts as not running, because enable_locked sets RUNNING only
// after the load.
bool Cache_T::Is_Cache_Running() const {
  std::shared_lock lock(mutex_);
  switch (state_) {
    case Cache_State::RUNNING:
      return true;
    case Cache_State::ENABLE_REQUESTED:
      return false;
    case Cache_State::NOT_SET:
      Raise_Not_Set_For_Running();
    case Cache_State::DESTROYED:
      break;
  }
  throw Program_Error("Shouldn't be calling into search cache when it's been destroyed (ERR177)");
}

void Cache_T::Set_Cache_Enabled() {
  std::unique_lock lock(mutex_);
  if (state_ != Cache_State::RUNNING) state_ = Cache_State::ENABLE_REQUESTED;
}

// Only the flag changes: state_ is left alone, so a cache that already runs goes on serving. The
// inner block ends before the message, which is therefore sent without the monitor.
void Cache_T::Disable_Cache(Context_Base_R& ctx) {
  {
    std::unique_lock lock(mutex_);
    disabled_ = true;
  }
  ctx.Message(Message_Level::WARNING,
              "Search cache disabled.  This will likely invalidate the cache so it will need "
              "manually rebuilding or undefined behaviour may occur (WRN505)");
}

void Cache_T::Request_Writeback() {
  std::unique_lock lock(mutex_);
  writeback_now_ = true;
}

void Cache_T::Enable_Cache(Context_Base_R& ctx) {
  std::lock_guard start(start_mutex_);
  enable_locked(ctx);
}

// The first test takes only the shared monitor, so operations on a running cache do not queue on
// start_mutex_. The second one decides, since a thread that waited for the mutex may find the
// start done.
void Cache_T::Enable_If_Requested(Context_Base_R& ctx) {
  if (!Should_Start_Cache()) return;
  std::lock_guard start(start_mutex_);
  // Another thread may have started it meanwhile.
  if (Should_Start_Cache()) enable_locked(ctx);
}

// The caller holds start_mutex_. Everything that can fail runs before state_ is set, so a failed
// start leaves ENABLE_REQUESTED or NOT_SET in place and can be tried again. The load has two
// routes: on demand, which takes only stamps and pending tickets, and the full scan, which is also
// the fallback when the first route fails.
void Cache_T::enable_locked(Context_Base_R& ctx) {
  {
    std::shared_lock lock(mutex_);
    if (state_ != Cache_State::ENABLE_REQUESTED && state_ != Cache_State::NOT_SET) {
      throw Program_Error("Cannot enable cache if it's enabled already or destroyed (ERR175)");
    }
  }
  // Nothing reads the cache's context before the cache runs, so it is set up
  // without the monitor: the configuration read may take the silo lock.
  auto context = std::make_unique<Context_Base_R>();
  context->Attach_Message_Handler_From(ctx);
  context->Copy_Silo_Info(ctx);
  if (!context->Silo_Set) throw Program_Error("Current silo isn't set (ERR201)");
  context->Program_Name = "Search cache passive";
  reader_(*context);
  // Needs the configuration read just before. Buckets count from 0, so a last bucket of 7 gives 8
  // buckets, the size of every per-bucket vector below.
  const auto buckets = static_cast<std::size_t>(file_cache::Last_Bucket(*context) + 1);
  const bool on_demand = may_load_on_demand(ctx, *context);
  const bool counted = !on_demand && may_count_load(ctx, *context);
  {
    std::unique_lock lock(mutex_);
    // Precedes clear_records: the stamp has to change before the records do, or a visitor could
    // take old and new records for the same state.
    note_change();
    cache_context_ = std::move(context);
    clear_records();
    dirty_numbers_.assign(buckets, TNS_Sets{});
    made_records_.clear();
    file_stamps_.assign(buckets, File_Stamp{});
    stamp_time_ = File_Stamp{};
    stamp_exists_ = false;
    stamp_text_.clear();
    rescan_needed_ = false;
    updates_pending_ = false;
    writeback_now_ = false;
    loaded_.assign(buckets, 0);
    on_demand_ = false;
    count_load_ = counted;
    quiet_loads_ = false;
    pending_stamp_ = File_Stamp{};
    rebuild_buckets_.clear();
    starting_ = true;
  }
  bool loaded = false;
  if (on_demand) {
    // Only the stamp, as a load would have seen it; the buckets follow when
    // needed. A stamp that cannot be read is left to a load to report.
    bool pending = false;
    try {
      std::unique_lock lock(mutex_);
      const File_Stamp stamp =
          Read_Cachestamp(cache_context_->Silo_Root, stamp_text_, cache_context_.get());
      if (stamp.Exists) stamp_time_ = stamp;
      stamp_exists_ = stamp.Exists;
      const File_Stamp pending_stamp = Stamp_Of(Pending_Path(cache_context_->Silo_Root));
      // An empty pending file lists no ticket, so it is treated like a missing one and needs no
      // scan.
      pending = pending_stamp.Exists && pending_stamp.Size > 0;
      // Recorded as seen only when nothing is listed. With tickets listed, the file still has to
      // be read by the scan below, and noting its stamp now would claim that this was done.
      if (!pending) pending_stamp_ = pending_stamp;
      // Set after all reads that may throw, so that a failure caught below leaves on_demand_ false
      // and the full load starts from the reset state.
      on_demand_ = true;
      loaded = true;
    } catch (const std::exception&) {
      loaded = false;
    }
    // Changes that no writeback has written yet are read under a silo lock
    // now; the buckets still follow when needed.
    if (loaded && pending) {
      // k_no_bucket limits the scan to the tickets of the pending file; no bucket file is loaded
      // for its own sake.
      loaded = local_context_scan(ctx, "Initial cache load…", "Start cache", k_no_bucket);
      if (!loaded) {
        std::unique_lock lock(mutex_);
        // Undoes what the failed scan may have left: records, dirty numbers and the pending mark.
        // With on_demand_ false the full load that follows reads every bucket.
        note_change();
        on_demand_ = false;
        clear_records();
        for (TNS_Sets& dirty : dirty_numbers_) dirty.clear();
        updates_pending_ = false;
      }
    }
  }
  if (!loaded) {
    loaded = local_context_scan(ctx, "Initial cache load…", "Start cache", k_all_buckets);
  }
  {
    std::unique_lock lock(mutex_);
    starting_ = false;
    // The records go, but state_ is untouched, so no reader sees a half-loaded cache as running.
    if (!loaded) {
      note_change();
      clear_records();
      throw Program_Error("Search cache could not be loaded, so it is not started (ERR706)");
    }
    state_ = Cache_State::RUNNING;
  }
  // Called after the monitor is given up and RUNNING is set, so the threads find a cache that is
  // ready.
  start_tasks(ctx);
}

// Narrows the scan to the number's own bucket. When the cache is not running, bucket stays -1, no
// scan is made and Find_Light raises. The result of the scan is not looked at: after a failed one,
// already reported, the answer comes from the records held.
bool Cache_T::Find(Context_Base_R& ctx, const TNS& number, Ticket& ticket) {
  Check_Meta();
  std::int64_t bucket = -1;
  bool load = false;
  {
    std::shared_lock lock(mutex_);
    if (state_ == Cache_State::RUNNING) {
      bucket = static_cast<std::int64_t>(bucket_of(number));
      // After a counted load (quiet_loads_) an unread bucket alone is no reason for a scan with
      // its messages and silo lock; Find_Light reads it quietly instead.
      load = rescan_needed_ || (needs_load(bucket) && !quiet_loads_);
    }
  }
  if (load) local_context_scan(ctx, "Find needs scan rebuild first", "Find prereq", bucket);
  return Find_Light(number, ticket);
}

bool Cache_T::Find_Light(const TNS& number, Ticket& ticket) {
  std::int64_t bucket = -1;
  {
    std::shared_lock lock(mutex_);
    if (state_ == Cache_State::RUNNING && on_demand_) {
      bucket = static_cast<std::int64_t>(bucket_of(number));
      if (!needs_load(bucket)) bucket = -1;
    }
  }
  // Done without the shared lock, because the load takes the monitor exclusively and a
  // std::shared_mutex cannot be upgraded. The state is therefore tested again below.
  if (bucket >= 0) load_without_lock(bucket);
  std::shared_lock lock(mutex_);
  if (state_ != Cache_State::RUNNING) {
    throw Program_Error("Called Find_Light without enabled cache (ERR295)");
  }
  const auto it = map_.find(number);
  if (it == map_.end()) return false;
  TCR record;
  // Unpacked into a local record first, so that the caller's ticket is touched only on a hit and
  // the move takes nothing from the map.
  it->second.Unpack(record);
  ticket = std::move(record.T);
  return true;
}

void Cache_T::prepare_visit(Context_Base_R& ctx, bool check_stamp) {
  if (check_stamp) {
    Check_Meta();
    bool load = false;
    {
      std::shared_lock lock(mutex_);
      load = rescan_needed_ || (needs_load(-1) && !quiet_loads_);
    }
    if (load) {
      local_context_scan(ctx, "Iterate needs scan rebuild first", "Iterate prereq", k_all_buckets);
    }
  }
  // Runs in both cases: it picks up the buckets that no scan has read, such as those left unread
  // after a counted load.
  load_all_if_needed();
}

// Asks under the shared lock first, so that visits of a fully loaded cache do not shut out other
// readers.
void Cache_T::load_all_if_needed() {
  bool load = false;
  {
    std::shared_lock lock(mutex_);
    load = state_ == Cache_State::RUNNING && needs_load(-1);
  }
  if (load) load_without_lock(-1);
}

void Cache_T::Iterate(Context_Base_R& ctx, const Record_Visitor& visit) {
  prepare_visit(ctx, true);
  std::shared_lock lock(mutex_);
  // Tested only now because prepare_visit holds no lock when it returns; from here the shared lock
  // keeps state and records fixed until the visit ends.
  if (state_ != Cache_State::RUNNING) {
    throw Program_Error("Called Iterate_Light without enabled cache (ERR294)");
  }
  visit_all(visit);
}

void Cache_T::Iterate_Light(const Record_Visitor& visit) {
  load_all_if_needed();
  std::shared_lock lock(mutex_);
  if (state_ != Cache_State::RUNNING) {
    throw Program_Error("Called Iterate_Light without enabled cache (ERR294)");
  }
  visit_all(visit);
}

// Unlike Find and Iterate it looks only at the rescan flag: buckets not yet read on demand are no
// reason to scan here.
void Cache_T::External_Check(Context_Base_R& ctx, const UBS& reason) {
  Check_Meta();
  if (Needs_Rescan()) {
    local_context_scan(ctx, "External request to check cache (" + reason + ")",
                       "External prereq (" + reason + ")", k_all_buckets);
  }
}

// The outer try turns every failure into a message, since the ticket is already saved and its
// caller must not see the change fail. The record is made and the file stamps are taken before the
// exclusive lock, so readers wait only for the short merge.
void Cache_T::Update(Context_Base_R& ctx, const TNS& number) {
  try {
    {
      std::shared_lock lock(mutex_);
      if (state_ != Cache_State::RUNNING) {
        throw Program_Error("Called Update without enabled cache (ERR179)");
      }
    }
    // The files are read before the monitor is taken; the caller's silo lock
    // keeps them from changing meanwhile.
    TCR record;
    try {
      Make_Cache_Record(ctx, number, record);
    } catch (const std::exception& e) {
      // The change is saved, and listed in the pending file since before it
      // was made: every load reads the ticket from its files again.
      UBS reason = misc::Exception_Text(e);
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      std::shared_lock lock(mutex_);
      if (cache_context_) {
        cache_context_->Message(
            Message_Level::WARNING,
            "Ticket " + Quoted(number.str()) +
                " is saved, but its search cache record could not be made: " + reason +
                "; listings show it as it was until it can be read "
                "(WRN656)",
            Message_Mode::FULL);
      }
      return;
    }
    // Keeps a copy of the record with the stamps of both files. A writeback that finds the same
    // stamps takes this record instead of reading the files again.
    Made_Record made{
        record, Stamp_Of(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::TICKETS_DATA, number)),
        Stamp_Of(paths::Ticket_File(ctx.Silo_Root, paths::Data_Kind::HISTORY_DATA, number))};
    std::unique_lock lock(mutex_);
    note_change();
    const std::size_t bucket = bucket_of(number);
    put_record(number, std::move(record));
    made_records_.insert_or_assign(number, std::move(made));
    const auto now = Clock::now();
    last_update_ = now;
    // Marks the start of a batch and is not moved by later changes, while last_update_ follows
    // each one. Writeback_Due needs both.
    if (!updates_pending_) first_pending_update_ = now;
    updates_pending_ = true;
    dirty_numbers_[bucket].insert(number);
    // Messages count buckets from one: index 0 is shown as 1.
    cache_context_->Message(Message_Level::DEBUG, "Will need to update cache " + image(bucket + 1) +
                                                      " of " + bucket_count_image() +
                                                      " for ticket “" + number.str() + "”");
  } catch (const std::exception& e) {
    std::shared_lock lock(mutex_);
    if (cache_context_) {
      cache_context_->Message(
          Message_Level::ERROR,
          "Search_Cache.Update got exception " + misc::Exception_Text(e) + " (ERR224)",
          Message_Mode::FULL);
    }
  }
}

// Takes After as seen only if the cache knew the file as Before. If the stamps differ, another
// change came in between; pending_stamp_ then stays old and the next Check_Meta asks for a rescan.
// The number is kept whatever the state.
void Cache_T::Note_Own_Pending(const File_Stamp& before, const File_Stamp& after,
                               const TNS& number) {
  std::unique_lock lock(mutex_);
  if (state_ == Cache_State::RUNNING && pending_stamp_ == before) pending_stamp_ = after;
  std::vector<TNS>& first = noted_.First;
  if (std::find(first.begin(), first.end(), number) != first.end()) return;
  // Reached only by a number not yet listed. With twelve different numbers the first ten are kept
  // and More becomes true; repeating one of the ten changes nothing.
  if (first.size() == 10) {
    noted_.More = true;
    return;
  }
  try {
    first.push_back(number);
  } catch (const std::bad_alloc&) {
    // A number that finds no memory is counted as one of the others, which keeps the promise not
    // to throw.
    noted_.More = true;
  }
}

Cache_T::Noted Cache_T::Noted_Changes() const {
  std::shared_lock lock(mutex_);
  return noted_;
}

// Works in three steps: copy the last seen state under the shared lock, read the files with no
// monitor held, then set the flag under the exclusive lock. Slow file access thus blocks no one.
// Should another thread finish a rescan between the steps, the flag merely causes one more.
void Cache_T::Check_Meta() {
  bool exists_before = false;
  File_Stamp time_before;
  UBS text_before;
  UBS root;
  UBS path;
  File_Stamp pending_before;
  UBS pending_path;
  {
    std::shared_lock lock(mutex_);
    // A rescan is already due, so reading the files could add nothing.
    if (state_ == Cache_State::RUNNING && rescan_needed_) return;
    if (state_ != Cache_State::RUNNING) {
      if (!cache_context_) return;  // never started: nowhere to report
      // The path stays empty: reported as an exception below (ERR304).
    } else {
      exists_before = stamp_exists_;
      time_before = stamp_time_;
      text_before = stamp_text_;
      root = cache_context_->Silo_Root;
      path = Cachestamp_Path(root);
      pending_before = pending_stamp_;
      pending_path = Pending_Path(cache_context_->Silo_Root);
    }
  }
  std::vector<const char*> reasons;
  if (path.empty()) {
    reasons.push_back("exception during cache check");
  } else {
    try {
      UBS text_now;
      const File_Stamp now = Read_Cachestamp(root, text_now);
      if (now.Exists && !exists_before) {
        reasons.push_back("new cachestamp");
      } else if (!now.Exists && exists_before) {
        reasons.push_back("missing cachestamp");
      } else if (now.Exists) {
        // Both are compared, so new stamp text is noticed even if the file's stamp looks the same;
        // each difference gives its own message.
        if (now != time_before) reasons.push_back("different timestamp");
        if (text_now != text_before) reasons.push_back("different cache string");
      }
      // Compares only the file's stamp, not its lines. Notes of this process were already taken
      // over by Note_Own_Pending and make no difference here.
      if (Stamp_Of(pending_path) != pending_before) reasons.push_back("pending changes");
    } catch (const std::exception&) {
      reasons.push_back("exception during cache check");
    }
  }
  if (reasons.empty()) return;
  std::unique_lock lock(mutex_);
  rescan_needed_ = true;
  for (const char* reason : reasons) {
    cache_context_->Message(Message_Level::DEBUG,
                            std::string("Search cache needs rescan (") + reason + ")");
  }
}

bool Cache_T::Needs_Rescan() const {
  std::shared_lock lock(mutex_);
  return rescan_needed_;
}

bool Cache_T::Updates_Pending() const {
  std::shared_lock lock(mutex_);
  return updates_pending_;
}

// Two limits apply to pending changes. With the default periods, a single change at 0 s is due
// after 30 s of quiet. Changes at 0, 20 and 40 s keep the quiet limit from being reached, but the
// batch is due just after 55 s, counted from the first. A requested writeback is due at once, with
// or without changes, though never for a read-only silo.
bool Cache_T::Writeback_Due(Clock::time_point now) const {
  std::shared_lock lock(mutex_);
  if (!cache_context_ || cache_context_->Config.Read_Only) return false;
  return writeback_now_ ||
         (updates_pending_ && (now - first_pending_update_ > periods_.Oldest_Change ||
                               now - last_update_ > periods_.Quiet_Time));
}

// The caller holds the monitor and the cache was set up: the bucket depends on the configuration
// in cache_context_, which is null before the first start.
std::size_t Cache_T::bucket_of(const TNS& number) const {
  return static_cast<std::size_t>(file_cache::Cache_Bucket(*cache_context_, number));
}

void Cache_T::Allow_Load_On_Demand() {
  std::unique_lock lock(mutex_);
  on_demand_allowed_ = true;
}

// Takes the new context as a parameter because cache_context_ is not replaced until after this
// decision.
bool Cache_T::may_load_on_demand(const Context_Base_R& ctx,
                                 const Context_Base_R& cache_context) const {
  {
    std::shared_lock lock(mutex_);
    if (!on_demand_allowed_) return false;
  }
  // Higher levels keep more messages, so from INFORMATION upwards the load's messages would be
  // seen and a real load is needed. Without a handler the answer is no as well.
  if (!ctx.Message_Handler || ctx.Message_Handler->Level() >= Message_Level::INFORMATION) {
    return false;
  }
  // A bucket file that could not be read is reported by a load, as before.
  const auto buckets = file_cache::Last_Bucket(cache_context) + 1;
  for (std::int64_t b = 0; b < buckets; ++b) {
    if (!readable_if_present(Cache_File_Path(cache_context, b))) return false;
  }
  return true;
}

// The loaded_ flags count only in a run started on demand; otherwise nothing is ever reported as
// unread. With flags 1, 0, 1 the answer is false for bucket 0, true for bucket 1 and true for -1.
bool Cache_T::needs_load(std::int64_t bucket) const {
  if (!on_demand_) return false;
  if (bucket >= 0) return loaded_[static_cast<std::size_t>(bucket)] == 0;
  for (const char done : loaded_) {
    if (done == 0) return true;
  }
  return false;
}

void Cache_T::load_without_lock(std::int64_t bucket) {
  std::unique_lock lock(mutex_);
  note_change();
  tw::Message_Handler& handler = cache_context_->Message_Handler;
  const tw::Message_Handler kept = handler;
  // The cache's own handler is swapped for the length of the load and put back below; the
  // exclusive monitor keeps other operations from using the replacement.
  if (quiet_loads_) handler = warnings_only();
  Counters counters;
  // Asked once before the loop, so that every bucket is judged by the same answer when its file is
  // missing.
  const bool made = buckets_made();
  for (std::size_t b = 0; b < loaded_.size(); ++b) {
    const bool wanted = bucket < 0 || b == static_cast<std::size_t>(bucket);
    // The flag is tested again under the exclusive lock: another thread may have read the bucket
    // since the caller asked.
    if (wanted && loaded_[b] == 0) {
      // DEFER and the null context belong together: rebuilding a damaged bucket reads ticket
      // files, which needs a silo lock that is not held here.
      scan_one_file(b, counters, false, On_Damage::DEFER, nullptr, made);
    }
  }
  handler = kept;
}

std::uint64_t Cache_T::Change_Stamp() const {
  std::shared_lock lock(mutex_);
  return change_stamp_;
}

// Draws from the process-wide counter rather than adding one to the old value, which could give
// two caches the same stamp.
void Cache_T::note_change() { change_stamp_ = next_change_stamp(); }

UBS Cache_T::bucket_count_image() const { return image(file_stamps_.size()); }

// Scans under the caller's silo lock when there is one, else under a reader lock on a private
// context, so the caller's own context never gains a lock. False means that some file was not read
// or the scan failed; enable_locked then gives up the start, while lookups go on with the records
// held.
bool Cache_T::local_context_scan(Context_Base_R& ctx, const UBS& message, const UBS& reason,
                                 std::int64_t only_bucket) {
  if (inner_lock::ops::Have_Lock(ctx)) {
    // Taking a second lock here could wait behind a writer that waits for
    // the caller's lock.
    ctx.Message(Message_Level::INFORMATION, message);
    std::unique_lock lock(mutex_);
    // False for release: the lock belongs to the caller and must still be held after the scan.
    return scan_locked(ctx, false, only_bucket);
  }
  Context_Base_R local;
  try {
    if (ctx.Message_Handler) {
      local.Attach_Message_Handler_From(ctx);
    } else {
      // Falls back to the cache's handler, read under the shared lock. That lock ends with this
      // block, before the silo lock is asked for, which keeps the lock order.
      std::shared_lock lock(mutex_);
      local.Attach_Message_Handler_From(*cache_context_);
    }
    local.Copy_Silo_Info(ctx);
    local.Program_Name = ctx.Program_Name;
    local.Message(Message_Level::INFORMATION, message);
    inner_lock::Scoped_Silo_Lock silo_lock(local, inner_lock::Scoped_Silo_Lock::Kind::READER,
                                           reason);
    // Taken after the silo lock, so a wait for another process does not block this process's
    // readers. Here the scan is told to release the silo lock itself.
    std::unique_lock lock(mutex_);
    return scan_locked(local, true, only_bucket);
  } catch (const std::exception& e) {
    local.Message(
        Message_Level::ERROR,
        "Search_Cache.Local_Context_Scan got exception " + misc::Exception_Text(e) + " (ERR454)",
        Message_Mode::FULL);
    return false;
  }
}

void Cache_T::Stop_Cache_Tasks() {
  // All three are asked first and then waited for: each takes its request
  // as soon as it is between two cycles, whatever the others do.
  for (Cache_Task* task : {&scanner_, &rebuilder_, &writeback_}) task->Ask_To_Stop();
  for (Cache_Task* task : {&scanner_, &rebuilder_, &writeback_}) task->Wait_Until_Stopped();
}

// Expects Stop_Cache_Tasks to have run; the join of writeback_ also waits for its final writeback.
void Cache_T::Join_Cache_Tasks() {
  scanner_.Join();
  rebuilder_.Join();
  writeback_.Join();
}

// Gives up the locks only: the file objects stay in their vectors until the cache is destroyed.
void Cache_T::Release_Kept_Files() {
  std::unique_lock lock(mutex_);
  for (const auto* files : {&counted_files_, &streamed_files_}) {
    for (const auto& file : *files) file->Unlock();
  }
}

void Raise_Not_Set_For_Start() {
  throw Program_Error("Shouldn't be calling into search cache without setting enabled (ERR245)");
}

void Raise_Not_Set_For_Running() {
  throw Program_Error("Shouldn't be calling into search cache without setting enabled (ERR176)");
}

}  // namespace tw::search_cache
