#include "silo/lock/inner_lock_steps.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "silo/lock/lock_chain.hpp"
#include "silo/lock/lock_holder.hpp"
#include "silo/lock/lock_limits.hpp"
#include "silo/lock/lock_state_file.hpp"
#include "silo/lock/lock_wakeup.hpp"
#include "silo/lock/outer_lock.hpp"
#include "silo/lock/unreleased_entries.hpp"

namespace tw::inner_lock::ops {

namespace {

using namespace inner_lock_states;
using Clock = std::chrono::steady_clock;

const std::string k_advice =
    ".  Perhaps another Tidewell process crashed while holding the lock.  If no one else is "
    "using Tidewell on this silo, try manually deleting the lock_state file.";

UBS lock_state_path(const Context_Base_R& ctx) {
  return paths::Meta_Path(ctx.Silo_Root, "lock_state");
}

std::string current_exception_text() { return misc::Exception_Text(std::current_exception()); }

// What a waiting request needs gone before it can be granted.
enum class Wanted { Reader, Writer };

// A file that cannot be read lets the request try.
bool state_would_grant(const Context_Base_R& ctx, Wanted wanted, std::int64_t stale_age) {
  return Peek_Would_Grant(ctx.Silo_Root, wanted == Wanted::Writer, stale_age).value_or(true);
}

// The waiting of one silo-lock request between its refused attempts: a pause
// of 0.2 to 0.6 s that a change of lock_state cuts short. A woken request
// first looks at the file: while it still refuses the request, the same
// pause goes on, so that of many waiters woken by one change only those
// that may get in come back to the outer lock. A pause that ends always
// leads to an attempt (which also breaks stale entries).
class Request_Wait {
 public:
  Request_Wait(Context_Base_R& ctx, Wanted wanted, const lock_limits::Lock_Limits& limits)
      : ctx_(ctx),
        wanted_(wanted),
        wake_ups_(limits.Wake_Ups),
        watch_(limits.Watch_Silo),
        stale_age_(limits.Stale_Entry_Age),
        pause_(limits.Retry_Base, limits.Retry_Spread, limits.Wake_Spread) {}

  // Under the outer lock, after a refused attempt: makes the wake-up of the
  // silo (and its watch) exist before anyone can change lock_state again.
  void Arm() {
    if (!wakeup_ && wake_ups_) {
      wakeup_ = lock_wakeup::For_Silo(paths::Meta_Dir(ctx_.Silo_Root), watch_);
    }
  }
  // Under the outer lock, after this attempt's own write: the changes so far.
  void Take_Snapshot() {
    if (wakeup_) seen_ = wakeup_->Snapshot(lock_wakeup::Change::State);
  }
  // After the outer lock is released: until the pause's end, or a change
  // after which the file lets the request in.
  void Wait() {
    while (!pause_.Wait(wakeup_.get(), lock_wakeup::Change::State, seen_)) {
      // The snapshot comes before the look, so a change after it still wakes.
      seen_ = wakeup_->Snapshot(lock_wakeup::Change::State);
      if (state_would_grant(ctx_, wanted_, stale_age_)) return;
    }
  }

