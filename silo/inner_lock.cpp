/*
 * Grants and releases the silo lock for one context by editing the shared lock_state file under
 * the outer lock. Lock_Silo_R and Lock_Silo_X repeat the same step: load the state, break stale
 * entries, decide, write and unlock, then pause and try again until granted or out of time.
 * Writers first pass The_Writer_Gate and stay in it until Unlock_Silo or a failed request. The
 * context's Lock_ID ties it to its entries, and its two flags say what it holds. A failed load or
 * write leaves the outer lock held, so the catch blocks call Check_Outer_Lock_Released.
 */
#include "silo/inner_lock.hpp"

#include <chrono>
#include <exception>
#include <sstream>
#include <thread>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/number_formats.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/quoting.hpp"
#include "core/rewrite.hpp"
#include "core/rng.hpp"
#include "silo/lock_limits.hpp"
#include "silo/outer_lock.hpp"
#include "silo/writer_gate.hpp"

namespace tw::inner_lock::ops {

namespace {

using namespace inner_lock_states;
using Clock = std::chrono::steady_clock;

// Begins with a full stop because it is appended directly to the quoted silo root; the error or
// warning code follows it.
const std::string k_advice =
    ".  Perhaps another Tidewell process crashed while holding the lock.  If no one else is "
    "using Tidewell on this silo, try manually deleting the lock_state file.";

// From its first granted lock on, the context releases through this module.
void give_lock_handle(Context_Base_R& ctx) {
  if (!ctx.Silo_Lock) ctx.Silo_Lock = Silo_Lock_Handle(&Unlock_Silo);
}

UBS lock_state_path(const Context_Base_R& ctx) {
  return paths::Meta_Path(ctx.Silo_Root, "lock_state");
}

// Works only inside a catch block, where std::current_exception has something to return.
std::string current_exception_text() { return misc::Exception_Text(std::current_exception()); }

// The random part keeps processes refused at the same moment from retrying in step. Both limits
// are in milliseconds: with a base of 200 and a spread of 400, a draw of 0.25 sleeps 300 ms.
void pause_before_retry(const lock_limits::Lock_Limits& limits) {
  auto pause = std::chrono::duration<double, std::milli>(limits.Retry_Base) +
               std::chrono::duration<double, std::milli>(limits.Retry_Spread) * rng::Random_Float();
  std::this_thread::sleep_for(pause);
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

// Wall-clock seconds, because entries in lock_state are compared across processes; the waiting
// limits use the steady clock, which a change of the system time does not move.
std::int64_t now_stamp() { return misc_calendar::Current_Seconds_Since_Epoch(); }

// Whether a writer other than Lock_ID has waited since before Request_Stamp
// (whole seconds): a free silo then goes to it at its next attempt, so that
// a busy process whose writers take turns at its gate cannot keep the
// writers of other processes out.
bool earlier_writer_waits(const Inner_Lock_State& state, const UBS& lock_id,
                          std::int64_t request_stamp) {
  for (const auto& entry : state.Waiting) {
    // The comparison is strict, so two writers never each give way to the other. With stamps 100
    // and 103 only the second one yields; with equal stamps neither does, and the first to find
    // the silo free gets it.
    if (entry.LOCK_ID != lock_id && entry.TIMESTAMP < request_stamp) return true;
  }
  return false;
}

}  // namespace

// Contexts of one process share the first four parts, so only the random part tells their entries
// apart.
UBS Make_Lock_ID(const Context_Base_R& ctx) {
  UBS id = ctx.Program_Name.empty() ? UBS("IDNK") : ctx.Program_Name;
  id += " __ " + platform::User_Name().str();
  id += " __ " + platform::Host_Name();
  id += " __ " + std::to_string(platform::Process_ID());
  id += " __ " + rng::Random_String(12);
  return id;
}

bool Have_Lock(const Context_Base_R& ctx) { return ctx.R_Lock_Held || ctx.X_Lock_Held; }

bool Have_X_Lock(const Context_Base_R& ctx) { return ctx.X_Lock_Held; }

void Lock_And_Load_State(Context_Base_R& ctx, Inner_Lock_State& state) {
  const UBS path = lock_state_path(ctx);
  // Made once and then kept: the entries a step adds can only be removed later under the same ID.
  if (ctx.Lock_ID.empty()) ctx.Lock_ID = Make_Lock_ID(ctx);
  outer_lock::ops::Lock(ctx);
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) {
    throw Program_Error("Lock_And_Load_State didn't get outer lock! (ERR261)");
  }
  // No file means no holders: State stays as the caller passed it, which is why callers hand in a
  // fresh one.
  if (platform::Kind_Of(path) == platform::Object_Kind::MISSING) return;
  try {
    std::istringstream in(misc::Read_Whole_File(path));
    Read_Lock_State_File(in, state);
  } catch (const std::exception& e) {
    throw Program_Error("Lock_And_Load_State got exception " + misc::Exception_Text(e) +
                        " in \xE2\x80\x9C" + path + "\xE2\x80\x9D (ERR269)");
  }
}

void Write_And_Unlock_State(Context_Base_R& ctx, Inner_Lock_State& state) {
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) {
    throw Program_Error("Write_And_Unlock_State hasn't got outer lock! (ERR262)");
  }
  // An unchanged state is not written, so a refused reader that broke no stale entry leaves the
  // file untouched.
  if (Is_Dirty(state)) {
    try {
      // The whole text is built in memory first, so a failure while formatting happens before the
      // file is touched.
      std::ostringstream out;
      Write_Lock_State_File(out, state);
      std::string text = out.str();
      text.pop_back();  // Write_Whole_File adds the last line end
      misc::Write_Whole_File(lock_state_path(ctx), text);
    } catch (const std::exception& e) {
      // The file did not get these changes, so the state must still count as unsaved.
      state.Dirty = true;
      throw Program_Error("Write_And_Unlock_State got exception " + misc::Exception_Text(e) +
                          " (ERR270)");
    }
  }
  outer_lock::ops::Unlock(ctx);
}

