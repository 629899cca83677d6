/*
 * Produces attachment previews and keeps them in a size-bounded memory cache. Squish resolves the
 * stored file's path and asks the cache; on a miss it copies the file to a private folder, has the
 * helper run the script, reads the three outputs, sets the limit from the configuration and
 * inserts the result. The cache holds each entry twice, by path in entries_ and by last use in
 * last_access_, and total_ is the sum of the content sizes. Each change to one of these must be
 * matched in the others under the same lock.
 */
#include "web/pages/squish_attachments.hpp"

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/rng.hpp"
#include "core/time_format.hpp"
#include "silo/silo_meta.hpp"
#include "web/pages/stored_files.hpp"
#include "web/server/global_server.hpp"
#include "web/server/helper_link.hpp"
#include "web/server/temp_folders.hpp"

namespace tw::squish_attachments {

namespace {

// The widest unit comes first, so comparing two texts compares the times: "09:59:59" sorts before
// "10:00:00". The order of last_access_ depends on this.
UBS local_clock_text() { return time_format::Format_Time("%Y-%m-%d %H:%M:%S", Clock_Now()); }

// " <n>": a number as the messages show it.
UBS image(std::int64_t n) { return " " + std::to_string(n); }

// The three output files of one run of the preview script, removed when
// the object goes (whatever the script wrote, also after a failure).
struct Output_Files {
  UBS Metadata, Content, Date;
  Output_Files() {
    const UBS prefix = platform::Temp_Prefix();
    // One random part serves all three names, which the prefixes amd-, act- and aid- keep apart.
    const UBS r = rng::Random_String(11);
    Metadata = prefix + "amd-" + r;
    Content = prefix + "act-" + r;
    Date = prefix + "aid-" + r;
  }
  ~Output_Files() {
    for (const UBS* path : {&Metadata, &Content, &Date}) file_system::Unlink(path->c_str());
  }
  Output_Files(const Output_Files&) = delete;
  Output_Files& operator=(const Output_Files&) = delete;
};

// The stored file the preview script reads: a copy in a private folder of
// the server's own, made with no link below the silo followed, under the
// stored file's own name and with its modification time, so that the script
// (which opens its file by name) sees what it would see of the stored file
// and never a link's target planted in the silo. Removed with the object.
struct Source_Copy {
  UBS Folder, Path;
  Source_Copy(const UBS& silo_root, const UBS& stored)
      : Folder(platform::Temp_Prefix() + "asq-" + rng::Random_String(11)) {
    // Stands before the try block, so that a failure to make the folder does not lead to removing
    // whatever already has that name.
    temp_folders::Make_Private_Directory(Folder);
    // A constructor that throws gets no destructor call, so the folder must be removed here when
    // the copy fails.
    try {
      // Takes the part after the last slash: "a/b/x.pdf" gives "x.pdf". Without a slash, npos + 1
      // wraps to 0 and the whole name is used.
      Path = paths::Join(Folder, stored.substr(stored.rfind('/') + 1));
      temp_folders::Copy_To_New_File(silo_root, stored, Path, true);
    } catch (...) {
      remove();
      throw;
    }
  }
  ~Source_Copy() { remove(); }
  Source_Copy(const Source_Copy&) = delete;
  Source_Copy& operator=(const Source_Copy&) = delete;

