// The search cache's indexes name the records that a tag, status or number
// term can hold for, whatever the letter case, and stay right as records
// are added, changed and removed.
#include "selection/cache/search_cache_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw::search_cache {
namespace {

// Builds sample records, keeps them in a map with an index over it, and compares the index's
// answers with expected ticket numbers. The fixture changes map and index together, and its
// consistency check compares the running index with one filled afresh from the same map.
TCR record(const std::string& number, Status status, const std::vector<std::string>& tags,
           const std::string& first_stamp = "2024-03-01 09:00:00") {
  TCR r;
  r.T.NUMBER = To_TNS(number);
  r.T.STATUS = status;
  for (const std::string& tag : tags) r.T.TAGS.push_back(To_OLS(tag));
  r.H_FIRST.TIMESTAMP_8601 = first_stamp;
  r.H_LAST.TIMESTAMP_8601 = "2024-03-02 09:00:00";
  return r;
}

// A null set gives an empty list, and sorting frees the expectations from the set's own order.
std::vector<std::string> numbers(const Record_Set* set) {
  std::vector<std::string> out;
  if (set) {
    for (const Packed_Record* r : *set) out.push_back(std::string(r->Number()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Search_Cache_Index : public ::testing::Test {
 protected:
  // A known number is replaced in place: the old record leaves the index while it still has its
  // old tags and status, and is added again after the assignment.
  void Put(TCR r) {
    const TNS number = r.T.NUMBER;
    auto it = map.find(number);
    if (it != map.end()) {
      index.Remove(it->second);
      it->second = Packed_Record(r);
    } else {
      it = map.emplace(number, Packed_Record(r)).first;
    }
    index.Add(it->second);
  }
  // The number must be in the map, since the iterator is used unchecked. The index lets go of the
  // record before the map destroys it.
  void Erase(const std::string& number) {
    const auto it = map.find(To_TNS(number));
    index.Remove(it->second);
    map.erase(it);
  }
  // The index matches one made anew from the map.
  void Expect_In_Step() {
    Record_Index anew(map);
    for (const auto& entry : map) anew.Add(entry.second);
    EXPECT_TRUE(anew.Same_As(index));
  }

  // Declared before the index, which is constructed from it.
  Packed_Maps map;
  Record_Index index{map};
};

TEST_F(Search_Cache_Index, NamesRecordsByTagStatusAndNumber) {
  Put(record("0042", Status::OPEN, {"Hot", "hot", "cold"}));
  Put(record("7A", Status::DONE, {"HOT"}));
  // The bare year counts as undated; the other two records have the full default stamp.
  Put(record("0100", Status::OPEN, {}, "2024"));
  EXPECT_EQ(numbers(index.Tagged("hot")), (std::vector<std::string>{"0042", "7A"}));
  EXPECT_EQ(numbers(index.Tagged("cold")), (std::vector<std::string>{"0042"}));
  EXPECT_EQ(index.Tagged("Hot"), nullptr);  // patterns come lower-cased
  EXPECT_EQ(numbers(&index.With_Status(Status::OPEN)), (std::vector<std::string>{"0042", "0100"}));
  EXPECT_EQ(index.Undated(), 1u);
  struct Case {
    const char* lowered;
    const char* found;
  };
  // Letter case is ignored, but zeros and blanks count: "042" and "00042" do not find "0042".
  for (const Case& c : {Case{"0042", "0042"}, Case{"7a", "7A"}, Case{"042", nullptr},
                        Case{"00042", nullptr}, Case{"7a ", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.lowered);
    const Packed_Record* found = index.Numbered(c.lowered);
    EXPECT_EQ(found ? std::string(found->Number()) : "", c.found ? c.found : "");
  }
  Expect_In_Step();
}

TEST_F(Search_Cache_Index, StaysInStepThroughChangesAndRemovals) {
  for (int i = 0; i < 200; ++i) {
    // 7 and 200 share no factor, so each n from 0 to 199 comes once.
    const int n = i * 7 % 200;  // not in number order
    Put(record(std::to_string(1000 + n), static_cast<Status>(n % Status_Count),
               {n % 3 ? "a" : "B", n % 5 ? "c" : "A"}, n % 11 ? "2024-01-01" : ""));
  }
  Expect_In_Step();
  for (int i = 0; i < 200; i += 3) {
    Put(record(std::to_string(1000 + i), Status::MERGED, {"c", "C", "d"}));
  }
  for (int i = 1; i < 200; i += 4) Erase(std::to_string(1000 + i));
  Expect_In_Step();
  // Tag "B" was given where n is a multiple of 3, and those records were all replaced.
  EXPECT_EQ(index.Tagged("b"), nullptr);
  // Of the 67 replaced, the 16 with i = 9, 21, ... 189 were erased, leaving 51.
  EXPECT_EQ(numbers(index.Tagged("d")).size(), 67u - 16u);  // less those removed
  index.Clear();
  map.clear();
  Expect_In_Step();
  EXPECT_EQ(index.Undated(), 0u);
}

}  // namespace
}  // namespace tw::search_cache
