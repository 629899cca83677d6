// The search cache: the summary record (TCR) of every ticket of the silo a
// process serves, held in memory behind one monitor, kept in step with the
// bucket files that all processes of the silo share (selection/cache/cache_files.hpp)
// and driven by three background threads (scanner, rebuilder, writeback).
//
// Life: NOT_SET at start; Set_Cache_Enabled allows the cache
// (ENABLE_REQUESTED); Enable_Cache reads the silo configuration, loads the
// bucket files and only then becomes RUNNING and starts the threads. A start
// that fails leaves the state as it was, so the next operation tries again.
// Stop_Cache_Tasks ends the threads; the writeback thread first writes back
// pending changes.
//
// Between processes: a writeback rewrites the bucket files that hold changed
// tickets (each re-read under the exclusive silo lock first, then replaced
// through a temporary file) and writes a new random cachestamp; other
// processes notice the new stamp (Check_Meta) and re-read the bucket files
// whose stamp changed. A record read from a file never replaces this
// process's own pending record of that ticket.
//
// After interrupted runs (selection/cache/search_cache_heal.cpp): every load
// and scan also reads again the tickets that the pending-changes file lists
// (selection/cache/pending_changes.hpp) and writes them back; a bucket file
// that does not decode whole is rebuilt from the ticket files, never used or
// written as far as it could be read. Once the silo's bucket files were made
// (a cachestamp or some bucket file exists) every one of them must exist: a
// missing one is rebuilt in the same way, and a writeback on a silo without
// any makes all of them.
//
// Ownership: a program makes one Cache_T and hands it to its contexts through
// their handles (core/search_cache_handle.hpp); every thread's context may
// share it. The cache stops and joins its threads when it is destroyed.
//
// Locks: the silo lock first, then the monitor (a std::shared_mutex: readers
// share it, changes take it alone). Operations that need a scan take a silo
// reader lock on a private context, unless the caller's context already
// holds a silo lock, which the scan then works under (and leaves held).
// Messages go through a context's handler in mode NONE unless named; counts
// are written with one blank in front.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "selection/cache/cache_texts.hpp"
#include "selection/cache/packed_record.hpp"
#include "selection/cache/search_cache_index.hpp"
#include "selection/cache/search_cache_tasks.hpp"
#include "selection/cache/sorted_candidates.hpp"

namespace tw::search_cache {

enum class Cache_State { RUNNING, ENABLE_REQUESTED, NOT_SET, DESTROYED };

// The waits of the threads and the writeback delays.
struct Cache_Periods {
  std::chrono::milliseconds Scanner = std::chrono::seconds(5);
  std::chrono::milliseconds Rebuilder_Poll = std::chrono::seconds(10);
  std::chrono::milliseconds Rebuilder_Settle = std::chrono::seconds(5);
  std::chrono::milliseconds Writeback_Poll = std::chrono::seconds(5);
  std::chrono::milliseconds Oldest_Change = std::chrono::seconds(55);
  std::chrono::milliseconds Quiet_Time = std::chrono::seconds(30);
};

// Loads the silo configuration into a context (silo_meta::Read by default).
using Config_Reader = std::function<void(Context_Base_R&)>;

// Called once per record, in ascending ticket-number order, under the shared
// monitor lock: it must not call an operation that changes the cache.
// The record is a decoded copy, valid during the call only.
using Record_Visitor = std::function<void(const TCR&)>;
// The same for a visitor that takes the records as the cache holds them.
using Packed_Visitor = std::function<void(const Packed_Record&)>;

// What a narrowed visit visits (Cache_T::Visit_Narrowed): called under the
// shared monitor lock with the cache's indexes, appends to Candidates the
// records to visit (in any order, a record possibly more than once) and
// returns true; or returns false when the indexes cannot narrow the visit.
using Narrower =
    std::function<bool(const Record_Index&, std::vector<const Packed_Record*>& candidates)>;

// What Cache_T::Stream, Cache_T::Visit_In_Parallel and Cache_T::Visit_Narrowed
// hand the records to, on worker threads, in parts: a part is one bucket
// file (records in file order) or one range of the cache's records or of
// those a narrowed visit names (ascending number order).
// Begin comes first, on the calling thread, with the number of workers and
// of parts. The others come from the worker threads; Worker names the
// worker (0 .. workers - 1), which works on one thread at a time (not
// always the same one: they come from the process's thread pool) and on one
// part at a time: Part_Start with about as many records as the part holds, its
// records, then Part_Done. All run under the shared monitor lock and must not
// call an operation that changes the cache.
class Stream_Sink {
 public:
  virtual ~Stream_Sink() = default;
  virtual void Begin(std::size_t workers, std::size_t parts) = 0;
  virtual void Part_Start(std::size_t worker, std::size_t part, std::size_t records) = 0;
  virtual void Take(std::size_t worker, const TCR& record) = 0;
  // A record held in memory, as the cache holds it, with a record of the
  // worker's own to decode it into (its storage is reused); by default
  // decoded and handed to Take.
  virtual void Take_Packed(std::size_t worker, const Packed_Record& record, TCR& scratch) {
    record.Unpack(scratch);
    Take(worker, scratch);
  }
  virtual void Part_Done(std::size_t worker, std::size_t part) = 0;
};

class Cache_T {
 public:
  explicit Cache_T(Config_Reader reader = {}, Cache_Periods periods = {});
  Cache_T(const Cache_T&) = delete;
  Cache_T& operator=(const Cache_T&) = delete;
  // Stops the threads and waits for them (the final writeback included).
  ~Cache_T();

