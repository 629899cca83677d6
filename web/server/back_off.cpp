/*
 * Starting a pause also clears the count, so the next pause needs another full run.
 */
#include "web/server/back_off.hpp"

#include <algorithm>

namespace tw::back_off {

std::chrono::seconds Back_Off::Wrong(Clock::time_point now) {
  if (Refusing(now)) return std::chrono::seconds(0);
  if (++wrong_ < rule_.Run_Length) return std::chrono::seconds(0);
  const std::chrono::seconds pause = next_pause_;
  refused_until_ = now + pause;
  wrong_ = 0;
  // With a first pause of 10 s and a longest of 60 s, successive runs give 10, 20, 40, 60, 60.
  next_pause_ = std::min(next_pause_ * 2, rule_.Longest_Pause);
  return pause;
}

void Back_Off::Right() {
  wrong_ = 0;
  next_pause_ = rule_.First_Pause;
  refused_until_ = Clock::time_point{};
}

}  // namespace tw::back_off