 private:
  // Runs in the destructor and in a catch handler, where a second exception must not get out, so a
  // failed removal is ignored.
  void remove() noexcept {
    try {
      temp_folders::Remove_Tree(Folder);
    } catch (...) {
    }
  }
};

UBS read_output(const UBS& path) {
  try {
    return misc::Read_Whole_File(path);
  } catch (const Name_Error& e) {
    // The script wrote no such file: as a file that cannot be read.
    throw Program_Error("Read_Whole_File got exception " + misc::Exception_Text(e) + " (ERR273)");
  }
}

}  // namespace

Squish_Cache_T::Squish_Cache_T(Clock_Text clock)
    : clock_(clock ? std::move(clock) : Clock_Text(local_clock_text)) {}

bool Squish_Cache_T::Lookup_And_Touch(const UBS& path, Preview& preview) {
  // The clock is a function supplied by the creator, so it is called before the lock is taken.
  const UBS now = clock_();
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return false;
  preview = found->second.Texts;
  // The old pair must go while the entry still holds the old time, since that time is part of the
  // key being erased.
  last_access_.erase({found->second.Last_Access, path});
  found->second.Last_Access = now;
  last_access_.insert({now, path});
  return true;
}

bool Squish_Cache_T::Set_Limit(std::int32_t limit) {
  if (limit < 1) {
    throw Constraint_Error("max_squish_attachments_cache must be at least 1, not " +
                           std::to_string(limit) + " (ERR648)");
  }
  const std::lock_guard lock(mutex_);
  // exchange returns the previous limit. A lowered limit drops nothing by itself; the next Insert
  // does the reaping.
  return std::exchange(limit_, limit) != limit;
}

void Squish_Cache_T::Insert(Context_Base_R& ctx, const UBS& path, const Preview& preview) {
  const UBS now = clock_();
  // Messages are collected under the lock and sent after its release, so that message output does
  // not hold up other requests.
  std::vector<UBS> reports;
  {
    const std::lock_guard lock(mutex_);
    const auto old = entries_.find(path);
    // For a path already present, its old time and size are taken out first; otherwise the size
    // would be counted twice and a stale pair would remain.
    if (old != entries_.end()) {
      last_access_.erase({old->second.Last_Access, path});
      total_ -= old->second.Content_Size;
    }
    Entry& entry = entries_[path];
    entry = Entry{preview, now, static_cast<std::int64_t>(preview.Content.size())};
    last_access_.insert({now, path});
    total_ += entry.Content_Size;
    reports.push_back("Total attachment cache size is " + image(total_));
    if (total_ > limit_) {
      reports.push_back("Total attachment cache too large, reaping");
      std::int64_t removed = 0;
      // With limit 100 and sizes A 60, B 30 and a new C 50, the total is 140; dropping A, the
      // oldest, leaves 80 and the loop ends. A preview larger than the limit is itself dropped
      // again. The limit is at least 1 and an empty cache has total 0, so begin() is never taken
      // from an empty set.
      while (total_ > limit_) {
        const auto first = last_access_.begin();
        const auto victim = entries_.find(first->second);
        total_ -= victim->second.Content_Size;
        entries_.erase(victim);
        last_access_.erase(first);
        ++removed;
      }
      reports.push_back("Total attachment cache size is now " + image(total_) + " after removing " +
                        image(removed) + " item(s)");
    }
  }
  for (const UBS& report : reports) {
    ctx.Message(Message_Level::VERBOSE, report, Message_Mode::CONSOLE_ONLY);
  }
}

std::size_t Squish_Cache_T::Entries() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::int64_t Squish_Cache_T::Total() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

std::int32_t Squish_Cache_T::Limit() const {
  const std::lock_guard lock(mutex_);
  return limit_;
}

bool Squish_Cache_T::Holds(const UBS& path) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(path);
}

Squish_Cache_T& Squish_Cache() {
  static Squish_Cache_T cache;
  return cache;
}

Preview Squish(Client_Context_R& ctx, const Ticket& t, std::int32_t number, Squish_Cache_T& cache) {
  // The order of the tests matters: the sign is checked before the cast and the range before the
  // element is accessed.
  if (number < 1 || static_cast<std::size_t>(number) > t.ATTACHMENTS.size() ||
      t.ATTACHMENTS[static_cast<std::size_t>(number) - 1].HIDDEN) {
    throw Constraint_Error("Ticket " + Quoted(t.NUMBER.str()) +
                           " has no visible attachment number " + std::to_string(number) +
                           " (ERR640)");
  }
  const UBS path = stored_files::Stored_File(ctx, t, static_cast<std::size_t>(number));
  Preview preview;
  if (cache.Lookup_And_Touch(path, preview)) {
    ctx.Message(Message_Level::VERBOSE, "Cache hit for “squish attachment”",
                Message_Mode::CONSOLE_ONLY);
    return preview;
  }
  {
    // The block bounds the life of the temporary files: the outputs are read inside it, and both
    // objects clean up at its end or on an exception.
    const Source_Copy source(ctx.Silo_Root, path);
    const Output_Files files;
    rivazu_comms::Rivazu_Message message;
    message.Kind = rivazu_comms::Rivazu_Command::SQUISH_ATTACHMENT;
    message.Squish_Source = source.Path;
    message.Squish_Metadata_File = files.Metadata;
    message.Squish_Content_File = files.Content;
    message.Squish_Date_File = files.Date;
    if (helper_link::Current().Send_Wait(message, rivazu_comms::Squish_Reply_Wait) ==
        rivazu_comms::Rivazu_Reply::FAILED) {
      throw Program_Error("The helper stopped the preview script at its time limit (ERR639)");
    }
    preview.Metadata = read_output(files.Metadata);
    preview.Content = read_output(files.Content);
    preview.Date = read_output(files.Date);
  }
  silo_meta::Read(ctx);
  const std::int32_t limit = ctx.Config.max_squish_attachments_cache;
  // Comes before Insert, so that reaping uses the current limit and a limit below 1 raises before
  // anything is cached.
  if (cache.Set_Limit(limit)) {
    global_server::Get_Server_Context().Message(
        Message_Level::VERBOSE, "Max squish attachments cache changed to " + image(limit));
  }
  cache.Insert(ctx, path, preview);
  return preview;
}

}  // namespace tw::squish_attachments
