#include "selection/cache/bucket_rewrite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/env_guard.hpp"
#include "core/file_system.hpp"
#include "selection/cache/cache_files.hpp"
#include "support/failing_file_system.hpp"
#include "support/forwarding_file_system.hpp"

namespace tw::search_cache {
namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from page to page, so that a page written to the wrong
// place shows.
std::string bytes_of(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4096);
  return s;
}

std::uint64_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The real system, keeping the bytes written by each write call.
class Write_Log final : public test::Forwarding_File_System {
 public:
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    const std::lock_guard lock(mutex_);
    written += size;
    return real_.Write(fd, data, size);
  }
  std::size_t written = 0;

 private:
  std::mutex mutex_;
};

// A file system that has neither the open in place nor the exchange (the
// interface's defaults).
class Plain_File_System final : public test::Forwarding_File_System {
 public:
  int Open_Write(const char* p, mode_t m) override { return File_System::Open_Write(p, m); }
  int Exchange(const char* a, const char* b) override { return File_System::Exchange(a, b); }
};

TEST(Bucket_Rewrite, SpareNameSitsBesideTheBucket) {
  EXPECT_EQ(Spare_Path("/s/meta/cache1_07"), "/s/meta/.cache1_07.spare");
  EXPECT_EQ(Spare_Path("cache1_7"), ".cache1_7.spare");
}

// A run of replacements, each from pieces: the bucket always holds exactly
// the new bytes and the spare the ones before them; the file of one is the
// file of the other next time, so nothing is freed and nothing made anew.
TEST(Bucket_Rewrite, EachReplacementLeavesTheNewBytesAndKeepsTheOldAsSpare) {
  testing::Temp_Dir dir;
  const std::string bucket = dir.path() + "/cache1_03";
  const std::string spare = Spare_Path(bucket);
  const std::string big = bytes_of(5 * 4096 + 123, 'a');
  std::string grown = big;
  grown.insert(4096 + 17, "inserted record");
  std::string changed = big;
  changed[3 * 4096 + 5] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"first, no bucket yet", big},
      {"the same again", big},
      {"grown in the second page", grown},
      {"one byte of the fourth page", changed},
      {"cut short", big.substr(0, 4096 + 9)},
      {"empty", ""},
      {"whole again", big},
  };
  std::string before;
  bool had_bucket = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t old_inode = inode_of(bucket);
    // Pieces cut across page ends.
    const std::string_view all(c.bytes);
    const std::size_t cut = std::min<std::size_t>(all.size(), 4000);
    Replace_Bucket_File(bucket, {all.substr(0, cut), {}, all.substr(cut)});
    EXPECT_EQ(read(bucket), c.bytes);
    if (had_bucket) {
      EXPECT_EQ(read(spare), before);
      EXPECT_EQ(inode_of(spare), old_inode);
    }
    before = c.bytes;
    had_bucket = true;
  }
}

// Only the pages that differ from what the spare holds are written.
TEST(Bucket_Rewrite, WritesOnlyThePagesThatDiffer) {
  testing::Temp_Dir dir;
  const std::string bucket = dir.path() + "/cache1_00";
  const std::string bytes = bytes_of(64 * 4096, 'x');
  Replace_Bucket_File(bucket, {bytes});
  Replace_Bucket_File(bucket, {bytes});  // the spare now holds these bytes too
  std::string one_page = bytes;
  one_page[10 * 4096 + 100] ^= 1;
  one_page[10 * 4096 + 4000] ^= 1;
  Write_Log log;
  {
    file_system::Scoped_File_System scope(log);
    Replace_Bucket_File(bucket, {std::string_view(one_page).substr(0, 10 * 4096 + 50),
                                 std::string_view(one_page).substr(10 * 4096 + 50)});
  }
  EXPECT_EQ(read(bucket), one_page);
  EXPECT_EQ(log.written, 4096u);
}

// A reader that has the bucket mapped keeps exactly the bytes it mapped
// through any number of replacements: the file it holds becomes the spare,
// which is then not written while it is held.
TEST(Bucket_Rewrite, AHeldFileIsNeverWrittenInPlace) {
  testing::Temp_Dir dir;
  const std::string bucket = dir.path() + "/cache1_01";
  const std::string first = bytes_of(8 * 4096, '1');
  Replace_Bucket_File(bucket, {first});
  Replace_Bucket_File(bucket, {bytes_of(8 * 4096, '2')});  // a spare exists from now on
  const std::string held = bytes_of(8 * 4096, '3');
  Replace_Bucket_File(bucket, {held});
  Mapped_Cache_File reader;
  ASSERT_TRUE(reader.Map(bucket));
  for (char seed = '4'; seed <= '7'; ++seed) {
    const std::string next = bytes_of(8 * 4096, seed);
    Replace_Bucket_File(bucket, {next});
    EXPECT_EQ(read(bucket), next);
    EXPECT_EQ(reader.Data(), held);
  }
}

