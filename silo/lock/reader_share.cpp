#include "silo/lock/reader_share.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.hpp"
#include "silo/lock/inner_lock_steps.hpp"
#include "silo/lock/lock_limits.hpp"
#include "silo/lock/lock_wakeup.hpp"

namespace tw::reader_share {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> enabled{false};
std::atomic<bool> ever_enabled{false};

// The shared entry of one silo. Everything but owner is guarded by mutex;
// owner (the context that holds the entry) is used by one thread at a time:
// the one that set Phase to Taking or Removing.
struct Share {
  enum class Phase { None, Taking, Held, Removing };

  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::None;
  std::set<const Context_Base_R*> members;
  int writers = 0;
  Clock::time_point taken_at;
  Clock::time_point linger_until;
  // The state generation at the last look at lock_state that allowed a join.
  std::uint64_t allowed_at = 0;
  bool allowed_known = false;
  bool ending = false;
  Context_Base_R owner;
  std::shared_ptr<lock_wakeup::Silo_Wakeup> wakeup;
  std::jthread releaser;
};

struct Shares {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Share>> by_dir;
};

// Never destroyed: contexts released late in the end of the process still
// find their share.
Shares& shares() {
  alignas(Shares) static unsigned char storage[sizeof(Shares)];
  static Shares* const the_shares = std::construct_at(reinterpret_cast<Shares*>(storage));
  return *the_shares;
}

void run_releaser(Share& share, std::stop_token stop);

std::shared_ptr<Share> share_of(const Context_Base_R& ctx, bool make) {
  const std::string dir = paths::Meta_Dir(ctx.Silo_Root);
  Shares& all = shares();
  std::lock_guard lock(all.mutex);
  auto found = all.by_dir.find(dir);
  if (found != all.by_dir.end()) return found->second;
  if (!make) return nullptr;
  auto share = std::make_shared<Share>();
  share->owner.Silo_Set = true;
  share->owner.Silo_Root = ctx.Silo_Root;
  share->owner.Program_Name = ctx.Program_Name;
  share->wakeup = lock_wakeup::For_Silo(dir, lock_limits::Current_Lock_Limits().Watch_Silo);
  Share* raw = share.get();
  share->releaser = std::jthread([raw](std::stop_token stop) { run_releaser(*raw, stop); });
  return all.by_dir[dir] = share;
}

// Whether lock_state lets one more reader in beside the shared entry: no
// exclusive holder and no waiting writer (entries old enough to be broken
// not counted). Read again only after a change of the file, when the watch
// can tell one; a file that cannot be read says no. Needs share.mutex.
bool state_allows_join(Share& share) {
  const std::uint64_t generation = share.wakeup->Snapshot(lock_wakeup::Change::State);
  if (share.allowed_known && share.wakeup->Watching() && generation == share.allowed_at) {
    return true;
  }
  const bool allowed =
      inner_lock::ops::Peek_Would_Grant(share.owner.Silo_Root, false,
                                        lock_limits::Current_Lock_Limits().Stale_Entry_Age)
          .value_or(false);
  share.allowed_known = allowed;
  share.allowed_at = generation;
  return allowed;
}

bool window_open(const Share& share) {
  return Clock::now() - share.taken_at < lock_limits::Current_Lock_Limits().Share_Join_Window;
}

// Gives the entry back in a release step of the owner. Needs share.mutex
// (held through Lock) with Phase Held and no members; it is let go during
// the step. Failures pass on after the share is reset.
void remove_entry(Share& share, std::unique_lock<std::mutex>& lock) {
  share.phase = Share::Phase::Removing;
  lock.unlock();
  struct Reset {
    Share& share;
    std::unique_lock<std::mutex>& lock;
    ~Reset() {
      lock.lock();
      share.phase = Share::Phase::None;
      share.allowed_known = false;
      share.changed.notify_all();
    }
  } reset{share, lock};
  inner_lock::ops::Unlock_Own_Entries(share.owner);
}

// Whether an entry no one uses may stay.
bool may_linger(Share& share) {
  return !share.ending && share.writers == 0 && window_open(share) && state_allows_join(share);
}

void run_releaser(Share& share, std::stop_token stop) {
  std::stop_callback wake(stop, [&share] {
    std::lock_guard guard(share.mutex);
    share.changed.notify_all();
  });
  std::unique_lock lock(share.mutex);
  while (!stop.stop_requested()) {
    share.changed.wait(lock, [&] {
      return stop.stop_requested() || (share.phase == Share::Phase::Held && share.members.empty());
    });
    if (stop.stop_requested()) break;
    // The snapshot comes before the look at the file, so that a change after
    // the look still ends the wait below.
    lock.unlock();
    const std::uint64_t seen = share.wakeup->Snapshot(lock_wakeup::Change::State);
    lock.lock();
    if (share.phase != Share::Phase::Held || !share.members.empty()) continue;
    if (Clock::now() >= share.linger_until || !may_linger(share)) {
      try {
        remove_entry(share, lock);
      } catch (const std::exception&) {
        // Unlock_Own_Entries has reported it; the entry goes stale in time.
      }
      continue;
    }
    const Clock::time_point until = share.linger_until;
    lock.unlock();
    share.wakeup->Wait(lock_wakeup::Change::State, seen, until);
    lock.lock();
  }
}

void give_back_all() {
  enabled = false;
  std::vector<std::shared_ptr<Share>> all;
  {
    Shares& s = shares();
    std::lock_guard lock(s.mutex);
    for (auto& [dir, share] : s.by_dir) all.push_back(share);
  }
  for (auto& share : all) {
    share->releaser.request_stop();
    if (share->releaser.joinable()) share->releaser.join();
    std::unique_lock lock(share->mutex);
    share->ending = true;
    if (share->phase == Share::Phase::Held && share->members.empty()) {
      try {
        remove_entry(*share, lock);
      } catch (const std::exception&) {
      }
    }
  }
  // At the end of the process this may run after the lock's own give-back
  // of kept entries: what the releases above could not write goes here.
  inner_lock::ops::Give_Back_Kept_Entries();
}

}  // namespace

