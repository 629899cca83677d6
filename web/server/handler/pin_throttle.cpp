#include "web/server/handler/pin_throttle.hpp"

#include <algorithm>

namespace tw::pin_throttle {

bool PIN_Throttle::Refusing(Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  return now < refused_until_;
}

std::chrono::seconds PIN_Throttle::Wrong(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (now < refused_until_) return std::chrono::seconds(0);
  if (++wrong_ < Run_Length) return std::chrono::seconds(0);
  const std::chrono::seconds pause = next_pause_;
  refused_until_ = now + pause;
  wrong_ = 0;
  next_pause_ = std::min(next_pause_ * 2, Longest_Pause);
  return pause;
}

void PIN_Throttle::Right() {
  const std::lock_guard lock(mutex_);
  wrong_ = 0;
  next_pause_ = First_Pause;
  refused_until_ = Clock::time_point{};
}

PIN_Throttle& Process_Throttle() {
  static PIN_Throttle throttle;
  return throttle;
}

}  // namespace tw::pin_throttle
