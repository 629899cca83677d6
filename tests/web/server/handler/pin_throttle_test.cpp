#include "web/server/handler/pin_throttle.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;
using pin_throttle::Clock;
using pin_throttle::PIN_Throttle;

// Counts Count wrong PINs at T; the pause the last one started.
std::chrono::seconds wrong(PIN_Throttle& throttle, Clock::time_point t, int count) {
  std::chrono::seconds pause{0};
  for (int i = 0; i < count; ++i) pause = throttle.Wrong(t);
  return pause;
}

TEST(Pin_Throttle, TenWrongPinsRefuseChecksForAPauseThatDoublesUpToFifteenMinutes) {
  PIN_Throttle throttle;
  Clock::time_point t{};
  EXPECT_EQ(wrong(throttle, t, 9), 0s);
  EXPECT_FALSE(throttle.Refusing(t));
  EXPECT_EQ(throttle.Wrong(t), 60s);
  EXPECT_TRUE(throttle.Refusing(t + 59s));
  // Guesses while refusing neither count nor lengthen the pause.
  EXPECT_EQ(wrong(throttle, t + 30s, 50), 0s);
  EXPECT_FALSE(throttle.Refusing(t + 60s));

  const std::chrono::seconds expected[] = {120s, 240s, 480s, 900s, 900s};
  t += 60s;
  for (const std::chrono::seconds pause : expected) {
    SCOPED_TRACE(pause.count());
    EXPECT_EQ(wrong(throttle, t, 10), pause);
    EXPECT_TRUE(throttle.Refusing(t + pause - 1s));
    t += pause;
    EXPECT_FALSE(throttle.Refusing(t));
  }
}

TEST(Pin_Throttle, TheRightPinStartsAfresh) {
  PIN_Throttle throttle;
  Clock::time_point t{};
  EXPECT_EQ(wrong(throttle, t, 10), 60s);
  t += 60s;
  EXPECT_EQ(wrong(throttle, t, 9), 0s);
  throttle.Right();
  EXPECT_EQ(wrong(throttle, t, 9), 0s);  // the count began again
  EXPECT_EQ(throttle.Wrong(t), 60s);     // and so did the pause length
}

}  // namespace
}  // namespace tw
