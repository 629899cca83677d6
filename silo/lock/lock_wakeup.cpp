/*
 * Turns directory events and calls from this process's threads into two counters that waiters
 * compare with an earlier value. For_Silo hands out shared objects from a process-wide map; an
 * object's thread sleeps in poll and lets take_events count what inotify has queued, while
 * Snapshot drains the same queue on the caller's thread. One mutex guards counters and queue, so a
 * change between Snapshot and Wait is not lost. Retry_Pause builds on Wait and keeps its end time
 * across early wake-ups.
 */
#include "silo/lock/lock_wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "core/rng.hpp"

namespace tw::lock_wakeup {

namespace {

const std::string k_state_name = "lock_state";
const std::string k_lock_file_name = "lock_state.lock";

// The process's wake-ups, one per meta directory. Destroyed at the end of
// the process, which stops and joins the watch threads; Gone is set then, so
// that a release late in the end finds nothing instead of a dead map.
constinit std::atomic<bool> registry_gone{false};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Silo_Wakeup>> by_dir;
  // Runs before by_dir is destroyed, so the flag is already set while the map's entries go.
  ~Registry() { registry_gone = true; }
};

Registry& registry() {
  static Registry the_registry;
  return the_registry;
}

}  // namespace

Silo_Wakeup::Silo_Wakeup(std::string meta_dir, bool watch) : meta_dir_(std::move(meta_dir)) {
  if (!watch) return;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  // Whole-file replacements arrive as renames; removal of the lock file, and
  // of lock_state by hand, as deletions.
  const std::uint32_t mask =
      IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On failure the members stay -1, so Ended() is false and For_Silo keeps this entry instead of
  // trying a new watch at each call.
  if (stop < 0 || ::inotify_add_watch(fd, meta_dir_.c_str(), mask) < 0) {
    ::close(fd);
    if (stop >= 0) ::close(stop);
    return;
  }
  watch_fd_ = fd;
  stop_fd_ = stop;
  // Set before the thread starts, since take_events returns false at once while this is false,
  // which would end watch_loop.
  watching_ = true;
  try {
    watcher_ = std::jthread([this](std::stop_token token) { watch_loop(token); });
  } catch (const std::system_error&) {
    watching_ = false;
  }
}

Silo_Wakeup::~Silo_Wakeup() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    // The loop polls without a timeout, so request_stop alone would not wake it; the eventfd does.
    // The descriptors are closed only after the join, as the thread still polls them.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (watch_fd_ >= 0) ::close(watch_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool Silo_Wakeup::take_events() {
  if (!watching_) return false;
  alignas(inotify_event) char buffer[8192];
  bool state = false, lock_file = false;
  for (;;) {
    // The descriptor is non-blocking: an empty queue ends the loop, even when another thread
    // drained it after poll returned, so mutex_ is not held through a blocking read.
    ssize_t n = ::read(watch_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Events were lost or the directory went away: anything may have
        // changed.
        state = lock_file = true;
        // An overflow loses events but leaves the watch alive; the other three end it.
        if (!(event->mask & IN_Q_OVERFLOW)) watching_ = false;
        continue;
      }
      if (event->len == 0) continue;
      const std::string_view name(event->name);
      if (name == k_state_name) state = true;
      if (name == k_lock_file_name && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
        lock_file = true;
      }
    }
  }
  // A batch adds at most one per counter, which is enough because waiters test only for a
  // difference.
  if (state) ++state_generation_;
  if (lock_file) ++lock_file_generation_;
  if (state || lock_file) changed_.notify_all();
  return watching_;
}

void Silo_Wakeup::watch_loop(std::stop_token stop) {
  pollfd fds[2] = {{watch_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!stop.stop_requested()) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      watching_ = false;
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::lock_guard lock(mutex_);
      if (!take_events()) break;
    }
  }
}

std::uint64_t Silo_Wakeup::Snapshot(Change kind) {
  std::lock_guard lock(mutex_);
  take_events();
  return kind == Change::State ? state_generation_ : lock_file_generation_;
}

bool Silo_Wakeup::Wait(Change kind, std::uint64_t seen, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t& generation =
      kind == Change::State ? state_generation_ : lock_file_generation_;
  // With a snapshot of 7 and a change before this call, the counter is 8 and the wait returns true
  // at once. While it sleeps, mutex_ is released so that the watch thread can count.
  return changed_.wait_until(lock, deadline, [&] { return generation != seen; });
}

void Silo_Wakeup::State_Rewritten() {
  std::lock_guard lock(mutex_);
  // With a watch, inotify may report the same replacement again, so one rewrite can count twice;
  // that costs a waiter at most an extra retry.
  ++state_generation_;
  changed_.notify_all();
}

std::shared_ptr<Silo_Wakeup> For_Silo(const std::string& meta_dir, bool watch) {
  // Unregistered and without a thread, so the caller still gets a usable object whose waits can
  // run to their deadline.
  if (registry_gone) return std::make_shared<Silo_Wakeup>(meta_dir, false);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::shared_ptr<Silo_Wakeup>& entry = r.by_dir[meta_dir];
  // Threads still holding an ended object keep it alive through their own pointers.
  if (!entry || entry->Ended()) entry = std::make_shared<Silo_Wakeup>(meta_dir, watch);
  return entry;
}

std::shared_ptr<Silo_Wakeup> Existing(const std::string& meta_dir) {
  if (registry_gone) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.by_dir.find(meta_dir);
  return found == r.by_dir.end() ? nullptr : found->second;
}

bool Retry_Pause::Wait(Silo_Wakeup* wakeup, Change kind, std::uint64_t seen) {
  using Fraction = std::chrono::duration<double, std::milli>;
  if (!running_) {
    // With base 100 ms, spread 300 ms and a fraction of 0.5, the pause ends 250 ms from now. A
    // wake-up at 80 ms returns false after its short spread, and the next call still waits for the
    // 250 ms mark.
    end_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              Fraction(base_) + Fraction(spread_) * rng::Random_Float());
    running_ = true;
  }
  if (wakeup != nullptr && wakeup->Wait(kind, seen, end_)) {
    const Clock::time_point retry =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(Fraction(wake_spread_) * rng::Random_Float());
    // The spread never extends the pause: if it would pass end_, the sleep stops there and the
    // pause counts as completed.
    std::this_thread::sleep_until(std::min(retry, end_));
    if (Clock::now() < end_) return false;
  } else {
    std::this_thread::sleep_until(end_);
  }
  running_ = false;
  return true;
}

}  // namespace tw::lock_wakeup
