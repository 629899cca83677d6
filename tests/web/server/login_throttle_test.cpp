#include "web/server/login_throttle.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;
using login_throttle::Clock;
using login_throttle::Login_Throttle;

// Begins Count checks of Name at T that all turn out wrong; whether every
// one was let through, and the pause the last one started.
std::pair<bool, std::chrono::seconds> wrong(Login_Throttle& throttle, const UBS& name,
                                            Clock::time_point t, int count) {
  bool through = true;
  std::chrono::seconds pause{0};
  for (int i = 0; i < count; ++i) through = throttle.Begin(name, t, pause) && through;
  return {through, pause};
}

TEST(Login_Throttle, FiveWrongPasswordsOfANameRefuseItForAPauseThatDoublesUpToFifteenMinutes) {
  Login_Throttle throttle;
  Clock::time_point t{};
  EXPECT_EQ(wrong(throttle, "bob", t, 4), std::make_pair(true, 0s));
  EXPECT_EQ(wrong(throttle, "bob", t, 1), std::make_pair(true, 30s));
  std::chrono::seconds pause{7};
  EXPECT_FALSE(throttle.Begin("bob", t + 29s, pause));  // refused: not counted, no pause
  EXPECT_EQ(pause, 0s);
  // Other names, also of another letter case, are not affected.
  EXPECT_TRUE(throttle.Begin("Bob", t + 1s, pause));
  EXPECT_TRUE(throttle.Begin("alice", t + 1s, pause));

  const std::chrono::seconds expected[] = {60s, 120s, 240s, 480s, 900s, 900s};
  t += 30s;
  for (const std::chrono::seconds next : expected) {
    SCOPED_TRACE(next.count());
    EXPECT_EQ(wrong(throttle, "bob", t, 5), std::make_pair(true, next));
    EXPECT_FALSE(throttle.Begin("bob", t + next - 1s, pause));
    t += next;
  }
}

TEST(Login_Throttle, ARightPasswordOrANameThatIsNoUserStartsAfreshAndIsForgotten) {
  Login_Throttle throttle;
  Clock::time_point t{};
  EXPECT_EQ(wrong(throttle, "bob", t, 5).second, 30s);
  t += 30s;
  EXPECT_EQ(wrong(throttle, "bob", t, 4).second, 0s);
  throttle.Forget("bob");  // the next check was right
  EXPECT_EQ(throttle.Size(), 0u);
  EXPECT_EQ(wrong(throttle, "bob", t, 4).second, 0s);   // the count began again
  EXPECT_EQ(wrong(throttle, "bob", t, 1).second, 30s);  // and so did the pause length
  // A right password ends a pause that its own check started.
  throttle.Forget("bob");
  std::chrono::seconds pause{0};
  EXPECT_TRUE(throttle.Begin("bob", t, pause));
}

}  // namespace
}  // namespace tw
