/*
 * Checks that Splice_Bucket, which merges fresh encoded records into the bytes of a bucket, gives
 * the same bytes as a full rewrite. The helpers turn lists of number and size pairs into bucket
 * bytes or a map of fresh records. A table of cases, damaged buckets included, is compared with
 * hand-written results, and seeded random buckets are compared with the slower reference
 * decoded_and_encoded.
 */
#include "selection/cache/bucket_splice.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "selection/cache/cache_files.hpp"
#include "selection/cache/cache_records.hpp"
#include "support/cache_tickets.hpp"

namespace tw {
namespace {

using search_cache::Splice_Bucket;

// A record of Number whose size grows with Size.
std::string record(const std::string& number, int size) {
  UBS out;
  search_cache::Write_Record(out, test::Sample_Record(number, size));
  return out;
}

// Records of the numbers with their sizes, back to back in the given order.
std::string file_of(const std::vector<std::pair<std::string, int>>& records) {
  std::string out;
  for (const auto& [number, size] : records) out += record(number, size);
  return out;
}

// Keyed by number, so the map sorts the changes and a repeated number keeps its last record:
// {"N7", 1} followed by {"N7", 4} leaves the size 4 record.
std::map<TNS, UBS> fresh_of(const std::vector<std::pair<std::string, int>>& records) {
  std::map<TNS, UBS> fresh;
  for (const auto& [number, size] : records) fresh[To_TNS(number)] = record(number, size);
  return fresh;
}

// What decoding every record, merging the fresh ones and encoding all again
// in number order gives (a later record of a number replaces an earlier one).
std::string decoded_and_encoded(const std::string& old_data, const std::map<TNS, UBS>& fresh) {
  std::map<TNS, TCR> records;
  search_cache::Decode_Records(old_data, [&](TCR& r) { records.insert_or_assign(r.T.NUMBER, r); });
  // Runs after the old records so that a fresh record wins over an old one of the same number.
  for (const auto& [number, bytes] : fresh) {
    search_cache::Record_Reader reader(bytes);
    TCR r;
    reader.Read_Record(r);
    records.insert_or_assign(number, r);
  }
  UBS out;
  for (const auto& [number, r] : records) search_cache::Write_Record(out, r);
  return out;
}

TEST(Bucket_Splice, ReplacesAndMergesRecordsAsBytes) {
  const std::vector<std::pair<std::string, int>> old_records = {
      {"A1", 1}, {"B2", 2}, {"C3", 3}, {"D4", 1}};
  const std::string old_data = file_of(old_records);
  struct Case {
    std::string name;
    std::string data;
    std::vector<std::pair<std::string, int>> fresh;
    std::vector<std::pair<std::string, int>> expected;
    // Empty when the splice must report nothing; otherwise a code that the returned text must
    // contain.
    std::string failure_code;
  };
  // Damage ends the reading of old records, yet what came before it is still merged: with three
  // bytes cut off, D4 is lost while A1, the fresh B2 and C3 stay. A bad first record therefore
  // leaves just the fresh C3. In the unordered case the second C3 replaces the first, giving size
  // 0, and the result comes out sorted.
  const Case cases[] = {
      {"nothing fresh", old_data, {}, old_records, ""},
      {"first grows", old_data, {{"A1", 4}}, {{"A1", 4}, {"B2", 2}, {"C3", 3}, {"D4", 1}}, ""},
      {"middle shrinks", old_data, {{"B2", 0}}, {{"A1", 1}, {"B2", 0}, {"C3", 3}, {"D4", 1}}, ""},
      {"last grows", old_data, {{"D4", 5}}, {{"A1", 1}, {"B2", 2}, {"C3", 3}, {"D4", 5}}, ""},
      {"new before all",
       old_data,
       {{"0Z", 1}},
       {{"0Z", 1}, {"A1", 1}, {"B2", 2}, {"C3", 3}, {"D4", 1}},
       ""},
      {"new between",
       old_data,
       {{"B3", 2}},
       {{"A1", 1}, {"B2", 2}, {"B3", 2}, {"C3", 3}, {"D4", 1}},
       ""},
      {"new after all",
       old_data,
       {{"E5", 0}},
       {{"A1", 1}, {"B2", 2}, {"C3", 3}, {"D4", 1}, {"E5", 0}},
       ""},
      {"several, shrink then grow",
       old_data,
       {{"A1", 0}, {"AB", 3}, {"C3", 6}, {"Z9", 1}},
       {{"A1", 0}, {"AB", 3}, {"B2", 2}, {"C3", 6}, {"D4", 1}, {"Z9", 1}},
       ""},
      {"empty file", "", {{"B2", 1}}, {{"B2", 1}}, ""},
      {"empty file, nothing fresh", "", {}, {}, ""},
      {"cut last record",
       old_data.substr(0, old_data.size() - 3),
       {{"B2", 3}},
       {{"A1", 1}, {"B2", 3}, {"C3", 3}},
       "(ERR700)"},
      {"garbage after records",
       old_data + "broken",
       {{"E5", 1}},
       {{"A1", 1}, {"B2", 2}, {"C3", 3}, {"D4", 1}, {"E5", 1}},
       "(ERR700)"},
      {"bad first record", "b" + old_data.substr(1), {{"C3", 1}}, {{"C3", 1}}, "(ERR704)"},
      {"out of order with a repeat",
       file_of({{"C3", 3}, {"A1", 1}, {"C3", 0}, {"B2", 2}}),
       {{"B2", 4}},
       {{"A1", 1}, {"B2", 4}, {"C3", 0}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The splice changes its buffer in place, so each case works on a copy.
    UBS data = c.data;
    const UBS failure = Splice_Bucket(data, fresh_of(c.fresh));
    EXPECT_EQ(data, file_of(c.expected));
    if (c.failure_code.empty()) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(c.failure_code), std::string::npos) << failure;
    }
  }
}

// Random buckets, some out of order, with random changes: the splice always
// gives the bytes of a full decode and re-encode, with or without spare
// capacity in the buffer.
TEST(Bucket_Splice, EqualsFullDecodeAndEncode) {
  // The fixed seed repeats the same buckets on each run, so a failing round can be reproduced.
  std::mt19937 random(20240305);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, int>> old_records;
    const int count = pick(12);
    for (int i = 0; i < count; ++i)
      old_records.push_back({"N" + std::to_string(pick(30)), pick(4)});
    // About two rounds in three get a sorted bucket without repeats. Sorting must come first, as
    // unique drops just neighbours; it also orders by size, so N7 with sizes 3 and 1 keeps size 1.
    // The other rounds may hold repeats in any order.
    if (pick(3) != 0) {
      std::sort(old_records.begin(), old_records.end());
      old_records.erase(
          std::unique(old_records.begin(), old_records.end(),
                      [](const auto& a, const auto& b) { return a.first == b.first; }),
          old_records.end());
    }
    // Up to four changes drawn from the same 30 numbers, so some can replace an old record and
    // others add one.
    std::vector<std::pair<std::string, int>> fresh_records;
    for (int i = pick(5); i > 0; --i)
      fresh_records.push_back({"N" + std::to_string(pick(30)), pick(5)});
    const std::string old_data = file_of(old_records);
    const auto fresh = fresh_of(fresh_records);
    SCOPED_TRACE("round " + std::to_string(round));
    UBS data = old_data;
    if (pick(2) == 0) data.reserve(old_data.size() + 4096);
    EXPECT_EQ(Splice_Bucket(data, fresh), "");
    EXPECT_EQ(data, decoded_and_encoded(old_data, fresh));
  }
}

}  // namespace
}  // namespace tw
