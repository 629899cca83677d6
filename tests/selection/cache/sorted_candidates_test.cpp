// The sorted candidates of narrowed visits are given back only for the same
// candidates, in the same order, under the same change stamp, and only the
// last few are kept.
#include "selection/cache/sorted_candidates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tw::search_cache {
namespace {

using Records = Sorted_Candidates::Records;

TEST(Sorted_Candidates, GivesBackOnlyWhatWasSortedUnderTheSameStampAndCandidates) {
  const std::vector<Packed_Record> records(6);
  const Packed_Record* a = &records[0];
  const Packed_Record* b = &records[1];
  const Packed_Record* c = &records[2];
  int sorts = 0;
  // Sorts by address and drops repeats; counts its calls.
  const auto sort = [&sorts](Records& r) {
    ++sorts;
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
  };
  Sorted_Candidates memo;
  const auto sorted = [&](std::uint64_t stamp, Records candidates,
                          Sorted_Candidates* in = nullptr) {
    (in ? *in : memo).Sorted(stamp, candidates, sort);
    return candidates;
  };

  EXPECT_EQ(sorted(7, {c, a, b, a}), (Records{a, b, c}));
  EXPECT_EQ(sorts, 1);
  EXPECT_EQ(sorted(7, {c, a, b, a}), (Records{a, b, c}));
  EXPECT_EQ(sorts, 1);  // given back
  for (const auto& [stamp, unsorted] : std::vector<std::pair<std::uint64_t, Records>>{
           {8, {c, a, b, a}}, {7, {a, c, b, a}}, {7, {c, a, b}}, {7, {}}}) {
    const int before = sorts;
    sorted(stamp, unsorted);
    EXPECT_EQ(sorts, before + 1);
  }

  // Four more kept: the first is gone; sorted again, it takes the place of
  // the oldest (records[2]), and the other three stay.
  Sorted_Candidates fresh;
  sorted(7, {c, a, b, a}, &fresh);
  for (std::size_t n = 2; n < 6; ++n) sorted(7, {&records[n]}, &fresh);
  sorts = 0;
  sorted(7, {c, a, b, a}, &fresh);
  EXPECT_EQ(sorts, 1);
  for (std::size_t n = 3; n < 6; ++n) sorted(7, {&records[n]}, &fresh);
  EXPECT_EQ(sorts, 1);
  const Records many(Sorted_Candidates::Most_Candidates + 1, a);
  sorted(9, many);
  sorted(9, many);
  EXPECT_EQ(sorts, 3);  // too many to keep
}

}  // namespace
}  // namespace tw::search_cache