  // Shared. False when disabled; true for ENABLE_REQUESTED, false for
  // RUNNING. NOT_SET: Program_Error "Shouldn't be calling into search cache
  // without setting enabled (ERR245)"; DESTROYED: "... when it's been
  // destroyed (ERR246)".
  bool Should_Start_Cache() const;
  // Shared. True for RUNNING, false for ENABLE_REQUESTED. NOT_SET:
  // Program_Error "... without setting enabled (ERR176)"; DESTROYED: "...
  // when it's been destroyed (ERR177)".
  bool Is_Cache_Running() const;
  // Shared. False while NOT_SET (the program has not asked for the cache),
  // true in every other state. Never raises.
  bool Is_Cache_Set() const;
  // Exclusive. ENABLE_REQUESTED from any state but RUNNING (a running cache
  // stays running).
  void Set_Cache_Enabled();
  // Exclusive: forbids starting the cache from now on; then WARNING through
  // Ctx: "Search cache disabled.  This will likely invalidate the cache so it
  // will need manually rebuilding or undefined behaviour may occur (WRN505)".
  void Disable_Cache(Context_Base_R& ctx);
  // Exclusive: the writeback thread writes at its next turn (also with
  // nothing changed: then only a new cachestamp).
  void Request_Writeback();

  // Exclusive. From now on Enable_Cache may start the cache without loading
  // the bucket files: when the enabling context's handler keeps no
  // INFORMATION message (so the messages of a load would not be seen) and
  // every bucket file that exists is an ordinary file this process may read
  // (its status and access rights; none is opened), each bucket is read when an
  // operation first needs one of its records (Find: the number's bucket;
  // Iterate and Scan: all; a writeback: the buckets it rewrites). For
  // programs that run one operation and end: a damaged record in a bucket
  // that the operation never needs is then not reported.
  void Allow_Load_On_Demand();

  // Starts the cache for Ctx's silo: shares Ctx's handler, copies its silo,
  // reads the configuration, loads every bucket file (message "Initial cache
  // load…", lock reason "Start cache"), becomes RUNNING, starts the threads.
  // Needs no silo lock; when Ctx holds one the load works under it.
  // Throws, leaving the state as it was: Program_Error "Cannot enable cache
  // if it's enabled already or destroyed (ERR175)"; "Current silo isn't set
  // (ERR201)"; the configuration reader's failures; file_cache's failures for
  // fewer than 2 buckets; Program_Error "Search cache could not be loaded,
  // so it is not started (ERR706)" when the load failed (reported before).
  void Enable_Cache(Context_Base_R& ctx);
  // Should_Start_Cache and, when true, Enable_Cache, as one step: of several
  // threads that find the cache asked for, one starts it and the others wait
  // for that start and then find it running. Raises as those two.
  void Enable_If_Requested(Context_Base_R& ctx);
  // Asks each thread that exists to stop and waits until it has taken the
  // request (between two of its cycles), not for its end. Nothing when the
  // cache was never started.
  void Stop_Cache_Tasks();
  // Waits until the threads have ended (after Stop_Cache_Tasks).
  void Join_Cache_Tasks();
  // Exclusive. For a program that ends after its threads have ended and
  // keeps the cache until then: gives up the locks on the bucket files that
  // the cache keeps mapped (of the counted load and of Stream_Numbers),
  // which it reads no more, so that other processes may write them in place
  // at once, not only once the system has dropped the ended process's
  // mappings. Nothing may be read from the cache after it.
  void Release_Kept_Files();
  // For a program that ends after one operation, while Ctx (its context)
  // holds the exclusive silo lock: the writeback thread's final writeback,
  // with its messages, done now on the calling thread under that lock, so
  // that the change and its writeback take one lock cycle. Only when the
  // writeback thread waits between its cycles: it is stopped then and ends
  // without a final writeback of its own. Ctx's lock is given back in every
  // case; failures are reported as the thread reports them (ERR453), never
  // raised. Call before Stop_Cache_Tasks.
  void Final_Writeback_Under(Context_Base_R& ctx);

