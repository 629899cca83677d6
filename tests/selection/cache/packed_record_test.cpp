// The search cache holds its records packed: the bytes that Write_Record
// gives, whatever the bucket file held, and a merge counts a record as
// updated exactly when Same_Record tells it apart (letter case counts,
// how a file encodes the same record does not).
#include "selection/cache/packed_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"
#include "support/cache_tickets.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using search_cache::Index_Fields;
using search_cache::Packed_Record;
using search_cache::Write_Record;

UBS encoded(const TCR& record) {
  UBS out;
  Write_Record(out, record);
  return out;
}

TCR full_record() {
  TCR r = test::Sample_Record("7A", 3);
  r.T.STATUS = Status::DEFERRED;
  r.T.TAGS.push_back(To_OLS("Hot"));
  r.T.ENTRIES.push_back({To_MLS("entry\n"), 4, To_OLS("bob"), true});
  Attachment a;
  a.ORIGINAL_FILENAME = "a.txt";
  a.STORED_BASENAME = "0001";
  a.ATTACHMENT_NUM = 2;
  a.WHO = To_OLS("carol");
  a.COMMENT = To_MLS("note");
  r.T.ATTACHMENTS.push_back(a);
  r.H_LAST.TIMESTAMP_8601 = "2025-06-07 08:09:10";
  r.H_LAST.TIMESTAMP_LOCALE = "Sat Jun 07 08:09:10 2025";
  r.H_LAST.TIMESTAMP_SHORT = "Sat 07 Jun 25, 08:09";
  r.H_TIMESTAMP = -1;
  return r;
}

TEST(Packed_Record, HoldsTheWrittenBytesAndGivesBackTheSameRecord) {
  TCR bare;
  bare.T.NUMBER = To_TNS("1");
  const std::vector<TCR> records = {full_record(), test::Sample_Record("0042", 0), bare};
  TCR scratch = test::Sample_Record("ZZZ", 5);  // its storage is reused
  Index_Fields fields;
  fields.TAGS.resize(9);
  for (const TCR& r : records) {
    SCOPED_TRACE(r.T.NUMBER.str());
    UBS buffer = "left over";
    const Packed_Record packed(r, buffer);
    EXPECT_EQ(packed.Bytes(), encoded(r));
    EXPECT_EQ(packed.Number(), r.T.NUMBER.str());
    packed.Unpack(scratch);
    EXPECT_TRUE(search_cache::Same_Record(scratch, r));
    packed.Read_Index_Fields(fields);
    EXPECT_EQ(fields.STATUS, r.T.STATUS);
    std::vector<std::string> tags;
    for (const OLS& tag : r.T.TAGS) tags.push_back(tag.str());
    EXPECT_EQ(std::vector<std::string>(fields.TAGS.begin(), fields.TAGS.end()), tags);
    EXPECT_EQ(fields.FIRST_STAMP, r.H_FIRST.TIMESTAMP_8601);
    EXPECT_EQ(fields.LAST_STAMP, r.H_LAST.TIMESTAMP_8601);
    for (const bool with_summary : {true, false}) {
      Ticket listed = full_record().T;  // its storage is reused
      std::string_view first, last;
      packed.Unpack_Listed(listed, with_summary, first, last);
      TCR expected = r;
      expected.T.ENTRIES.clear();
      expected.T.ATTACHMENTS.clear();
      if (!with_summary) expected.T.SUMMARY = MLS();
      EXPECT_TRUE(search_cache::Same_Record(TCR{listed, r.H_FIRST, r.H_LAST, r.E_COUNT, r.A_COUNT,
                                                r.H_COUNT, r.T_TIMESTAMP, r.H_TIMESTAMP},
                                            expected));
      EXPECT_EQ(first, r.H_FIRST.TIMESTAMP_8601);
      EXPECT_EQ(last, r.H_LAST.TIMESTAMP_8601);
    }
  }
  EXPECT_EQ(Packed_Record().Bytes(), "");
}

// Numbers that share bucket 0 with the default 17 buckets, ascending.
std::vector<std::string> bucket_mates(const Context_Base_R& ctx, int count) {
  std::vector<std::string> numbers;
  for (int i = 1; static_cast<int>(numbers.size()) < count; ++i) {
    const std::string n = "T" + std::to_string(i);
    if (file_cache::Cache_Bucket(ctx, To_TNS(n)) == 0) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The same record as Write_Record gives it, but with the bounds of its title
// shifted: other bytes that decode to the same record.
UBS shifted_encoding(const TCR& record) {
  UBS bytes = encoded(record);
  const std::size_t title = 8 + record.T.NUMBER.size();
  const std::uint32_t length = static_cast<std::uint32_t>(record.T.TITLE.size());
  for (int i = 0; i < 4; ++i) {
    bytes[title + i] = static_cast<char>(i == 0 ? 3 : 0);
    bytes[title + 4 + i] = static_cast<char>((length + 2) >> (8 * i));
  }
  return bytes;
}

// The records of a bucket file, decoded.
std::vector<TCR> decoded(const UBS& path) {
  std::vector<TCR> records;
  search_cache::Decode_Records(misc::Read_Whole_File(path), [&](TCR& r) { records.push_back(r); });
  return records;
}

// Replaces a bucket file as another process's writeback does (a new file).
void replace_bucket(const UBS& path, const UBS& data) {
  misc::Write_Whole_File_Binary(path + ".new", data);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(Packed_Record, FileRecordsAreHeldAsWrittenAndMergedByExactComparison) {
  test::Cache_Silo s;
  auto ctx = s.Context();
  const std::vector<std::string> mates = bucket_mates(*ctx, 3);
  s.Write_Tickets(mates);
  {
    auto build = s.Context();
    inner_lock::ops::Lock_Silo_X(*build, "build");
    search_cache::Build_Ticket_Cache(*build);
  }
  const UBS path = search_cache::Cache_File_Path(*ctx, 0);
  std::vector<TCR> records = decoded(path);
  ASSERT_EQ(records.size(), 3u);

  // A file whose first record is not in the form Write_Record gives.
  replace_bucket(path, shifted_encoding(records[0]) + encoded(records[1]) + encoded(records[2]));
  Cache_T cache(test::Default_Config);
  cache.Set_Cache_Enabled();
  cache.Enable_Cache(*ctx);
  ctx->Message_Handler->Take_Messages();

  // Another process writes the bucket: the first record the same but again
  // encoded otherwise, the second only in letter case changed, the third
  // as it was.
  TCR recased = records[1];
  recased.T.TITLE = To_OLS("TITLE OF " + mates[1]);
  replace_bucket(path, shifted_encoding(records[0]) + encoded(recased) + encoded(records[2]));
  inner_lock::ops::Lock_Silo_R(*ctx, "test");
  cache.Scan(*ctx);
  EXPECT_TRUE(test::Any_Holds(test::Texts(ctx->Message_Handler),
                              " seconds,  1 updated,  0 new to the cache."));
  Ticket t;
  ASSERT_TRUE(cache.Find_Light(To_TNS(mates[1]), t));
  EXPECT_EQ(t.TITLE.str(), "TITLE OF " + mates[1]);

  // Written back: every record, the untouched ones included, as
  // Write_Record gives it.
  s.Change_Title(cache, mates[2], "Changed");
  s.Writeback(cache);
  records = decoded(path);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].T.TITLE.str(), "TITLE OF " + mates[1]);
  EXPECT_EQ(records[2].T.TITLE.str(), "Changed");
  EXPECT_EQ(misc::Read_Whole_File(path),
            encoded(records[0]) + encoded(records[1]) + encoded(records[2]));
}

}  // namespace
}  // namespace tw