 private:
  Context_Base_R& ctx_;
  const Wanted wanted_;
  const bool wake_ups_, watch_;
  const std::int64_t stale_age_;
  lock_wakeup::Retry_Pause pause_;
  std::shared_ptr<lock_wakeup::Silo_Wakeup> wakeup_;
  std::uint64_t seen_ = 0;
};

// Write_And_Unlock_State; a waiting request takes its snapshot of the
// changes while the state it leaves is still current (silo/lock/lock_chain.hpp).
void write_and_unlock(Context_Base_R& ctx, Inner_Lock_State& state, Request_Wait* waiting) {
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) {
    throw Program_Error("Write_And_Unlock_State hasn't got outer lock! (ERR262)");
  }
  std::function<void()> snapshot;
  if (waiting != nullptr) snapshot = [waiting] { waiting->Take_Snapshot(); };
  lock_chain::Give_Back(ctx, state, snapshot);
  unreleased_entries::Written(ctx);
}

void report_time_taken(Context_Base_R& ctx, Clock::time_point start, const char* kind) {
  Clock::duration elapsed = Clock::now() - start;
  if (elapsed > std::chrono::seconds(1)) {
    ctx.Message(Message_Level::VERBOSE,
                "Took " + number_formats::Duration_Image(elapsed, 2) + " seconds to obtain " +
                    kind + " lock.",
                Message_Mode::FULL);
  }
}

std::int64_t now_stamp() { return misc_calendar::Current_Seconds_Since_Epoch(); }

void give_back_at_exit() { Give_Back_Kept_Entries(); }

// Ctx gave up entries that may still be in lock_state: the process keeps
// them until a lock step has taken them out, at the latest when it ends.
void keep_for_later(const Context_Base_R& ctx) noexcept {
  unreleased_entries::Keep(ctx);
  static std::once_flag at_exit;
  try {
    std::call_once(at_exit, [] { std::atexit(give_back_at_exit); });
  } catch (const std::exception&) {
  }
}

}  // namespace

UBS Make_Lock_ID(const Context_Base_R& ctx) {
  UBS id = ctx.Program_Name.empty() ? UBS("IDNK") : ctx.Program_Name;
  id += " __ " + platform::User_Name().str();
  id += " __ " + platform::Host_Name();
  id += " __ " + std::to_string(platform::Process_ID());
  id += " __ " + rng::Random_String(12);
  id += " __ " + lock_holder::Own_Namespace();
  return id;
}

std::optional<bool> Peek_Would_Grant(const UBS& silo_root, bool writer, std::int64_t stale_age) {
  Inner_Lock_State state;
  try {
    lock_state_file::Loaded_File file =
        lock_state_file::Load(paths::Meta_Path(silo_root, "lock_state"));
    if (file.Text()) {
      std::istringstream in(*file.Text());
      Read_Lock_State_File(in, state);
    }
    unreleased_entries::Leave_Out_Of_Look(silo_root, state);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::int64_t now = misc_calendar::Current_Seconds_Since_Epoch();
  auto held = [&](const Lock_Pair_Vectors& list) {
    for (const Lock_Pair& pair : list) {
      if (pair.TIMESTAMP >= now - stale_age && pair.TIMESTAMP <= now + stale_age) return true;
    }
    return false;
  };
  if (held(state.Exclusive)) return false;
  return writer ? !held(state.Readers) : !held(state.Waiting);
}

void Lock_And_Load_State(Context_Base_R& ctx, Inner_Lock_State& state) {
  const UBS path = lock_state_path(ctx);
  if (ctx.Lock_ID.empty()) ctx.Lock_ID = Make_Lock_ID(ctx);
  if (!lock_chain::Take(ctx, state)) {
    if (!outer_lock::ops::Have_Outer_Lock(ctx)) {
      // Without a silo it is the caller's fault; otherwise the wait was
      // given up, and its message said why.
      if (!ctx.Silo_Set) throw Program_Error("Lock_And_Load_State didn't get outer lock! (ERR261)");
      throw Lock_Given_Up("The silo " + Quoted(ctx.Silo_Root) +
                          " could not be locked, so nothing was done (ERR261)");
    }
    try {
      lock_state_file::Loaded_File file = lock_state_file::Load(path);
      if (file.Text()) {
        std::istringstream in(*file.Text());
        Read_Lock_State_File(in, state);
      }
      lock_chain::Loaded(ctx, std::move(file));
    } catch (const std::exception& e) {
      throw Program_Error("Lock_And_Load_State got exception " + misc::Exception_Text(e) +
                          " in \xE2\x80\x9C" + path + "\xE2\x80\x9D (ERR269)");
    }
  }
  unreleased_entries::Leave_Out(ctx, state);
}

void Write_And_Unlock_State(Context_Base_R& ctx, Inner_Lock_State& state) {
  write_and_unlock(ctx, state, nullptr);
}

void Check_Outer_Lock_Released(Context_Base_R& ctx, std::string_view where) {
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) return;
  if (!lock_chain::Abandon(ctx)) outer_lock::ops::Unlock(ctx);
  ctx.Message(
      Message_Level::WARNING,
      ctx.Program_Name + " still holding lock on exit from " + std::string(where) + "! (WRN263)",
      Message_Mode::FULL);
}