  // Check_Meta, a rescan when needed (of Number's bucket only; message "Find
  // needs scan rebuild first", lock reason "Find prereq"), then Find_Light.
  bool Find(Context_Base_R& ctx, const TNS& number, Ticket& ticket);
  // Shared, no stamp check. When Number is cached, its ticket (without
  // entries and attachments) into Ticket and true; else false, Ticket
  // unchanged. Not RUNNING: Program_Error "Called Find_Light without enabled
  // cache (ERR295)". A bucket not loaded yet (Allow_Load_On_Demand) is read
  // first, without a silo lock (bucket files are only ever replaced whole).
  bool Find_Light(const TNS& number, Ticket& ticket);
  // Check_Meta, a full rescan when needed ("Iterate needs scan rebuild
  // first", "Iterate prereq"), then Iterate_Light.
  void Iterate(Context_Base_R& ctx, const Record_Visitor& visit);
  // Shared for the whole iteration, no stamp check. Not RUNNING:
  // Program_Error "Called Iterate_Light without enabled cache (ERR294)".
  // Buckets not loaded yet are read first, as for Find_Light.
  void Iterate_Light(const Record_Visitor& visit);
  // For programs that run one operation: when the cache was started without
  // loading the buckets (Allow_Load_On_Demand), has read none yet, holds no
  // change of this process and Ctx's handler keeps no INFORMATION message,
  // reads every bucket file under a silo reader lock (lock reason "Iterate
  // prereq"; none when Ctx holds a silo lock) and hands each record to Sink
  // on worker threads (parts are the bucket files; a thread per bucket, up to
  // twice the processors), keeping none of them, and returns true. Of a
  // damaged file, the records before the damage are visited, then those of
  // the bucket's other tickets made from their files (all of them for a file
  // missing once the bucket files were made); the file is written anew at
  // the writeback. A damaged or unreadable file is reported after
  // the visits, in bucket order, as a scan reports it (WRN970, ERR341). A
  // failure of Sink stops the visits and passes on once every thread has
  // ended (the failure of the lowest bucket, when several failed). In every
  // other case returns false and visits nothing: use Iterate.
  bool Stream(Context_Base_R& ctx, Stream_Sink& sink);
  // Stream for a selection that needs of each record only that it is there:
  // when Stream may run, under the same silo reader lock, into Numbers the
  // number of every record of every bucket file, bucket after bucket and in
  // file order (a record that occurs twice, twice), none decoded, and true.
  // Every file must read whole, and every record's first and last history
  // stamps hold a date (at least ten characters, not all blanks), as a
  // selection reads them; else, and when Stream may not run, false with
  // Numbers empty and nothing sent, and the caller visits as before (which
  // reports what it finds). Numbers is in no other order.
  bool Stream_Numbers(Context_Base_R& ctx, TNS_Vectors& numbers);
  // Visits every record as Iterate (Check_Stamp) or Iterate_Light does, with
  // the same stamp check, rescan, messages and failures, but hands the
  // records to Sink on worker threads and returns true: streamed from the
  // bucket files when Stream may run, else from memory in consecutive ranges
  // of at least Records_Per_Worker records (at most one per processor, at
  // least two, at most sixteen), under the shared lock. Returns false and
  // visits nothing when neither would use two threads (fewer records held
  // than twice Records_Per_Worker): use Iterate. A failure of Sink passes on
  // once every thread has ended (that of the lowest part).
  bool Visit_In_Parallel(Context_Base_R& ctx, Stream_Sink& sink, bool check_stamp,
                         std::size_t records_per_worker);
  // Visits the records that Narrow names, in ascending number order, as
  // Iterate (Check_Stamp) or Iterate_Light visits every record: the same
  // stamp check, rescan, messages and failures. Total becomes the number of
  // records held. Returns false, before anything else and with nothing
  // visited or sent, when the cache is not RUNNING, holds buckets not read
  // yet (Allow_Load_On_Demand), or when Narrow, asked first, declines or
  // names more than Most records; else true. Should Narrow decline once the
  // cache is prepared, every record is visited. The records are handed over
  // packed, as the cache holds them, to Visit on the calling thread; or,
  // with Sink, when the records named make at least two parts of Per_Worker
  // (as Visit_In_Parallel counts its parts), to Sink on worker threads in
  // that many consecutive runs in ascending number order.
  bool Visit_Narrowed(Context_Base_R& ctx, bool check_stamp, const Narrower& narrow,
                      std::size_t most, const Packed_Visitor& visit, std::size_t& total,
                      Stream_Sink* sink = nullptr, std::size_t per_worker = 0);
  // Shared: whether the indexes hold exactly what indexes made anew from
  // the records would hold. For tests.
  bool Indexes_In_Step() const;
  // Check_Meta and a full rescan when needed ("External request to check
  // cache (<Reason>)", lock reason "External prereq (<Reason>)").
  void External_Check(Context_Base_R& ctx, const UBS& reason);
  // Exclusive. Record_Pending_Change (selection/cache/pending_changes.hpp)
  // noted a change of this process in the pending file, which looked like
  // Before and now looks like After: when this cache had last seen it as
  // Before, it takes After as seen, so the note causes no rescan. The note
  // was of Number's change, which Noted_Changes keeps. Never throws.
  void Note_Own_Pending(const File_Stamp& before, const File_Stamp& after, const TNS& number);
  // The changes this process noted in the pending file: the first ten
  // numbers (each once), and whether there were others.
  struct Noted {
    std::vector<TNS> First;
    bool More = false;
  };
  Noted Noted_Changes() const;
  // After a change of Number's files; Ctx holds a silo lock. Remakes the
  // record and marks it pending. Never throws. A record that cannot be made
  // from the files (a history line that does not read) is a WARNING, mode
  // FULL, since the change is saved and listed in the pending file: "Ticket
  // “<Number>” is saved, but its search cache record could not be made:
  // <text>; listings show it as it was until it can be read (WRN656)".
  // Other failures are reported at ERROR, mode FULL, as "Search_Cache.Update
  // got exception <text> (ERR224)" (not RUNNING: ERR179 inside). Nothing is
  // changed either way.
  void Update(Context_Base_R& ctx, const TNS& number);