// A spare torn by a killed writer, or changed by anyone, is only written
// over: what it holds is compared, never trusted.
TEST(Bucket_Rewrite, ATornSpareIsWrittenOver) {
  testing::Temp_Dir dir;
  const std::string bucket = dir.path() + "/cache1_02";
  const std::string bytes = bytes_of(6 * 4096, 'q');
  Replace_Bucket_File(bucket, {bytes});
  Replace_Bucket_File(bucket, {bytes});
  std::string torn = bytes;
  torn.replace(2 * 4096, 4096, std::string(4096, '\0'));
  put(Spare_Path(bucket), torn.substr(0, 5 * 4096));
  const std::string next = bytes_of(6 * 4096 + 1, 'r');
  Replace_Bucket_File(bucket, {next});
  EXPECT_EQ(read(bucket), next);
}

// Where a spare cannot be used the bytes go to a new file renamed over the
// bucket, with the same result: a file system without the open in place
// and the exchange, a spare that is no ordinary file or has a second name.
TEST(Bucket_Rewrite, WithoutAUsableSpareANewFileIsRenamedOver) {
  const std::string bytes = bytes_of(3 * 4096 + 5, 'k');
  {
    testing::Temp_Dir dir;
    const std::string bucket = dir.path() + "/cache1_00";
    Plain_File_System plain;
    file_system::Scoped_File_System scope(plain);
    Replace_Bucket_File(bucket, {"old"});
    Replace_Bucket_File(bucket, {bytes});
    EXPECT_EQ(read(bucket), bytes);
    EXPECT_FALSE(std::filesystem::exists(Spare_Path(bucket)));
  }
  {
    testing::Temp_Dir dir;
    const std::string bucket = dir.path() + "/cache1_00";
    // A folder in either name is taken out of the way, and says so.
    std::filesystem::create_directory(Spare_Path(bucket));
    std::filesystem::create_directories(bucket + "/inside");
    const std::string told = Replace_Bucket_File(bucket, {bytes});
    EXPECT_EQ(read(bucket), bytes);
    EXPECT_FALSE(std::filesystem::is_directory(Spare_Path(bucket)));
    EXPECT_NE(told.find("“" + Spare_Path(bucket) +
                        "” stood in the place of a search cache file: "
                        "it was removed, being empty (WRN658)"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("“" + bucket +
                        "” stood in the place of a search cache file: it was "
                        "moved to “" +
                        dir.path() + "/moved-cache1_00-"),
              std::string::npos)
        << told;
  }
  {
    testing::Temp_Dir dir;
    const std::string bucket = dir.path() + "/cache1_00";
    const std::string other = dir.path() + "/other";
    put(other, "kept");
    std::filesystem::create_hard_link(other, Spare_Path(bucket));
    // A hard-link backup's copy, no alarm: it keeps its bytes, and the
    // spare's name goes to a file of its own again.
    EXPECT_EQ(Replace_Bucket_File(bucket, {bytes}), "");
    EXPECT_EQ(read(bucket), bytes);
    EXPECT_EQ(read(other), "kept");
    EXPECT_EQ(Replace_Bucket_File(bucket, {"next"}), "");
    EXPECT_EQ(Replace_Bucket_File(bucket, {bytes}), "");
    EXPECT_EQ(read(bucket), bytes);
    EXPECT_EQ(read(other), "kept");
    EXPECT_EQ(std::filesystem::hard_link_count(Spare_Path(bucket)), 1u);
  }
}

// A failure at any call leaves the bucket as it was, and the next
// replacement gives the new bytes.
TEST(Bucket_Rewrite, AFailedReplacementLeavesTheBucketAsItWas) {
  const std::string old_bytes = bytes_of(4 * 4096, 'o');
  std::string new_bytes = old_bytes;
  new_bytes.insert(4096, "longer");
  std::size_t calls = 0;
  {
    testing::Temp_Dir dir;
    const std::string bucket = dir.path() + "/cache1_00";
    Replace_Bucket_File(bucket, {old_bytes});
    Replace_Bucket_File(bucket, {old_bytes});
    test::Failing_File_System counting(dir.path());
    Replace_Bucket_File(bucket, {new_bytes});
    calls = counting.Calls().size();
  }
  ASSERT_GT(calls, 3u);
  for (std::size_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    testing::Temp_Dir dir;
    const std::string bucket = dir.path() + "/cache1_00";
    Replace_Bucket_File(bucket, {old_bytes});
    Replace_Bucket_File(bucket, {old_bytes});
    {
      test::Failing_File_System failing(dir.path());
      failing.Fail(static_cast<int>(k), EIO);
      EXPECT_THROW(Replace_Bucket_File(bucket, {new_bytes}), std::exception);
    }
    EXPECT_EQ(read(bucket), old_bytes);
    Replace_Bucket_File(bucket, {new_bytes});
    EXPECT_EQ(read(bucket), new_bytes);
  }
}

}  // namespace
}  // namespace tw::search_cache

