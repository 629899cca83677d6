// The brake on guessing a secret (the personal server's PIN, a user's
// password): after a run of Run_Length wrong guesses, checks are refused for
// First_Pause; each further run refuses them for twice as long as the run
// before, up to Longest_Pause. A right guess starts everything afresh.
// Guesses that arrive while checks are refused neither count nor lengthen
// the pause.
//
// A plain value without a lock: its owner guards it. The clock is the
// caller's, so tests need no waiting.
#pragma once

#include <chrono>

namespace tw::back_off {

using Clock = std::chrono::steady_clock;

struct Back_Off_Rule {
  int Run_Length;
  std::chrono::seconds First_Pause;
  std::chrono::seconds Longest_Pause;
};

class Back_Off {
 public:
  explicit Back_Off(const Back_Off_Rule& rule) : rule_(rule), next_pause_(rule.First_Pause) {}

  // Whether checks are refused at Now.
  bool Refusing(Clock::time_point now) const { return now < refused_until_; }
  // Counts one wrong guess at Now. Returns the length of the pause that it
  // starts, or zero when it starts none (also while refusing).
  std::chrono::seconds Wrong(Clock::time_point now);
  // A right guess: the count, the pause length and any pause start afresh.
  void Right();

 private:
  Back_Off_Rule rule_;
  int wrong_ = 0;
  std::chrono::seconds next_pause_;
  Clock::time_point refused_until_{};
};

}  // namespace tw::back_off
