#include "silo/lock/outer_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/logger.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/paths.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "silo/lock/lock_holder.hpp"
#include "silo/lock/lock_limits.hpp"
#include "silo/lock/lock_wakeup.hpp"
#include "silo/lock/outer_lock_guard.hpp"

namespace tw::outer_lock::ops {

namespace {

std::string current_exception_text() { return misc::Exception_Text(std::current_exception()); }

// What this process's lock files hold: its lock id and a line feed (nothing
// without an id).
std::string own_line(const Context_Base_R& ctx) {
  return ctx.Lock_ID.empty() ? std::string() : ctx.Lock_ID + "\n";
}

// What a look at a lock file found: its age in whole seconds and its
// holder's lock id, empty unless the file holds exactly one whole line (as
// it does not yet between its creation and the write of its line).
struct File_Look {
  std::int64_t Age = 0;
  std::string Holder;
  outer_lock::File_Identity Identity;  // of the file looked at
};

constexpr off_t k_longest_holder_line = 4096;

// The line of the open lock file Fd, without its line feed.
std::string holder_line(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > k_longest_holder_line) return "";
  // One byte more than its size: a file that grew since is not one line.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (text.empty() || text.find('\n') != text.size() - 1) return "";
  text.pop_back();
  return text;
}

// Nothing when the file vanished or its time cannot be read. A file that
// cannot be opened (another user's) is looked at by its time alone.
std::optional<File_Look> look_at_file(const std::string& path) {
  struct stat st;
  File_Look look;
  // A link in the file's place is looked at itself, never its target.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool seen = ::fstat(fd, &st) == 0;
    if (seen && S_ISREG(st.st_mode)) look.Holder = holder_line(fd, st);
    ::close(fd);
    if (!seen) return std::nullopt;
  } else if (::lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  look.Identity = {st.st_dev, st.st_ino, st.st_mtim, st.st_size, look.Holder};
  try {
    Time modified{std::chrono::seconds(st.st_mtim.tv_sec) +
                  std::chrono::microseconds(st.st_mtim.tv_nsec / 1000)};
    look.Age =
        misc_calendar::Current_Seconds_Since_Epoch() - misc_calendar::Seconds_Since_Epoch(modified);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return look;
}

// The back-offs of one Lock call. A back-off is a pause of 0.1 to 0.4 s that
// a removal of the lock file cuts short; a retry that finds the file taken
// again goes on with the same pause, and only pauses that ran to their end
// are counted. It gives up when the count is already over the limit as a
// new pause would begin.
class Back_Off {
 public:
  Back_Off(Context_Base_R& ctx, const std::string& path, const lock_limits::Lock_Limits& limits)
      : ctx_(ctx),
        path_(path),
        limits_(limits),
        pause_(limits.Back_Off_Base, limits.Back_Off_Spread, limits.Wake_Spread) {}

  // The lock file's removals counted so far, taken just before an attempt,
  // or 0 while nothing watches.
  std::uint64_t Before_Attempt() {
    return wakeup_ ? wakeup_->Snapshot(lock_wakeup::Change::Lock_File) : 0;
  }

  // After an attempt that found the file taken. The first time it starts
  // watching the directory and asks for an immediate retry (the file may
  // have gone before the watch began); from then on it waits.
  void After_Taken(std::uint64_t seen) {
    if (!wakeup_ && limits_.Wake_Ups) {
      wakeup_ = lock_wakeup::For_Silo(paths::Meta_Dir(ctx_.Silo_Root), limits_.Watch_Silo);
      if (wakeup_->Watching()) return;
    }
    wait(wakeup_.get(), seen);
  }

  // After an attempt that failed for another reason (the directory is
  // missing): a plain pause.
  void After_Failure() { wait(nullptr, 0); }

  // What kept the last attempt at breaking a stale file from the break
  // lock ("" when it was had), for the message of a give-up.
  void Break_Trouble(std::string trouble) { trouble_ = std::move(trouble); }

 private:
  void wait(lock_wakeup::Silo_Wakeup* wakeup, std::uint64_t seen) {
    if (!pause_.Running() && count_ > limits_.Max_Back_Offs) {
      ctx_.Message(Message_Level::ERROR,
                   ctx_.Program_Name + " cannot get lock on " + Quoted(path_) +
                       ".  Perhaps another Tidewell process crashed while holding the lock, or "
                       "the underlying filesystem did something silly.  If no one else is using "
                       "Tidewell on this silo, try manually deleting this lock file." +
                       break_advice(),
                   Message_Mode::FULL);
      throw Lock_Given_Up("Outer lock on " + Quoted(path_) + " not obtained (ERR676)");
    }
    if (pause_.Wait(wakeup, lock_wakeup::Change::Lock_File, seen)) ++count_;
  }

  // When the lock file was stale but the break lock could not be had: what
  // to do about it.
  std::string break_advice() const {
    if (trouble_.empty()) return "";
    if (trouble_.ends_with("is held by another process")) {
      return "  The lock file is stale, but " + trouble_ +
             ": end that process (fuser -v names it), or, if no Tidewell process is using "
             "this silo, delete both files.";
    }
    return "  The lock file is stale, but " + trouble_ +
           ": make it an ordinary file that every user of the silo may read, or delete it.";
  }

  Context_Base_R& ctx_;
  const std::string& path_;
  const lock_limits::Lock_Limits& limits_;
  lock_wakeup::Retry_Pause pause_;
  std::shared_ptr<lock_wakeup::Silo_Wakeup> wakeup_;
  int count_ = 0;
  std::string trouble_;
};

// A file is stale when it is older than the limit, or at once when its
// holder ran on this host and is gone (silo/lock/lock_holder.hpp). Its break
// puts a lock file of this process in its place: true when the context now
// holds the lock. A break that another process is doing, or that finds
// another file under the name by then, leaves the file to the next attempt.
bool maybe_break_stale_file(Context_Base_R& ctx, const std::string& path,
                            const lock_limits::Lock_Limits& limits, Back_Off& back_off) {
  const std::optional<File_Look> look = look_at_file(path);
  if (!look || look->Age < 0) return false;
  if (look->Age <= limits.Stale_Outer_Age &&
      (look->Holder.empty() || !lock_holder::Is_Gone(look->Holder, look->Age))) {
    return false;
  }
  Outer_Lock_Guard::Break_Result broken;
  try {
    broken = The_Outer_Lock_Guard().Break(path, look->Identity, own_line(ctx));
  } catch (const std::exception&) {
    return false;
  }
  if (!broken.Told.empty()) {
    ctx.Message(Message_Level::WARNING, broken.Told, Message_Mode::FULL);
  }
  back_off.Break_Trouble(broken.Trouble);
  if (!broken.Taken && !broken.Removed) return false;
  const std::string text = ctx.Program_Name + " breaking stale outer lock on silo " +
                           Quoted(ctx.Silo_Root) + ", age  " + std::to_string(look->Age) +
                           " seconds, removing file " + Quoted(path);
  ctx.Message(Message_Level::WARNING, text + ". (WRN256)", Message_Mode::FULL);
  logger::Write(ctx, text);
  return broken.Taken;
}

}  // namespace

UBS Give_Lock_State_Lock(const Context_Base_R& ctx) {
  try {
    return paths::Meta_Path(ctx.Silo_Root, "lock_state.lock");
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Outer_Lock.Ops.Give_Lock_State_Lock, " +
                            ctx.Program_Name + ", " + current_exception_text());
    throw;
  }
}

