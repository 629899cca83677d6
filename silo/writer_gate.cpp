/*
 * Hands the gate to waiting threads in ticket order: Enter queues a ticket and sleeps until the
 * gate is free and its ticket is at the front; Leave frees the gate and wakes the waiters. The
 * mutex guards the holder, the counter and the queue.
 */
#include "silo/writer_gate.hpp"

namespace tw::inner_lock {

bool Writer_Gate::Enter(const std::string& holder, Clock::time_point warn_at,
                        const std::function<void()>& warn, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto turn = [&] { return holder_.empty() && queue_.front() == ticket; };
  bool admitted = false;
  if (warn && warn_at < deadline) {
    admitted = turn_.wait_until(lock, warn_at, turn);
    if (!admitted) {
      lock.unlock();
      warn();
      lock.lock();
    }
  }
  // Tests the turn before sleeping, so a gate that came free while warn ran is taken even after
  // the deadline.
  if (!admitted) admitted = turn_.wait_until(lock, deadline, turn);
  queue_.remove(ticket);
  if (admitted) holder_ = holder;
  // A withdrawn request may have been the front of the queue.
  turn_.notify_all();
  return admitted;
}

void Writer_Gate::Leave(const std::string& holder) {
  std::unique_lock lock(mutex_);
  if (holder.empty() || holder_ != holder) return;
  holder_.clear();
  turn_.notify_all();
}

std::string Writer_Gate::Holder() const {
  std::unique_lock lock(mutex_);
  return holder_;
}

int Writer_Gate::Waiting() const {
  std::unique_lock lock(mutex_);
  return static_cast<int>(queue_.size());
}

Writer_Gate& The_Writer_Gate() {
  static Writer_Gate gate;
  return gate;
}

}  // namespace tw::inner_lock
