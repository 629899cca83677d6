/*
 * Checks the random source by its statistics, since exact values cannot be predicted: alphabet,
 * ranges, mean, seeding and use from several threads. Sample sizes are large enough that a sound
 * generator practically never fails by chance.
 */
#include "core/rng.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/errors.hpp"

namespace tw::rng {
namespace {

TEST(Rng, Random_String_Uses_Only_The_Alphabet_And_All_Of_It) {
  EXPECT_EQ(Symbols.size(), 32u);
  std::set<char> seen;
  // Makes 6400 draws over 32 symbols, about 200 for each, so a symbol that never appears points to
  // a biased choice.
  for (int i = 0; i < 400; ++i) {
    std::string s = Random_String(16);
    ASSERT_EQ(s.size(), 16u);
    for (char c : s) {
      ASSERT_NE(Symbols.find(c), std::string_view::npos) << s;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 32u);
  for (char c : {'I', 'O', 'U', 'V'}) EXPECT_EQ(seen.count(c), 0u);
  EXPECT_EQ(Random_String(1).size(), 1u);
  EXPECT_NE(Random_String(12), Random_String(12));
}

TEST(Rng, Random_String_Refuses_Lengths_Below_One) {
  EXPECT_THROW(Random_String(0), Range_Error);
  EXPECT_THROW(Random_String(-5), Range_Error);
}

TEST(Rng, Naturals_Are_Never_Negative_And_Use_The_High_Bits) {
  bool high31 = false, high63 = false;
  for (int i = 0; i < 2000; ++i) {
    std::int32_t n = Random_Natural();
    std::int64_t l = Random_Long_Natural();
    ASSERT_GE(n, 0);
    ASSERT_GE(l, 0);
    // True when the top value bit is set, which about half of uniform draws satisfy.
    high31 |= n >= (1 << 30);
    high63 |= l >= (std::int64_t{1} << 62);
  }
  EXPECT_TRUE(high31);
  EXPECT_TRUE(high63);
}

TEST(Rng, Fractions_Lie_In_The_Unit_Interval) {
  double sum = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double f = Random_Float();
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, 1.0);
    sum += f;
  }
  // The mean of 20000 uniform draws has a standard deviation near 0.002, so the tolerance spans
  // about ten of them.
  EXPECT_NEAR(sum / n, 0.5, 0.02);
}

TEST(Rng, Seeded_Sources_Differ_From_The_Default_Seed) {
  Seed_From_Urandom();
  Seed_From_Urandom();
  std::mt19937 unseeded;
  // Drawn in its own statement because the operands of | have no fixed evaluation order. Two
  // 32-bit draws then form one value, high half first, with the sign bit masked off.
  std::uint64_t high = unseeded();
  std::int64_t default_first =
      static_cast<std::int64_t>(((high << 32) | unseeded()) & 0x7FFFFFFFFFFFFFFFull);
  std::int64_t first = Random_Long_Natural();
  EXPECT_NE(first, default_first);
}

TEST(Rng, Draws_Are_Safe_From_Many_Threads) {
  std::vector<std::jthread> threads;
  // One set per thread, created up front, so the threads share no container element and need no
  // lock.
  std::vector<std::set<std::string>> tokens(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &tokens] {
      for (int i = 0; i < 500; ++i) {
        tokens[t].insert(Random_String(12));
        EXPECT_GE(Random_Natural(), 0);
        EXPECT_GE(Random_Long_Natural(), 0);
        double f = Random_Float();
        EXPECT_TRUE(f >= 0.0 && f <= 1.0);
      }
    });
  }
  // Destroying a jthread joins it, so the sets are complete before they are read. It also has to
  // happen here because tokens, declared later, would otherwise be destroyed first.
  threads.clear();
  std::set<std::string> all;
  for (const auto& s : tokens) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 8u * 500u);
}

}  // namespace
}  // namespace tw::rng
