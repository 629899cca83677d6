// The attachment preview cache (Squish_Attachments). A preview is three
// texts that the preview script tw_squish writes for a stored attachment
// file into three temporary files, which the helper process runs on
// request (SQUISH_ATTACHMENT): a metadata part, a content part and a date
// part. Each server process keeps the previews it has made in memory, keyed
// by the stored file's path, and keeps the total size of the content parts
// within the silo's max_squish_attachments_cache by dropping the entries
// used least recently (by their last use to the second, then by path).
//
// The cache is a monitor: one mutex guards the entries, the last-use order,
// the total and the limit. A lookup, the limit update, and the insertion
// with its reaping are three separate locked steps; the helper call and the
// reading of the files happen outside the lock, so one slow script holds up
// no hits. Two requests that miss on one attachment both run the script;
// the later insertion replaces the earlier. Lock order: the silo lock (the
// caller's), then the cache's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/context.hpp"
#include "core/string_types.hpp"
#include "core/ticket_types.hpp"

namespace tw::squish_attachments {

struct Preview {
  UBS Metadata;
  UBS Content;
  UBS Date;
  bool operator==(const Preview&) const = default;
};

class Squish_Cache_T {
 public:
  // The time of a use, as "%Y-%m-%d %H:%M:%S" (the local clock unless a
  // test gives another).
  using Clock_Text = std::function<UBS()>;
  static constexpr std::int32_t Default_Limit = 15728640;

  explicit Squish_Cache_T(Clock_Text clock = {});

  // On a hit fills Preview from the entry, renews its last use and returns
  // true; on a miss changes nothing and returns false.
  bool Lookup_And_Touch(const UBS& path, Preview& preview);

  // Makes Limit the limit; true when it differs from the one before. A
  // limit below 1 raises Constraint_Error "max_squish_attachments_cache
  // must be at least 1, not <n> (ERR648)" and changes nothing.
  bool Set_Limit(std::int32_t limit);

  // Stores Preview for Path (replacing an entry for it) with its content
  // size, then, while the total is above the limit, drops the least
  // recently used entries. Tells Ctx (VERBOSE, CONSOLE_ONLY) "Total
  // attachment cache size is  <total>" and, when it reaps, "Total attachment
  // cache too large, reaping" and "Total attachment cache size is now
  // <total> after removing  <count> item(s)".
  void Insert(Context_Base_R& ctx, const UBS& path, const Preview& preview);

  // For tests and reports.
  std::size_t Entries() const;
  std::int64_t Total() const;
  std::int32_t Limit() const;
  bool Holds(const UBS& path) const;

 private:
  struct Entry {
    Preview Texts;
    UBS Last_Access;
    std::int64_t Content_Size = 0;
  };
  // (last use, path), least recent first.
  using Last_Access_Entry = std::pair<UBS, UBS>;

  Clock_Text clock_;
  mutable std::mutex mutex_;
  std::map<UBS, Entry> entries_;
  std::set<Last_Access_Entry> last_access_;
  std::int64_t total_ = 0;
  std::int32_t limit_ = Default_Limit;
};

// The process's cache.
Squish_Cache_T& Squish_Cache();

// The preview of attachment Number (from 1) of T, read by the caller under
// the silo reader lock of Ctx (which it keeps holding): from Cache when it
// holds the stored file's path ("Cache hit for “squish attachment”",
// VERBOSE, CONSOLE_ONLY, to Ctx), else made by the helper: tw_squish writes
// <Temp_Prefix>amd-R, act-R and aid-R (R 11 random symbols), which are read
// (each whole) and removed, and the preview is inserted into Cache after
// its limit is set from Ctx's max_squish_attachments_cache (the
// configuration read into Ctx first, silo_meta::Read; a change is told
// to the server context: "Max squish attachments cache changed to  <n>",
// VERBOSE). Raises, with nothing cached and the three files removed, for:
// Number below 1, beyond T's attachments, or of a hidden attachment
// (Constraint_Error "Ticket “N” has no visible attachment number <A>
// (ERR640)"); a damaged stored name (ERR635); the helper unreachable or
// silent for rivazu_comms::Squish_Reply_Wait; a helper that stopped the
// script at its time limit (Program_Error "The helper stopped the preview
// script at its time limit (ERR639)"); a file the script did not write
// (Read_Whole_File's failure, ERR273 when it cannot be read); a limit below
// 1 (ERR648).
Preview Squish(Client_Context_R& ctx, const Ticket& t, std::int32_t number,
               Squish_Cache_T& cache = Squish_Cache());

}  // namespace tw::squish_attachments