void Check_Outer_Lock_Released(Context_Base_R& ctx, std::string_view where) {
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) return;
  // Released before the warning is sent, so that a failing Message cannot leave the outer lock
  // held.
  outer_lock::ops::Unlock(ctx);
  ctx.Message(
      Message_Level::WARNING,
      ctx.Program_Name + " still holding lock on exit from " + std::string(where) + "! (WRN263)",
      Message_Mode::FULL);
}

void Lock_Silo_R(Context_Base_R& ctx, std::string_view /*reason*/) {
  const lock_limits::Lock_Limits limits = lock_limits::Current_Lock_Limits();
  const Clock::time_point start = Clock::now();
  try {
    // Locks do not nest: a repeated request only warns and returns, and a single Unlock_Silo then
    // ends the lock for both callers.
    if (ctx.X_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get read lock, but already have an exclusive lock (WRN182)",
                  Message_Mode::FULL);
      return;
    }
    if (ctx.R_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get read lock, but already have it (WRN183)", Message_Mode::FULL);
      return;
    }
    for (;;) {
      // Every attempt starts afresh, so a lock_state deleted by hand clears
      // what the previous attempt saw.
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      Maybe_Break_Inner_Locks(ctx, state);
      // Readers already in are no obstacle. A waiting writer is, even while only readers hold the
      // silo; otherwise a steady flow of readers could keep it out.
      if (!Has_Exclusive(state) && !Has_Waiting(state)) {
        Add_Reader(state, ctx.Lock_ID, now_stamp());
        Write_And_Unlock_State(ctx, state);
        // Set only once the entry is written, so a failed write does not leave the context
        // believing it holds the lock.
        ctx.R_Lock_Held = true;
        give_lock_handle(ctx);
        report_time_taken(ctx, start, "read");
        Check_Outer_Lock_Released(ctx, "lock_R");
        return;
      }
      // Needed after a refusal too: it saves any stale entries just broken and releases the outer
      // lock, without which no holder could record its release.
      Write_And_Unlock_State(ctx, state);
      Clock::duration elapsed = Clock::now() - start;
      // Checked only after a refused attempt, so the limit can be overrun by a pause. With a limit
      // of 80 s, a refusal at 79.9 s still leads to one more attempt. A refused reader has no
      // entry of its own, so giving up needs no cleanup.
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
      pause_before_retry(limits);
    }
  } catch (...) {
    rewrite::Put_Line_Error("Exception in Lock_Silo_R, " + current_exception_text() + " (ERR301)");
    Check_Outer_Lock_Released(ctx, "lock_R-exception");
    throw;
  }
}

