/*
 * Counts held bytes under one mutex, while takers sleep on a condition variable. Take may book
 * less than was asked, so callers must hand its result, not their request, to Give_Back.
 */
#include "core/byte_budget.hpp"

#include <algorithm>

namespace tw::byte_budget {

void Byte_Budget::Set_Most(std::uint64_t most) {
  {
    const std::lock_guard lock(mutex_);
    most_ = most;
  }
  room_.notify_all();
}

std::uint64_t Byte_Budget::Take(std::uint64_t bytes, std::chrono::milliseconds wait,
                                const std::function<bool()>& keep_waiting) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + wait;
  std::unique_lock lock(mutex_);
  // At least 1, so that 0 can only mean refusal. With a budget of 100, a request for 250 becomes
  // 100 and waits until nothing is held.
  const std::uint64_t share = std::max<std::uint64_t>(1, std::min(bytes, most_));
  while (held_ + share > most_ && held_ != 0) {
    const Clock::time_point now = Clock::now();
    // keep_waiting runs with the mutex held, so it must not call back into this budget.
    if (now >= end || !keep_waiting()) return 0;
    room_.wait_until(lock, std::min(end, now + std::chrono::milliseconds(100)));
  }
  held_ += share;
  return share;
}

std::uint64_t Byte_Budget::Try_Take(std::uint64_t bytes) {
  return Take(bytes, std::chrono::milliseconds(0), [] { return false; });
}

void Byte_Budget::Give_Back(std::uint64_t share) {
  if (share == 0) return;
  {
    const std::lock_guard lock(mutex_);
    held_ -= std::min(held_, share);
  }
  room_.notify_all();
}

std::uint64_t Byte_Budget::Held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::uint64_t Byte_Budget::Most() const {
  const std::lock_guard lock(mutex_);
  return most_;
}

}  // namespace tw::byte_budget
