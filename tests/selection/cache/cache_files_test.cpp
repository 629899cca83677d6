/*
 * Tests the file layer under the search cache: decoding record bytes up to the first damage,
 * reading a cache file with its stamp, replacing several files together, and writing the
 * cachestamp. Encoded sample records serve as content, and the file tests work in a temporary silo
 * whose meta folder they inspect directly.
 */
#include "selection/cache/cache_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/cache_tickets.hpp"
#include "support/temp_silo.hpp"

namespace tw {
namespace {

using namespace search_cache;

// The size argument is 2 throughout, so numbers of equal length give records of equal length; the
// cut positions and the same-size check below count on that.
UBS records(const std::vector<std::string>& numbers) {
  UBS out;
  for (const auto& n : numbers) Write_Record(out, test::Sample_Record(n, 2));
  return out;
}

std::vector<std::string> decode(std::string_view data, UBS& failure) {
  std::vector<std::string> numbers;
  failure = Decode_Records(data, [&](TCR& r) { numbers.push_back(r.T.NUMBER.str()); });
  return numbers;
}

TEST(Cache_Files, DecodeKeepsRecordsBeforeDamage) {
  const UBS whole = records({"A1", "B2", "C3"});
  UBS failure;
  EXPECT_EQ(decode(whole, failure), (std::vector<std::string>{"A1", "B2", "C3"}));
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(decode("", failure).empty());
  EXPECT_EQ(failure, "");

  // With three records of equal length, cut / one is the number of whole records before the cut:
  // one + 9 gives 1, and whole.size() - 1 gives 2.
  const std::size_t one = records({"A1"}).size();
  for (std::size_t cut : {one + 1, one + 9, 2 * one + 30, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(decode(std::string_view(whole).substr(0, cut), failure).size(), cut / one);
    EXPECT_TRUE(failure.find("(ERR700)") != std::string::npos ||
                failure.find("(ERR701)") != std::string::npos)
        << failure;
  }

  // The length 8 is passed because the bytes contain zeros, which would end a plain C string. The
  // intact records after the garbage must not be returned.
  UBS garbage = whole.substr(0, one) + std::string("\x01\0\0\0\xF0\xFF\xFF\x7F", 8) + whole;
  EXPECT_EQ(decode(garbage, failure), (std::vector<std::string>{"A1"}));
  EXPECT_NE(failure.find("(ERR701)"), std::string::npos) << failure;
}

TEST(Cache_Files, ReadGivesContentAndStampOrMissing) {
  test::Temp_Silo silo;
  const UBS path = Cache_File_Path(silo.ctx, 3);
  EXPECT_EQ(path, silo.Path("meta/cache1_03"));
  // Filled beforehand to show that a missing file clears both the content and the stamp.
  UBS data = "old";
  File_Stamp stamp;
  stamp.Exists = true;
  EXPECT_FALSE(Read_Cache_File(path, data, stamp));
  EXPECT_EQ(data, "");
  EXPECT_FALSE(stamp.Exists);

  const UBS content = records({"A1", "B2"});
  silo.Put("meta/cache1_03", content);
  ASSERT_TRUE(Read_Cache_File(path, data, stamp));
  EXPECT_EQ(data, content);
  EXPECT_EQ(stamp, Stamp_Of(path));
  EXPECT_EQ(stamp.Size, content.size());

  // Same size, same second: still a different stamp.
  Staged_Files files;
  files.Stage(path, records({"A1", "B3"}));
  files.Commit();
  EXPECT_NE(Stamp_Of(path), stamp);
  EXPECT_EQ(Stamp_Of(path).Size, content.size());
}

TEST(Cache_Files, StagedFilesReplaceAllOrLeaveOldOnes) {
  test::Temp_Silo silo;
  silo.Put("meta/cache1_00", "old0");
  silo.Put("meta/cache1_01", "old1");
  {
    // Goes out of scope without Commit, which must leave both old files in place.
    Staged_Files files;
    files.Stage(silo.Path("meta/cache1_00"), "new0");
    files.Stage(silo.Path("meta/cache1_01"), "new1");
    EXPECT_EQ(silo.Read("meta/cache1_00"), "old0");
  }
  EXPECT_EQ(silo.Read("meta/cache1_00"), "old0");
  EXPECT_EQ(silo.Read("meta/cache1_01"), "old1");
  {
    Staged_Files files;
    files.Stage(silo.Path("meta/cache1_00"), "new0");
    // Empty content counts as a replacement: old1 must give way to an empty file.
    files.Stage(silo.Path("meta/cache1_01"), "");
    files.Commit();
  }
  EXPECT_EQ(silo.Read("meta/cache1_00"), "new0");
  EXPECT_EQ(silo.Read("meta/cache1_01"), "");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(silo.Path("meta"))) {
    names.insert(e.path().filename().string());
  }
  // Neither the abandoned nor the committed set may leave a temporary file in meta.
  EXPECT_EQ(names, (std::set<std::string>{"cache1_00", "cache1_01"}));
  Staged_Files bad;
  EXPECT_THROW(bad.Stage(silo.Path("nowhere/cache1_00"), "x"), Use_Error);
}

TEST(Cache_Files, CachestampIsTwelveDigitsAndALineFeed) {
  test::Temp_Silo silo;
  const UBS a = Make_Cachestamp_Text();
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(a, Make_Cachestamp_Text());
  const File_Stamp s = Write_Cachestamp(silo.Root(), a);
  // The line feed is added by Write_Cachestamp; the text passed in has just the digits.
  EXPECT_EQ(silo.Read("meta/cachestamp"), a + "\n");
  EXPECT_EQ(s, Stamp_Of(silo.Path("meta/cachestamp")));
  EXPECT_TRUE(s.Exists);
}

}  // namespace
}  // namespace tw