  // Exclusive. Ctx holds a silo lock, which is released. Reads the bucket
  // files whose stamp changed and merges their records; then reads again,
  // from their files, the tickets that the pending file lists (changes that
  // no writeback has written yet: a ticket whose ticket or history file is
  // gone leaves the cache) and marks them pending here, so that this process
  // writes them back. A bucket file that does not decode whole, or that is
  // missing once the bucket files were made, is rebuilt from the ticket files
  // of its numbers, with WARNING (mode FULL) Damaged_Bucket_Text
  // (selection/cache/cache_files.hpp, WRN970), and written anew at the next
  // writeback. Never throws: failures are reported (ERR342, ERR341; a ticket
  // of a damaged bucket that cannot be read: ERR239 as the build reports
  // it; a listed ticket that cannot be read: WRN971, it stays listed; a
  // pending file that cannot be read: WRN974). A read-only silo's cache
  // reads, but never marks or writes anything.
  void Scan(Context_Base_R& ctx);
  // Exclusive. Ctx holds the exclusive silo lock, which is released.
  // Re-reads, rebuilds and replaces every bucket with pending numbers and
  // every damaged bucket (wholly from the ticket files), then writes a new
  // cachestamp and removes from the pending file the numbers of the buckets
  // replaced (a failure there: WARNING WRN975; the numbers stay listed and
  // are read again by the next load). A bucket whose file does not decode
  // whole is rebuilt from the ticket files, never written from the records
  // that could be read. A missing bucket file is rebuilt in the same way
  // (WRN970) when the bucket files were made before; on a silo without any,
  // every missing one is written from the records held. Also removes
  // temporary files in meta older than an hour (core/temporary_files.hpp;
  // one that cannot be removed: WARNING WRN973). Never throws; the numbers
  // of buckets not replaced stay pending. A failure to write the files
  // while every ticket not written is listed in the pending file (so the
  // next load reads it from its files) is a WARNING, mode FULL, naming as
  // saved the tickets whose files exist (a number noted by a creation that
  // failed or was killed is left out): "Ticket “<n>” is saved, but the
  // search cache could not be written: <text>; it will be brought up to date
  // from the ticket files (WRN615)" ("Tickets “<n>”, “<m>” are saved", at
  // most ten named, then "and <k> more"; "The search cache could not be
  // written: ..." when no such ticket was pending). Every other failure is
  // ERROR, mode FULL, ERR296.
  void Writeback_Updates(Context_Base_R& ctx);
  // Sets the rescan flag when the cachestamp changed, or when the pending
  // file changed other than by this process's own notes. Never throws.
  void Check_Meta();
  bool Needs_Rescan() const;
  bool Updates_Pending() const;
  // Shared: a writeback was requested, or changes are pending and the oldest
  // is older than Oldest_Change or the latest older than Quiet_Time. Never
  // true for a read-only silo.
  bool Writeback_Due(std::chrono::steady_clock::time_point now) const;

