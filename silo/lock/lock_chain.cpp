#include "silo/lock/lock_chain.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/paths.hpp"
#include "silo/lock/lock_wakeup.hpp"
#include "silo/lock/outer_lock.hpp"

namespace tw::lock_chain {

namespace {

using namespace inner_lock_states;
using Clock = std::chrono::steady_clock;

constexpr int k_max_hand_ons = 64;
constexpr Clock::duration k_max_time = std::chrono::milliseconds(20);
// After a chain of several steps has held the outer lock, the process leaves
// it free for a quarter of that time (at most k_max_yield) before it takes it
// again, so that other processes' waiters, woken by the release, can get in.
constexpr Clock::duration k_max_yield = std::chrono::milliseconds(5);

// The chain of one silo in this process. Everything is guarded by mutex.
struct Chain {
  enum class Phase { Idle, Acquiring, Held };

  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::Idle;
  // The context whose turn it is; its ticket is turn.
  const Context_Base_R* holder = nullptr;
  std::uint64_t next_ticket = 0;
  std::uint64_t turn = 0;
  // While Held: the state the last finished step left (valid), whether it
  // differs from the file (unwritten), and the file as the chain read it.
  bool valid = false;
  Inner_Lock_State state;
  bool unwritten = false;
  lock_state_file::Loaded_File file;
  int hand_ons = 0;
  Clock::time_point since;
  // When the last chain released the outer lock, and how long it held it.
  Clock::time_point released_at;
  Clock::duration held_for{0};
  // Writes ended so far, and the failures among them.
  std::uint64_t writes = 0;
  std::map<std::uint64_t, std::string> failed_writes;
};

// The chains of the process, one per meta directory. Never destroyed, so
// that a context released late in the end of the process still finds them.
struct Chains {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Chain>> by_dir;
};

std::shared_ptr<Chain> chain_of(const Context_Base_R& ctx, bool make) {
  alignas(Chains) static unsigned char storage[sizeof(Chains)];
  static Chains* const chains = std::construct_at(reinterpret_cast<Chains*>(storage));
  const std::string key = paths::Meta_Dir(ctx.Silo_Root);
  std::lock_guard lock(chains->mutex);
  auto found = chains->by_dir.find(key);
  if (found != chains->by_dir.end()) return found->second;
  if (!make) return nullptr;
  return chains->by_dir[key] = std::make_shared<Chain>();
}

bool others_waiting(const Chain& chain) {
  return chain.next_ticket > chain.turn + 1 && chain.hand_ons < k_max_hand_ons &&
         Clock::now() - chain.since < k_max_time;
}

// Gives the turn to the next ticket; Phase tells it whether a state comes
// with it.
void pass_turn(Chain& chain, Chain::Phase phase) {
  chain.phase = phase;
  chain.holder = nullptr;
  ++chain.turn;
  chain.changed.notify_all();
}

void hand_on(Chain& chain, Context_Base_R& ctx) {
  ++chain.hand_ons;
  ctx.Outer_Lock_Held = false;
  pass_turn(chain, Chain::Phase::Held);
}

// Waits until the write after Mark has ended; raises its failure.
void wait_for_write(Chain& chain, std::unique_lock<std::mutex>& lock, std::uint64_t mark) {
  chain.changed.wait(lock, [&] { return chain.writes > mark; });
  auto failed = chain.failed_writes.find(mark + 1);
  if (failed != chain.failed_writes.end()) {
    throw Program_Error("Write_And_Unlock_State got exception " + failed->second + " (ERR270)");
  }
}

// Writes the chain's state when a step changed it and it differs from the
// file. The mutex is let go during the write, so that other steps can queue.
// A failure ends the chain's state (the steps after read the file again).
void write_state(Chain& chain, Context_Base_R& ctx, std::unique_lock<std::mutex>& lock) {
  if (!chain.unwritten) return;
  std::ostringstream out;
  Inner_Lock_State state = chain.state;
  Write_Lock_State_File(out, state);
  std::string text = out.str();
  if (chain.file.Differs_From(text)) {
    lock.unlock();
    try {
      misc::Write_Whole_File(paths::Meta_Path(ctx.Silo_Root, "lock_state"),
                             std::string_view(text).substr(0, text.size() - 1));
    } catch (const std::exception& e) {
      lock.lock();
      chain.valid = false;
      chain.unwritten = false;
      chain.failed_writes[++chain.writes] = misc::Exception_Text(e);
      chain.changed.notify_all();
      throw Program_Error("Write_And_Unlock_State got exception " + misc::Exception_Text(e) +
                          " (ERR270)");
    }
    lock.lock();
    chain.file.Replaced_By(std::move(text));
    if (auto wakeup = lock_wakeup::Existing(paths::Meta_Dir(ctx.Silo_Root))) {
      wakeup->State_Rewritten();
    }
  }
  chain.unwritten = false;
  ++chain.writes;
  chain.changed.notify_all();
}

// Writes State when it is dirty, for a step that holds the outer lock
// without a turn.
void write_alone(Context_Base_R& ctx, Inner_Lock_State& state) {
  if (!Is_Dirty(state)) return;
  try {
    std::ostringstream out;
    Write_Lock_State_File(out, state);
    std::string text = out.str();
    misc::Write_Whole_File(paths::Meta_Path(ctx.Silo_Root, "lock_state"),
                           std::string_view(text).substr(0, text.size() - 1));
  } catch (const std::exception& e) {
    state.Dirty = true;
    throw Program_Error("Write_And_Unlock_State got exception " + misc::Exception_Text(e) +
                        " (ERR270)");
  }
  if (auto wakeup = lock_wakeup::Existing(paths::Meta_Dir(ctx.Silo_Root))) {
    wakeup->State_Rewritten();
  }
}

// Releases the outer lock and ends the chain; the file read is closed last,
// outside every lock.
void release(Chain& chain, Context_Base_R& ctx, std::unique_lock<std::mutex>& lock) {
  lock_state_file::Loaded_File read = std::move(chain.file);
  chain.valid = false;
  outer_lock::ops::Unlock(ctx);
  // A chain of one step held the lock no longer than any single process
  // would; only a chain that threads kept up asks the process to step back.
  chain.released_at = Clock::now();
  chain.held_for = chain.hand_ons > 0 ? chain.released_at - chain.since : Clock::duration{0};
  pass_turn(chain, Chain::Phase::Idle);
  lock.unlock();
  read.Close();
}

}  // namespace

bool Take(Context_Base_R& ctx, Inner_Lock_State& state) {
  std::shared_ptr<Chain> chain = chain_of(ctx, true);
  std::unique_lock lock(chain->mutex);
  const std::uint64_t ticket = chain->next_ticket++;
  chain->changed.wait(lock, [&] { return chain->turn == ticket; });
  chain->holder = &ctx;
  if (chain->phase == Chain::Phase::Held && chain->valid) {
    state = chain->state;
    ctx.Outer_Lock_Held = true;
    return true;
  }
  chain->phase = Chain::Phase::Acquiring;
  const Clock::time_point free_until =
      chain->released_at + std::min(chain->held_for / 4, k_max_yield);
  lock.unlock();
  try {
    if (Clock::now() < free_until) std::this_thread::sleep_until(free_until);
    outer_lock::ops::Lock(ctx);
  } catch (...) {
    // The turn passes on, or every later step of the process would wait for
    // it for ever.
    lock.lock();
    if (outer_lock::ops::Have_Outer_Lock(ctx)) outer_lock::ops::Unlock(ctx);
    pass_turn(*chain, Chain::Phase::Idle);
    throw;
  }
  lock.lock();
  if (!outer_lock::ops::Have_Outer_Lock(ctx)) {
    pass_turn(*chain, Chain::Phase::Idle);
    return false;
  }
  chain->phase = Chain::Phase::Held;
  chain->valid = false;
  chain->unwritten = false;
  chain->file = lock_state_file::Loaded_File();
  chain->hand_ons = 0;
  chain->since = Clock::now();
  return false;
}

void Loaded(Context_Base_R& ctx, lock_state_file::Loaded_File file) {
  std::shared_ptr<Chain> chain = chain_of(ctx, true);
  std::lock_guard lock(chain->mutex);
  if (chain->holder == &ctx) chain->file = std::move(file);
}

void Give_Back(Context_Base_R& ctx, Inner_Lock_State& state,
               const std::function<void()>& before_release) {
  std::shared_ptr<Chain> chain = chain_of(ctx, true);
  std::unique_lock lock(chain->mutex);
  if (chain->holder != &ctx) {
    // The outer lock was taken without a turn: a step of its own.
    lock.unlock();
    write_alone(ctx, state);
    if (before_release) before_release();
    outer_lock::ops::Unlock(ctx);
    return;
  }
  chain->state = state;
  chain->state.Dirty = false;
  chain->valid = true;
  chain->unwritten = chain->unwritten || Is_Dirty(state);
  state.Dirty = false;
  if (others_waiting(*chain)) {
    const bool must_wait = chain->unwritten;
    const std::uint64_t mark = chain->writes;
    if (before_release) before_release();
    hand_on(*chain, ctx);
    if (must_wait) wait_for_write(*chain, lock, mark);
    return;
  }
  write_state(*chain, ctx, lock);
  if (before_release) before_release();
  // Steps that queued during the write go on with the written state.
  if (others_waiting(*chain)) {
    hand_on(*chain, ctx);
    return;
  }
  release(*chain, ctx, lock);
}

bool Abandon(Context_Base_R& ctx) noexcept {
  try {
    std::shared_ptr<Chain> chain = chain_of(ctx, false);
    if (!chain) return false;
    std::unique_lock lock(chain->mutex);
    if (chain->holder != &ctx) return false;
    if (chain->valid && others_waiting(*chain)) {
      hand_on(*chain, ctx);
      return true;
    }
    if (chain->valid) {
      try {
        write_state(*chain, ctx, lock);
      } catch (const std::exception&) {
        // Recorded for the steps that wait for this write.
      }
    }
    if (chain->valid && others_waiting(*chain)) {
      hand_on(*chain, ctx);
      return true;
    }
    release(*chain, ctx, lock);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tw::lock_chain
