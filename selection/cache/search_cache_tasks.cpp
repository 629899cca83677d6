/*
 * Runs one body on a thread of its own and stops it by a handshake under mutex_. The owner
 * requests the stop and wakes the body; stop_taken_ then releases the owner, set by Wait_For_Stop
 * or, at the latest, when the body returns.
 */
#include "selection/cache/search_cache_tasks.hpp"

namespace tw::search_cache {

Cache_Task::~Cache_Task() {
  Stop();
  Join();
}

void Cache_Task::Start(std::function<void(Cache_Task&)> body) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token token) {
    {
      // Start holds this mutex until thread_ is assigned, so the body cannot run before that.
      std::lock_guard start(mutex_);
      token_ = token;
    }
    body(*this);
    std::lock_guard done(mutex_);
    stop_taken_ = true;
    taken_.notify_all();
  });
}

void Cache_Task::Stop() {
  Ask_To_Stop();
  Wait_Until_Stopped();
}

void Cache_Task::Ask_To_Stop() {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  thread_.request_stop();
  wake_.notify_all();
}

void Cache_Task::Wait_Until_Stopped() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  taken_.wait(lock, [this] { return stop_taken_; });
}

bool Cache_Task::Stop_If_Waiting() {
  std::unique_lock lock(mutex_);
  if (!started_ || stop_taken_ || !waiting_) return false;
  thread_.request_stop();
  wake_.notify_all();
  taken_.wait(lock, [this] { return stop_taken_; });
  return true;
}

void Cache_Task::Join() {
  if (thread_.joinable()) thread_.join();
}

bool Cache_Task::Wait_For_Stop(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  wake_.wait_for(lock, token_, period, [] { return false; });
  waiting_ = false;
  // Asks the token, not the wait's result: a stop requested just as the period ends is still
  // taken.
  if (!token_.stop_requested()) return false;
  stop_taken_ = true;
  taken_.notify_all();
  return true;
}

}  // namespace tw::search_cache
