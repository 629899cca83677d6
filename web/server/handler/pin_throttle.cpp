/*
 * Guards a shared back-off with a mutex, locked for one call at a time, so another thread may get
 * in between asking and counting a guess.
 */
#include "web/server/handler/pin_throttle.hpp"

namespace tw::pin_throttle {

bool PIN_Throttle::Refusing(Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  return back_off_.Refusing(now);
}

std::chrono::seconds PIN_Throttle::Wrong(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  return back_off_.Wrong(now);
}

void PIN_Throttle::Right() {
  const std::lock_guard lock(mutex_);
  back_off_.Right();
}

PIN_Throttle& Process_Throttle() {
  static PIN_Throttle throttle;
  return throttle;
}

}  // namespace tw::pin_throttle