  const Cache_Periods& Periods() const { return periods_; }

  // Shared. A stamp of the records' state, unique in the process: it changes
  // (under the exclusive monitor) before any record of this cache is added,
  // replaced or removed, and no two caches ever show the same value. Equal
  // stamps read before and after a visit prove that the visit saw the
  // records of that stamp.
  std::uint64_t Change_Stamp() const;

 private:
  struct Counters {
    long long scanned = 0;
    long long updated = 0;
    long long added = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };

  // What a bucket file that does not decode whole leads to.
  enum class On_Damage {
    REBUILD,  // a scan under a silo lock: rebuild the bucket in memory now
    DEFER,    // read without a silo lock: leave it to the next locked scan
    REWRITE   // a writeback: the caller writes it anew from the ticket files
  };

  // The records of one bucket made from the ticket files, ascending by
  // number, and the ERR239 texts of the tickets that could not be read.
  struct Rebuilt_Bucket {
    std::vector<TCR> Records;
    std::vector<UBS> Failures;
  };

  // One bucket file as read and decoded, before its records are merged.
  struct Bucket_Load {
    bool Skipped = false;  // its stamp is the one of the last read
    bool Missing = false;  // no file (only when forced)
    bool Hole = false;     // no file although the bucket files were made
    File_Stamp Stamp;
    // In file order, packed, each in a map node of its own, so that merging
    // moves no record and allocates nothing.
    std::vector<Packed_Maps::node_type> Records;
    UBS Decode_Failure;  // the record reader's failure text
    UBS Failure;         // the text of a failure that stops the file
  };

  // A bucket file or the cachestamp that could not be written (a full disk):
  // the next load makes up for it from the pending file.
  class Write_Failure : public Use_Error {
   public:
    using Use_Error::Use_Error;
  };
  // The first failure of a writeback's files, and whether every failure was
  // a Write_Failure.
  struct Writeback_Failure {
    UBS Text;
    bool Writing_Only = true;
    void Note(const std::exception& e);
    void Note(const UBS& text, bool writing);
    bool Empty() const { return Text.empty(); }
  };
  // Pieces, written one after the other, become Path's content
  // (Replace_Bucket_File, selection/cache/bucket_rewrite.hpp); a spare it
  // refused is told as a warning to the cache's context. Throws
  // Write_Failure.
  void replace_file(const UBS& path, const std::vector<std::string_view>& pieces);

  // What a scan reads: one bucket (0 .. N - 1), all of them, or none (then
  // only the pending file's tickets).
  static constexpr std::int64_t k_all_buckets = -1;
  static constexpr std::int64_t k_no_bucket = -2;