void Request_Reader_Entry(Context_Base_R& ctx, bool exclusive_when_free) {
  const lock_limits::Lock_Limits limits = lock_limits::Current_Lock_Limits();
  const Clock::time_point start = Clock::now();
  Request_Wait waiting(ctx, Wanted::Reader, limits);
  for (;;) {
    // Every attempt starts afresh, so a lock_state deleted by hand clears
    // what the previous attempt saw.
    Inner_Lock_State state;
    Lock_And_Load_State(ctx, state);
    Maybe_Break_Inner_Locks(ctx, state);
    if (!Has_Exclusive(state) && !Has_Waiting(state)) {
      const bool exclusive = exclusive_when_free && !Has_Readers(state);
      if (exclusive) {
        Add_Exclusive(state, ctx.Lock_ID, now_stamp());
      } else {
        Add_Reader(state, ctx.Lock_ID, now_stamp());
      }
      Write_And_Unlock_State(ctx, state);
      (exclusive ? ctx.X_Lock_Held : ctx.R_Lock_Held) = true;
      report_time_taken(ctx, start, "read");
      Check_Outer_Lock_Released(ctx, "lock_R");
      return;
    }
    waiting.Arm();
    write_and_unlock(ctx, state, &waiting);
    Clock::duration elapsed = Clock::now() - start;
    if (elapsed > limits.Reader_Give_Up_After) {
      std::string text =
          "Giving up on reader lock on silo " + Quoted(ctx.Silo_Root) + k_advice + " (ERR241)";
      ctx.Message(Message_Level::ERROR, text, Message_Mode::FULL);
      throw Lock_Error(text);
    }
    if (elapsed > limits.Reader_Warn_After) {
      ctx.Message(Message_Level::WARNING,
                  ctx.Program_Name + " waiting for reader lock on silo " + Quoted(ctx.Silo_Root) +
                      k_advice + " (WRN264)",
                  Message_Mode::CONSOLE_ONLY);
    }
    waiting.Wait();
  }
}

void Request_Exclusive_Entry(Context_Base_R& ctx) {
  const lock_limits::Lock_Limits limits = lock_limits::Current_Lock_Limits();
  const Clock::time_point start = Clock::now();
  const std::int64_t request_stamp = now_stamp();
  bool registered = false;
  Request_Wait waiting(ctx, Wanted::Writer, limits);
  try {
    for (;;) {
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      Maybe_Break_Inner_Locks(ctx, state);
      if (!Has_Readers(state) && !Has_Exclusive(state)) {
        // Stamped now, not at the start of the request: the time spent waiting
        // must not count against the holder's 60 s.
        Add_Exclusive(state, ctx.Lock_ID, now_stamp());
        if (registered) Remove_Waiting(state, ctx.Lock_ID);
        Write_And_Unlock_State(ctx, state);
        ctx.X_Lock_Held = true;
        report_time_taken(ctx, start, "exclusive");
        Check_Outer_Lock_Released(ctx, "lock_X");
        return;
      }
      if (!registered) {
        Add_Waiting(state, ctx.Lock_ID, request_stamp);
        registered = true;
      }
      waiting.Arm();
      write_and_unlock(ctx, state, &waiting);
      Clock::duration elapsed = Clock::now() - start;
      if (elapsed > limits.Writer_Give_Up_After) {
        std::string text =
            "Giving up on exclusive lock on silo " + Quoted(ctx.Silo_Root) + k_advice + " (ERR240)";
        ctx.Message(Message_Level::ERROR, text, Message_Mode::FULL);
        Inner_Lock_State last;
        Lock_And_Load_State(ctx, last);
        Remove_Waiting(last, ctx.Lock_ID);
        Write_And_Unlock_State(ctx, last);
        registered = false;
        throw Lock_Error(text);
      }
      if (elapsed > limits.Writer_Warn_After) {
        ctx.Message(Message_Level::WARNING,
                    ctx.Program_Name + " waiting for exclusive lock on silo " +
                        Quoted(ctx.Silo_Root) + k_advice + " (WRN265)",
                    Message_Mode::CONSOLE_ONLY);
      }
      waiting.Wait();
    }
  } catch (...) {
    // A waiting entry that may still be in the file must not keep readers
    // out until it turns stale.
    if (registered && !ctx.X_Lock_Held) keep_for_later(ctx);
    throw;
  }
}

