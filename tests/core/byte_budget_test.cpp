#include "core/byte_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tw::byte_budget {
namespace {

using namespace std::chrono_literals;

TEST(Byte_Budget, SharesWaitForRoomAndALargeOneGoesAlone) {
  Byte_Budget budget(10);
  const auto always = [] { return true; };
  EXPECT_EQ(budget.Take(6, 0ms, always), 6u);
  EXPECT_EQ(budget.Take(5, 50ms, always), 0u);  // does not fit beside the 6
  EXPECT_EQ(budget.Take(4, 0ms, always), 4u);
  auto waiting = std::async(std::launch::async, [&] { return budget.Take(7, 5s, always); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  budget.Give_Back(6);
  budget.Give_Back(4);
  EXPECT_EQ(waiting.get(), 7u);
  budget.Give_Back(7);
  EXPECT_EQ(budget.Held(), 0u);
  // Larger than the whole budget: the whole budget, once nothing else is held.
  EXPECT_EQ(budget.Take(25, 0ms, always), 10u);
  EXPECT_EQ(budget.Take(1, 0ms, always), 0u);
  budget.Give_Back(10);
  // Without waiting: a share that fits now, or none.
  EXPECT_EQ(budget.Try_Take(4), 4u);
  EXPECT_EQ(budget.Try_Take(7), 0u);
  budget.Give_Back(4);
  // A wait that is told to end ends.
  EXPECT_EQ(budget.Take(3, 0ms, always), 3u);
  EXPECT_EQ(budget.Take(9, 5s, [] { return false; }), 0u);
}

}  // namespace
}  // namespace tw::byte_budget