void Enable() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(give_back_all); });
  ever_enabled = true;
  enabled = true;
}

void Give_Back_All() { give_back_all(); }

bool Enabled() { return enabled; }

bool Join(Context_Base_R& ctx) {
  if (!enabled) return false;
  std::shared_ptr<Share> share = share_of(ctx, true);
  std::unique_lock lock(share->mutex);
  for (;;) {
    if (share->ending || share->writers > 0) return false;
    switch (share->phase) {
      case Share::Phase::Taking:
        share->changed.wait(lock);
        continue;
      case Share::Phase::Removing:
        return false;
      case Share::Phase::Held:
        if (!window_open(*share) || !state_allows_join(*share)) return false;
        share->members.insert(&ctx);
        return true;
      case Share::Phase::None:
        break;
    }
    share->phase = Share::Phase::Taking;
    lock.unlock();
    try {
      // The request's own messages (waiting, giving up) go where the
      // requester's go.
      if (ctx.Message_Handler) share->owner.Attach_Message_Handler_From(ctx);
      inner_lock::ops::Lock_Silo_R_For_Share(share->owner);
      share->owner.Detach_Message_Handler();
    } catch (...) {
      share->owner.Detach_Message_Handler();
      lock.lock();
      share->phase = Share::Phase::None;
      share->changed.notify_all();
      throw;
    }
    lock.lock();
    share->phase = Share::Phase::Held;
    share->taken_at = Clock::now();
    share->allowed_known = false;
    share->members.insert(&ctx);
    share->changed.notify_all();
    return true;
  }
}

bool Is_Member(const Context_Base_R& ctx) {
  if (!ever_enabled) return false;
  std::shared_ptr<Share> share = share_of(ctx, false);
  if (!share) return false;
  std::lock_guard lock(share->mutex);
  return share->members.count(&ctx) != 0;
}

bool Leave(Context_Base_R& ctx) {
  if (!ever_enabled) return false;
  std::shared_ptr<Share> share = share_of(ctx, false);
  if (!share) return false;
  std::unique_lock lock(share->mutex);
  if (share->members.erase(&ctx) == 0) return false;
  if (!share->members.empty()) return true;
  if (may_linger(*share)) {
    share->linger_until = Clock::now() + lock_limits::Current_Lock_Limits().Share_Linger;
    share->changed.notify_all();
    return true;
  }
  remove_entry(*share, lock);
  return true;
}

Writer_Request::Writer_Request(Context_Base_R& ctx) {
  if (!ever_enabled) return;
  std::shared_ptr<Share> share = share_of(ctx, enabled);
  if (!share) return;
  std::unique_lock lock(share->mutex);
  ++share->writers;
  share_ = share.get();
  if (share->phase == Share::Phase::Held && share->members.empty()) {
    try {
      remove_entry(*share, lock);
    } catch (const std::exception&) {
      // Reported by Unlock_Own_Entries; the writer's request goes on as usual.
    }
  }
}

Writer_Request::~Writer_Request() {
  if (share_ == nullptr) return;
  auto* share = static_cast<Share*>(share_);
  std::lock_guard lock(share->mutex);
  --share->writers;
}

}  // namespace tw::reader_share