void Lock_Silo_X(Context_Base_R& ctx, std::string_view /*reason*/) {
  const lock_limits::Lock_Limits limits = lock_limits::Current_Lock_Limits();
  const Clock::time_point start = Clock::now();
  // Taken before the gate, so time spent waiting there counts towards this writer's place among
  // the waiting ones.
  const std::int64_t request_stamp = now_stamp();
  bool registered = false;
  try {
    if (!ctx.Config_Loaded) {
      throw Program_Error(
          "Lock_Silo_X called but silo configuration isn't loaded for this context (ERR299)");
    }
    if (ctx.Config.Read_Only) {
      throw Program_Error(
          "Attempting to get exclusive lock, but this silo is marked read only (ERR292)");
    }
    if (ctx.X_Lock_Held) {
      ctx.Message(Message_Level::WARNING,
                  "Attempting to get exclusive lock, but already have an exclusive lock (WRN184)",
                  Message_Mode::FULL);
      return;
    }
    // Waiting would be pointless here: the context's own reader entry is one of those that keep a
    // writer out.
    if (ctx.R_Lock_Held) {
      throw Program_Error(
          "Attempting to get exclusive lock, but already have a reader lock (ERR185)");
    }
    if (ctx.Lock_ID.empty()) ctx.Lock_ID = Make_Lock_ID(ctx);
    const auto warn = [&] {
      ctx.Message(Message_Level::WARNING,
                  ctx.Program_Name + " waiting for exclusive lock on silo " +
                      Quoted(ctx.Silo_Root) + k_advice + " (WRN265)",
                  Message_Mode::CONSOLE_ONLY);
    };
    // Both deadlines count from the start of the request, so time at the gate uses up the same
    // limits as the loop below. Nothing is registered in lock_state yet, so giving up here leaves
    // nothing to remove.
    if (!The_Writer_Gate().Enter(ctx.Lock_ID, start + limits.Writer_Warn_After, warn,
                                 start + limits.Writer_Give_Up_After)) {
      std::string text =
          "Giving up on exclusive lock on silo " + Quoted(ctx.Silo_Root) + k_advice + " (ERR240)";
      ctx.Message(Message_Level::ERROR, text, Message_Mode::FULL);
      throw Lock_Error(text);
    }
    for (;;) {
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      Maybe_Break_Inner_Locks(ctx, state);
      if (!Has_Readers(state) && !Has_Exclusive(state) &&
          !earlier_writer_waits(state, ctx.Lock_ID, request_stamp)) {
        // Stamped now, not at the start of the request: the time spent waiting
        // must not count against the holder's 60 s.
        Add_Exclusive(state, ctx.Lock_ID, now_stamp());
        // Goes out in the same write as the exclusive entry. A waiting entry left behind would
        // hold back new readers after this writer has finished.
        if (registered) Remove_Waiting(state, ctx.Lock_ID);
        Write_And_Unlock_State(ctx, state);
        ctx.X_Lock_Held = true;
        give_lock_handle(ctx);
        report_time_taken(ctx, start, "exclusive");
        Check_Outer_Lock_Released(ctx, "lock_X");
        return;
      }
      // Registered on the first refusal only, so the writer has one waiting entry however often it
      // retries. From this write on, new readers are refused.
      if (!registered) {
        Add_Waiting(state, ctx.Lock_ID, request_stamp);
        registered = true;
      }
      Write_And_Unlock_State(ctx, state);
      Clock::duration elapsed = Clock::now() - start;
      if (elapsed > limits.Writer_Give_Up_After) {
        std::string text =
            "Giving up on exclusive lock on silo " + Quoted(ctx.Silo_Root) + k_advice + " (ERR240)";
        ctx.Message(Message_Level::ERROR, text, Message_Mode::FULL);
        // The loop's own state is out of date once the outer lock is released, so the removal
        // works on a fresh load; writing the old one would undo other processes' changes.
        Inner_Lock_State last;
        Lock_And_Load_State(ctx, last);
        Remove_Waiting(last, ctx.Lock_ID);
        Write_And_Unlock_State(ctx, last);
        throw Lock_Error(text);
      }
      // Repeated at each refused attempt past the limit, not just once.
      if (elapsed > limits.Writer_Warn_After) {
        ctx.Message(Message_Level::WARNING,
                    ctx.Program_Name + " waiting for exclusive lock on silo " +
                        Quoted(ctx.Silo_Root) + k_advice + " (WRN265)",
                    Message_Mode::CONSOLE_ONLY);
      }
      pause_before_retry(limits);
    }
  } catch (...) {
    // A failure after the grant, in a message for instance, leaves the lock held; the gate then
    // stays taken until Unlock_Silo.
    if (!ctx.X_Lock_Held) The_Writer_Gate().Leave(ctx.Lock_ID);
    rewrite::Put_Line_Error("Exception in Lock_Silo_X, " + current_exception_text() + " (ERR300)");
    Check_Outer_Lock_Released(ctx, "lock_X-exception");
    throw;
  }
}

void Unlock_Silo(Context_Base_R& ctx) noexcept {
  try {
    if (Have_Lock(ctx)) {
      Inner_Lock_State state;
      Lock_And_Load_State(ctx, state);
      // Removes the ID from all three lists, whichever lock the flags name.
      Remove_Reader(state, ctx.Lock_ID);
      ctx.R_Lock_Held = false;
      Remove_Exclusive(state, ctx.Lock_ID);
      ctx.X_Lock_Held = false;
      Remove_Waiting(state, ctx.Lock_ID);
      Write_And_Unlock_State(ctx, state);
    }
    // Left only after the state is written, so the next writer of this process does not find this
    // context's entry still in the file.
    The_Writer_Gate().Leave(ctx.Lock_ID);
    Check_Outer_Lock_Released(ctx, "unlock");
  } catch (...) {
    The_Writer_Gate().Leave(ctx.Lock_ID);
    // The function is noexcept, so an exception escaping from the reporting itself would end the
    // process.
    try {
      rewrite::Put_Line_Error("Exception in Unlock_Silo, " + current_exception_text());
      Check_Outer_Lock_Released(ctx, "unlock-exception");
    } catch (...) {
    }
  }
}

}  // namespace tw::inner_lock::ops