bool Exchange_Reader_Entry(Context_Base_R& ctx) {
  const Clock::time_point start = Clock::now();
  try {
    Inner_Lock_State loaded;
    Lock_And_Load_State(ctx, loaded);
    Inner_Lock_State state = loaded;
    Remove_Reader(state, ctx.Lock_ID);
    if (Has_Stale_Entries(state, now_stamp()) || Has_Readers(state) || Has_Exclusive(state)) {
      Write_And_Unlock_State(ctx, loaded);
      return false;
    }
    Add_Exclusive(state, ctx.Lock_ID, now_stamp());
    Write_And_Unlock_State(ctx, state);
  } catch (const std::exception&) {
    // The two steps that follow meet the same failure and report it.
    if (outer_lock::ops::Have_Outer_Lock(ctx) && !lock_chain::Abandon(ctx)) {
      outer_lock::ops::Unlock(ctx);
    }
    return false;
  }
  ctx.R_Lock_Held = false;
  ctx.X_Lock_Held = true;
  report_time_taken(ctx, start, "exclusive");
  return true;
}

void Lock_Silo_R_For_Share(Context_Base_R& ctx) {
  try {
    Request_Reader_Entry(ctx);
  } catch (const Lock_Given_Up&) {
    Check_Outer_Lock_Released(ctx, "lock_R-exception");
    throw;
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Lock_Silo_R, " + current_exception_text() + " (ERR301)");
    Check_Outer_Lock_Released(ctx, "lock_R-exception");
    throw;
  }
}

void Unlock_Own_Entries(Context_Base_R& ctx) noexcept {
  bool given_up = false;
  try {
    if (ctx.R_Lock_Held || ctx.X_Lock_Held) {
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      Remove_Reader(state, ctx.Lock_ID);
      ctx.R_Lock_Held = false;
      Remove_Exclusive(state, ctx.Lock_ID);
      ctx.X_Lock_Held = false;
      Remove_Waiting(state, ctx.Lock_ID);
      given_up = true;
      Write_And_Unlock_State(ctx, state);
      given_up = false;
    }
    Check_Outer_Lock_Released(ctx, "unlock");
  } catch (...) {
    // The flags are cleared but the entries may still be in the file.
    if (given_up) keep_for_later(ctx);
    unreleased_entries::Note_Failed_Release(ctx.Silo_Root);
    try {
      rewrite::Put_Line_Error("Exception in Unlock_Silo, " + current_exception_text());
      Check_Outer_Lock_Released(ctx, "unlock-exception");
    } catch (...) {
    }
  }
}

void Give_Back_Kept_Entries() noexcept {
  std::vector<unreleased_entries::Silo_Entries> kept;
  try {
    kept = unreleased_entries::Kept();
  } catch (const std::exception&) {
    return;
  }
  for (const unreleased_entries::Silo_Entries& silo : kept) {
    Context_Base_R ctx;
    try {
      ctx.Silo_Set = true;
      ctx.Silo_Root = silo.Silo_Root;
      ctx.Program_Name = silo.Program_Name;
      // One of the ids being given back, so that no id need be made.
      ctx.Lock_ID = silo.Lock_IDs.front();
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      Write_And_Unlock_State(ctx, state);
    } catch (...) {
      try {
        rewrite::Put_Line_Error("Exception in Unlock_Silo, " + current_exception_text());
        Check_Outer_Lock_Released(ctx, "unlock-exception");
      } catch (...) {
      }
    }
  }
}

}  // namespace tw::inner_lock::ops
