// The sorted candidates of narrowed visits are given back only for the same
// candidates, in the same order, under the same change stamp, and only the
// last few are kept.
#include "selection/cache/sorted_candidates.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw::search_cache {
namespace {

TEST(Sorted_Candidates, GivesBackOnlyWhatWasSortedUnderTheSameStampAndCandidates) {
  const std::vector<Packed_Record> records(6);
  const Packed_Record* a = &records[0];
  const Packed_Record* b = &records[1];
  const Packed_Record* c = &records[2];
  Sorted_Candidates memo;
  Sorted_Candidates::Records candidates{c, a, b, a};
  EXPECT_FALSE(memo.Find(7, candidates));
  memo.Keep(7, candidates, {a, b, c});

  candidates = {c, a, b, a};
  EXPECT_TRUE(memo.Find(7, candidates));
  EXPECT_EQ(candidates, (Sorted_Candidates::Records{a, b, c}));
  for (const auto& [stamp, unsorted] :
       std::vector<std::pair<std::uint64_t, Sorted_Candidates::Records>>{
           {8, {c, a, b, a}}, {7, {a, c, b, a}}, {7, {c, a, b}}, {7, {}}}) {
    Sorted_Candidates::Records asked = unsorted;
    EXPECT_FALSE(memo.Find(stamp, asked));
    EXPECT_EQ(asked, unsorted);
  }

  // Four more kept: the first is gone, the others stay.
  for (std::size_t n = 2; n < 6; ++n) memo.Keep(7, {&records[n]}, {&records[n]});
  candidates = {c, a, b, a};
  EXPECT_FALSE(memo.Find(7, candidates));
  for (std::size_t n = 2; n < 6; ++n) {
    Sorted_Candidates::Records one{&records[n]};
    EXPECT_TRUE(memo.Find(7, one));
  }
  Sorted_Candidates::Records many(Sorted_Candidates::Most_Candidates + 1, a);
  memo.Keep(9, many, many);
  EXPECT_FALSE(memo.Find(9, many));
}

}  // namespace
}  // namespace tw::search_cache