  // All below: the caller holds mutex_ exclusively unless stated.
  bool scan_locked(Context_Base_R& ctx, bool release, std::int64_t only_bucket);
  // Made: buckets_made(), as it was before the caller changed any file.
  bool scan_one_file(std::size_t bucket, Counters& counters, bool force, On_Damage damage,
                     Context_Base_R* locked, bool made);
  // Reads and decodes one bucket file; sends nothing and changes nothing, so
  // several buckets may be loaded at once by worker threads. With Made, a
  // missing file is a Hole, unless it is to be written anew anyway.
  Bucket_Load load_bucket(std::size_t bucket, bool force, bool made) const;
  // Every bucket loaded, on up to eight threads.
  std::vector<Bucket_Load> load_all_buckets(bool made) const;
  // Whether the silo's bucket files were made: a cachestamp or some bucket
  // file exists. Every bucket file must exist then.
  bool buckets_made() const;
  // The messages of reading Bucket and the merge of its records, in file
  // order; false when the file could not be read.
  bool apply_bucket(std::size_t bucket, Bucket_Load& load, Counters& counters, On_Damage damage,
                    Context_Base_R* locked);
  // The records of Bucket from the ticket files (Ctx holds a silo lock).
  // Only reads: callable under the shared monitor lock, from any thread.
  // Throws when the ticket folder cannot be listed.
  Rebuilt_Bucket rebuild_records(const Context_Base_R& ctx, std::size_t bucket) const;
  // Bucket's records in the map become Records (moved from); with Keep_Own
  // this process's own pending records of the bucket stay instead.
  void replace_bucket_records(std::size_t bucket, std::vector<TCR>& records, bool keep_own);
  // A damaged bucket rebuilt in memory from the ticket files, keeping this
  // process's own pending records, and marked to be written anew.
  void rebuild_in_memory(Context_Base_R& ctx, std::size_t bucket, const UBS& decode_failure);
  // The pending file's tickets read again from their files and marked.
  void read_pending(Context_Base_R& ctx);
  // Updates_Pending with the times of a change now (not for a read-only
  // silo).
  void mark_updates_pending();
  // Writes Bucket anew wholly from the ticket files; its numbers join
  // Written.
  bool rebuild_bucket_file(Context_Base_R& ctx, std::size_t bucket, Writeback_Failure& failure,
                           TNS_Sets& written);
  // The writeback's last steps: the written numbers leave the pending file,
  // old temporary files leave meta.
  void finish_writeback(Context_Base_R& ctx, const TNS_Sets& written);
  // The writeback's first step: with Made, every missing bucket file is
  // reported (WRN970) and marked to be written anew from the ticket files;
  // without, the missing files are returned, to be written from the map.
  std::vector<std::size_t> find_missing_buckets(bool made);
  // Writes each of Buckets' files from the records held in the map; true
  // when some file was written (the first failure's text into Failure).
  bool write_buckets_from_map(const std::vector<std::size_t>& buckets, Writeback_Failure& failure);
  // Reports a writeback that failed only to write files (Failure, whose
  // first cause is Reason): WRN615 when every number still pending here is
  // listed in the pending file, else ERR296. Changed: the numbers pending
  // when the writeback began; those without ticket files are not named.
  void report_write_failure(const std::exception& failure, const UBS& reason,
                            const TNS_Sets& changed);
  // A writeback that failed before it could write (its lock step, say):
  // while changes of saved tickets wait to be written back, the same warning
  // (report_write_failure); otherwise ERROR "Search_Cache.<Where> got
  // exception <failure> (<Code>)" through Ctx. Takes the monitor.
  void report_writeback_failure(Context_Base_R& ctx, const std::exception& failure,
                                const char* where, const char* code);
  bool read_only() const;
  // Monitor held exclusively: a new Change_Stamp, before records change.
  void note_change();
  // The progress messages of a stretch of records in which nothing else is
  // sent, collected to be sent together (send_progress).
  // Keeps: the handler keeps INFORMATION messages (taken once, at the
  // start of the stretch).
  struct Progress {
    Progress(const Counters& counters, const Message_Handler& handler)
        : seconds(counters.start),
          keeps(handler && handler->Level() >= Message_Level::INFORMATION) {}
    Text_Batch texts;
    Seconds_So_Far seconds;
    bool keeps;
  };
  Progress start_progress(const Counters& counters) const {
    return Progress(counters, cache_context_->Message_Handler);
  }
  // The only changes of map_, which keep index_ in step with it.
  // put_record packs Record; the bytes of a held record are replaced in
  // place, so its address stays.
  void put_record(const TNS& number, const TCR& record);
  Packed_Maps::iterator erase_record(Packed_Maps::iterator it);
  void erase_record(const TNS& number);
  void clear_records();
  // Shared lock held: every record, decoded, to Visit in number order.
  void visit_all(const Record_Visitor& visit) const;
  void visit_all_packed(const Packed_Visitor& visit) const;
  void merge_record(Packed_Maps::node_type&& node, Counters& counters, Progress& progress);
  void writeback_locked(Context_Base_R& ctx);
  bool rewrite_bucket(Context_Base_R& ctx, std::size_t bucket, Counters& counters,
                      Writeback_Failure& failure, TNS_Sets& written);
  // rewrite_bucket for a bucket not read in this run (on demand): the file is
  // re-read and its records copied as bytes (selection/cache/bucket_splice.hpp),
  // none decoded; the bucket stays unread, so a later need reads the new file.
  // Counts the file's records as a re-read would, with its progress messages.
  bool splice_bucket(Context_Base_R& ctx, std::size_t bucket, Counters& counters,
                     Writeback_Failure& failure, TNS_Sets& written);
  // The writeback's rebuild of a dirty number's record from its files
  // (Remake_Cache_Record): the record that Update made is taken instead when
  // neither file changed since (same stamps), since reading them again gives
  // the same record. Monitor held exclusively.
  bool remake_record(const Context_Base_R& ctx, const TNS& number, TCR& record);
  std::size_t bucket_of(const TNS& number) const;
  UBS bucket_count_image() const;
  // No monitor lock held. Returns whether the scan completed with every file
  // read.
  bool local_context_scan(Context_Base_R& ctx, const UBS& message, const UBS& reason,
                          std::int64_t only_bucket);
  // The writeback thread's final step for W: the writeback when changes
  // are pending (under W's exclusive lock, taken here unless W holds it),
  // with the DEBUG messages and the ERR453 report of a failure.
  void final_writeback(Context_Base_R& w);
  // Enable_Cache with start_mutex_ held.
  void enable_locked(Context_Base_R& ctx);
  void start_tasks(Context_Base_R& ctx);
  // Check_Meta and the rescan or load that Iterate (Check_Stamp) or
  // Iterate_Light needs before it visits. No monitor lock held.
  void prepare_visit(Context_Base_R& ctx, bool check_stamp);
  // Reads the buckets not loaded yet (on demand), without a silo lock. No
  // monitor lock held.
  void load_all_if_needed();
  // Shared lock held: Stream may run for a context with Handler.
  bool may_stream(const tw::Message_Handler& handler) const;
  // Shared lock held: where each of Parts consecutive ranges of the records
  // starts, and the end. The cuts are kept and reused while the number of
  // records stays within an eighth of what it was when they were made: any
  // cuts give ranges that together hold every record once, in order, so
  // they need only be about even, and walking the records to cut them anew
  // takes a while.
  std::vector<Packed_Maps::const_iterator> range_starts(std::size_t parts) const;
  // Whether Enable_Cache may leave the buckets unread (see
  // Allow_Load_On_Demand). No monitor lock held.
  bool may_load_on_demand(const Context_Base_R& ctx, const Context_Base_R& cache_context) const;
  // Shared lock held: Bucket (or, for -1, some bucket) is not loaded yet.
  bool needs_load(std::int64_t bucket) const;
  // No monitor lock held: reads what needs_load names without a silo lock.
  // After a counted load its INFORMATION messages are not sent: the load's
  // messages were all sent at the start.
  void load_without_lock(std::int64_t bucket);
  // The counted load (selection/cache/search_cache_count.cpp): for a run that
  // may load on demand but keeps INFORMATION or VERBOSE messages (no DEBUG),
  // with no pending changes listed, the first load counts the records of the
  // mapped bucket files and sends exactly the messages a full load would,
  // then leaves every bucket unread, to be read on demand. No monitor lock
  // held.
  bool may_count_load(const Context_Base_R& ctx, const Context_Base_R& cache_context) const;
  // Monitor held exclusively, silo lock held, at the first load. False, with
  // nothing sent or changed, when a full load could send other messages or
  // counts: a bucket file missing, unreadable or damaged, a record out of
  // order or in another bucket's file.
  bool count_all_buckets(Counters& counters);
  // The records of one bucket file, mapped in File (and populated here), or
  // below zero when the file does not count (as count_all_buckets). Any
  // thread.
  long long count_bucket_file(std::size_t bucket, const Mapped_Cache_File& file) const;
  // The progress message of a scan, every tenth record scanned, into
  // Progress when the handler keeps it; send_progress sends the collected
  // texts.
  void note_progress(const Counters& counters, Progress& progress) const;
  void send_progress(Progress& progress);
  // Appends its text to Out, Seconds being the time taken so far.
  static void append_progress_text(UBS& out, const Counters& counters, std::string_view seconds);
  // Monitor held exclusively: a handler for the cache's context that passes
  // on only WARNING and ERROR messages to its handler.
  tw::Message_Handler warnings_only() const;