namespace tw::search_cache {
namespace {

// The real system, which first puts a link to Target in place of the spare
// at one step of the writer: another process that may write the folder,
// between the writer's look at the spare and its open (At_Open), or after
// the open and before the names are exchanged (At_Exchange).
class Link_Planter final : public test::Forwarding_File_System {
 public:
  enum class When { At_Open, At_Exchange };
  explicit Link_Planter(std::string target, When when = When::At_Open)
      : target_(std::move(target)), when_(when) {}
  int Open_Write(const char* p, mode_t m) override {
    if (when_ == When::At_Open) plant(p);
    return real_.Open_Write(p, m);
  }
  int Exchange(const char* a, const char* b) override {
    if (when_ == When::At_Exchange) plant(a);
    return real_.Exchange(a, b);
  }

 private:
  void plant(const char* p) const {
    ::unlink(p);
    EXPECT_EQ(::symlink(target_.c_str(), p), 0);
  }
  std::string target_;
  When when_;
};

TEST(Bucket_Rewrite, ALinkPlantedAsTheSpareIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool target_exists;
    bool in_the_race;  // planted between the look at the spare and its open
  };
  const Case cases[] = {{"a link to a file, planted before", true, false},
                        {"a link to a file, planted in the race", true, true},
                        {"a link to no file, planted before", false, false},
                        {"a link to no file, planted in the race", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Temp_Dir dir;
    testing::Temp_Dir outside;
    const std::string bucket = dir.path() + "/cache1_03";
    const std::string target = outside.path() + "/victim";
    const std::string victim = "the user's own file\n";
    if (c.target_exists) put(target, victim);
    Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'a')});
    EXPECT_EQ(Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'b')}), "");  // a spare exists
    const std::string next = bytes_of(3 * 4096 + 7, 'c');
    std::string told;
    if (c.in_the_race) {
      Link_Planter planter(target);
      const file_system::Scoped_File_System scope(planter);
      told = Replace_Bucket_File(bucket, {next});
    } else {
      ::unlink(Spare_Path(bucket).c_str());
      ASSERT_EQ(::symlink(target.c_str(), Spare_Path(bucket).c_str()), 0);
      told = Replace_Bucket_File(bucket, {next});
    }
    EXPECT_EQ(read(bucket), next);
    EXPECT_EQ(std::filesystem::exists(target), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(read(target), victim);
    }
    EXPECT_NE(told.find("WRN602"), std::string::npos) << told;
    EXPECT_NE(told.find(Spare_Path(bucket)), std::string::npos) << told;
    EXPECT_FALSE(std::filesystem::is_symlink(Spare_Path(bucket)));
    // The next replacement makes a spare of its own again.
    EXPECT_EQ(Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'd')}), "");
    EXPECT_EQ(Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'e')}), "");
    EXPECT_EQ(read(bucket), bytes_of(3 * 4096, 'e'));
  }
}

// The exchange installs only what was written: a link raced in under the
// spare's name never becomes the bucket, which is written anew, and the
// link's target is left alone.
TEST(Bucket_Rewrite, ALinkRacedInBeforeTheExchangeNeverBecomesTheBucket) {
  testing::Temp_Dir dir;
  testing::Temp_Dir outside;
  const std::string bucket = dir.path() + "/cache1_05";
  const std::string target = outside.path() + "/victim";
  put(target, "the user's own file\n");
  Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'a')});
  Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'b')});
  const std::string next = bytes_of(3 * 4096 + 9, 'c');
  std::string told;
  {
    Link_Planter racer(target, Link_Planter::When::At_Exchange);
    const file_system::Scoped_File_System scope(racer);
    told = Replace_Bucket_File(bucket, {next});
  }
  EXPECT_FALSE(std::filesystem::is_symlink(bucket));
  EXPECT_TRUE(std::filesystem::is_regular_file(bucket));
  EXPECT_EQ(read(bucket), next);
  EXPECT_EQ(read(target), "the user's own file\n");
  EXPECT_NE(told.find("(WRN628)"), std::string::npos) << told;
  EXPECT_EQ(Replace_Bucket_File(bucket, {bytes_of(3 * 4096, 'd')}).find("WRN628"),
            std::string::npos);
  EXPECT_EQ(read(bucket), bytes_of(3 * 4096, 'd'));
}

}  // namespace
}  // namespace tw::search_cache