void Lock(Context_Base_R& ctx) {
  const UBS path = Give_Lock_State_Lock(ctx);
  const lock_limits::Lock_Limits limits = lock_limits::Current_Lock_Limits();
  Back_Off back_off(ctx, path, limits);
  try {
    if (!ctx.Silo_Set) {
      throw Program_Error("Current silo not set when calling Outer_Lock.Ops.Lock! (ERR259)");
    }
    if (ctx.Outer_Lock_Held) {
      throw Program_Error("Outer_Lock.Ops.Lock called when lock already held! (ERR257)");
    }
    const std::string holder = own_line(ctx);
    for (;;) {
      const std::uint64_t seen = back_off.Before_Attempt();
      try {
        The_Outer_Lock_Guard().Lock(path, holder);
        break;
      } catch (const Lock_Error&) {
        if (maybe_break_stale_file(ctx, path, limits, back_off)) break;
        back_off.After_Taken(seen);
      } catch (const Name_Error&) {
        back_off.After_Failure();
      }
    }
    ctx.Outer_Lock_Held = true;
  } catch (const Lock_Given_Up&) {
    // Told as the error message above.
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Outer_Lock.Ops.Lock, " + ctx.Program_Name + ", " +
                            current_exception_text());
  }
}

void Unlock(Context_Base_R& ctx) {
  const UBS path = Give_Lock_State_Lock(ctx);
  try {
    if (!ctx.Silo_Set) {
      throw Program_Error("Current silo not set when calling Outer_Lock.Ops.Unlock! (ERR260)");
    }
    if (!ctx.Outer_Lock_Held) {
      throw Program_Error("Outer_Lock.Ops.Unlock called when lock not already held! (ERR258)");
    }
    try {
      The_Outer_Lock_Guard().Unlock(path);
    } catch (const std::exception&) {
      ctx.Message(Message_Level::WARNING,
                  ctx.Program_Name + " ignoring exception " + Quoted(current_exception_text()) +
                      " when releasing outer lock. (WRN266)",
                  Message_Mode::CONSOLE_ONLY);
    }
    ctx.Outer_Lock_Held = false;
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Outer_Lock.Ops.Unlock, " + ctx.Program_Name + ", " +
                            current_exception_text());
  }
}

bool Have_Outer_Lock(const Context_Base_R& ctx) { return ctx.Outer_Lock_Held; }

}  // namespace tw::outer_lock::ops