  Config_Reader reader_;
  Cache_Periods periods_;
  std::mutex start_mutex_;  // one Enable_Cache at a time; taken before mutex_
  mutable std::shared_mutex mutex_;

  std::unique_ptr<Context_Base_R> cache_context_;
  Cache_State state_ = Cache_State::NOT_SET;
  bool starting_ = false;
  bool disabled_ = false;
  bool on_demand_allowed_ = false;
  bool on_demand_ = false;    // this run started without loading the buckets
  std::vector<char> loaded_;  // per bucket: read at least once (on demand only)
  bool count_load_ = false;   // the first load may be counted
  bool quiet_loads_ = false;  // the first load was counted
  std::vector<std::unique_ptr<Mapped_Cache_File>> counted_files_;   // the files it counted
  std::vector<std::unique_ptr<Mapped_Cache_File>> streamed_files_;  // of Stream_Numbers
  // Every record packed (selection/cache/packed_record.hpp); the visits
  // decode each into a scratch record of the visiting thread.
  Packed_Maps map_;
  std::uint64_t change_stamp_;
  // The narrowed visits' candidates sorted under change_stamp_.
  mutable Sorted_Candidates sorted_candidates_;
  Record_Index index_{map_};  // kept in step with map_
  // The cuts of range_starts: the first number of every range but the
  // first, and how many records there were. Taken under mutex_.
  mutable std::mutex cuts_mutex_;
  mutable std::vector<TNS> cuts_;
  mutable std::size_t cuts_count_ = 0;
  File_Stamp stamp_time_;
  bool stamp_exists_ = false;
  UBS stamp_text_;
  bool rescan_needed_ = false;
  bool updates_pending_ = false;
  std::chrono::steady_clock::time_point first_pending_update_;
  std::chrono::steady_clock::time_point last_update_;
  bool writeback_now_ = false;
  std::vector<TNS_Sets> dirty_numbers_;
  std::vector<File_Stamp> file_stamps_;
  // The records that Update made of dirty numbers, with the stamps of the
  // ticket and history files they were read from.
  struct Made_Record {
    TCR Record;
    File_Stamp Ticket;
    File_Stamp History;
  };
  std::map<TNS, Made_Record> made_records_;
  // The pending file as this process last read or wrote it.
  File_Stamp pending_stamp_;
  Noted noted_;  // Note_Own_Pending's numbers
  // Damaged buckets that the next writeback writes anew from the ticket
  // files.
  std::set<std::size_t> rebuild_buckets_;

  // The final writeback was done by Final_Writeback_Under: the writeback
  // thread ends without one.
  std::atomic<bool> final_taken_{false};

  // Last members: destroyed (and joined) first.
  Cache_Task scanner_;
  Cache_Task rebuilder_;
  Cache_Task writeback_;
};

// What a cache that was never set up raises (a context without a cache gets
// the same, selection/selection_cache.hpp): from Should_Start_Cache,
// Program_Error "Shouldn't be calling into search cache without setting
// enabled (ERR245)"; from Is_Cache_Running, the same with ERR176.
[[noreturn]] void Raise_Not_Set_For_Start();
[[noreturn]] void Raise_Not_Set_For_Running();

}  // namespace tw::search_cache
