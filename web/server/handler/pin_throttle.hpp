// The brake on guessing the personal server's PIN (web/server/back_off.hpp
// with the rule below). After Run_Length wrong PIN cookies, every PIN check
// is refused for First_Pause: the request is answered exactly as a wrong
// PIN, whatever cookie it carries. Each further run of Run_Length wrong
// cookies refuses checks for twice as long as the run before, up to
// Longest_Pause. The right PIN starts everything afresh. A request without
// the PIN cookie (a browser's first visit) is no guess and does not count,
// and neither do cookies that arrive while checks are refused.
//
// A monitor: its own mutex guards the back-off; any worker thread. The clock
// is the caller's, so tests need no waiting.
#pragma once

#include <chrono>
#include <mutex>

#include "web/server/back_off.hpp"

namespace tw::pin_throttle {

using Clock = back_off::Clock;

inline constexpr int Run_Length = 10;
inline constexpr std::chrono::seconds First_Pause{60};
inline constexpr std::chrono::seconds Longest_Pause{15 * 60};

class PIN_Throttle {
 public:
  // Whether PIN checks are refused at Now.
  bool Refusing(Clock::time_point now) const;
  // Counts one wrong PIN cookie checked at Now. Returns the length of the
  // pause that it starts, or zero when it starts none.
  std::chrono::seconds Wrong(Clock::time_point now);
  // The right PIN: the count, the pause length and any pause start afresh
  // (the handler checks no PIN while refusing, so only tests end a pause).
  void Right();

 private:
  mutable std::mutex mutex_;
  back_off::Back_Off back_off_{{Run_Length, First_Pause, Longest_Pause}};
};

// The process's one throttle, used by the request handler.
PIN_Throttle& Process_Throttle();

}  // namespace tw::pin_throttle
