// Waking lock requests when the lock they wait for may have become free,
// instead of letting them sleep out a fixed pause.
//
// A refused silo-lock request waits for a change of meta/lock_state, and an
// outer-lock request that found meta/lock_state.lock waits for the file's
// removal. Both are told by the silo's Silo_Wakeup, one per meta directory
// and process, shared by the process's threads:
//   - between processes, an inotify watch on the meta directory (run by one
//     thread of the process per watched silo, started on the first wait)
//     reports the replacement or removal of lock_state and the removal of
//     lock_state.lock;
//   - between threads of the process, the thread that replaced lock_state
//     calls State_Rewritten, which wakes the others at once, watch or not.
// Every change counts up a generation. A waiter takes a Snapshot while the
// state it acted on is still current (for lock_state: under the outer lock,
// after its own write; for the lock file: before its attempt), then waits
// for the generation to pass it. A waiter is never woken later than its
// pause would have ended, so a holder that notifies nobody (an older
// program, another host sharing the silo over a network file system, a
// failed watch) costs what it did before: the pause.
//
// Retry_Pause keeps one request's pauses: a wake-up inside a pause is
// followed by a short random spread (so that waiters woken together do not
// retry in step), and when the retry is refused again the same pause goes
// on; only a pause that ran to its end counts as completed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tw::lock_wakeup {

using Clock = std::chrono::steady_clock;

// What a waiter waits for: lock_state replaced or removed, or the lock file
// lock_state.lock removed.
enum class Change { State, Lock_File };

class Silo_Wakeup {
 public:
  // Wakes this process's waiters on Meta_Dir; with Watch, also watches the
  // directory for other processes' changes. When the watch cannot be set up
  // Watching is false; nothing fails.
  Silo_Wakeup(std::string meta_dir, bool watch);
  ~Silo_Wakeup();
  Silo_Wakeup(const Silo_Wakeup&) = delete;
  Silo_Wakeup& operator=(const Silo_Wakeup&) = delete;

  // Takes in the changes the watch has reported so far and returns the
  // generation of Kind.
  std::uint64_t Snapshot(Change kind);
  // Waits until the generation of Kind passes Seen (true) or Deadline comes
  // (false).
  bool Wait(Change kind, std::uint64_t seen, Clock::time_point deadline);
  // This process has just replaced (or removed) lock_state: wakes the
  // process's threads that wait for a change of it.
  void State_Rewritten();

  // True while the watch runs; it ends when the directory is removed.
  bool Watching() const { return watching_; }
  // True when a watch ran and has ended (the directory was removed or
  // moved).
  bool Ended() const { return stop_fd_ >= 0 && !watching_; }
  const std::string& Meta_Dir() const { return meta_dir_; }

 private:
  // Reads the watch's pending events and counts them; needs mutex_. False
  // when the watch has ended.
  bool take_events();
  void watch_loop(std::stop_token stop);

  const std::string meta_dir_;
  int watch_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> watching_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t state_generation_ = 0;
  std::uint64_t lock_file_generation_ = 0;
  std::jthread watcher_;
};

// The wake-up of the silo whose meta directory is Meta_Dir, made on first use
// and kept until the process ends (made afresh when its watch ended because
// the directory was removed). Watch is used when it is made.
std::shared_ptr<Silo_Wakeup> For_Silo(const std::string& meta_dir, bool watch = true);

// The wake-up of Meta_Dir when some thread of the process has made one
// (someone waited on that silo), else null. Used by releasers, so that a
// process nobody waits in pays nothing.
std::shared_ptr<Silo_Wakeup> Existing(const std::string& meta_dir);

// The pauses of one lock request. A pause lasts Base + Spread × a random
// fraction; Wake_Spread is the most a woken waiter waits before it retries.
class Retry_Pause {
 public:
  Retry_Pause(std::chrono::milliseconds base, std::chrono::milliseconds spread,
              std::chrono::microseconds wake_spread)
      : base_(base), spread_(spread), wake_spread_(wake_spread) {}

  // True while a pause has begun and not run to its end.
  bool Running() const { return running_; }

  // Waits out the running pause, or begins one and waits. With Wakeup, a
  // change of Kind past Seen ends the wait early: after the wake-up spread
  // it returns false, and the pause goes on at the next call. Returns true
  // when the pause ran to its end (the next call begins a new one).
  bool Wait(Silo_Wakeup* wakeup, Change kind, std::uint64_t seen);

 private:
  std::chrono::milliseconds base_, spread_;
  std::chrono::microseconds wake_spread_;
  bool running_ = false;
  Clock::time_point end_;
};

}  // namespace tw::lock_wakeup
