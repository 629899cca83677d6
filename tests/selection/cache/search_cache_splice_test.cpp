// The writeback of a bucket that an on-demand cache never read: it splices
// the file's bytes instead of decoding them, and must write exactly what the
// writeback of a loaded cache writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"
#include "support/forwarding_file_system.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

// A silo of N1..N40 with a built cache, the bucket of N5 and its file.
struct Splice_Silo {
  Splice_Silo() {
    std::vector<std::string> numbers;
    for (int i = 1; i <= 40; ++i) numbers.push_back("N" + std::to_string(i));
    s.Write_Tickets(numbers, 2);
    auto ctx = s.Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "build");
    search_cache::Build_Ticket_Cache(*ctx);
    inner_lock::ops::Unlock_Silo(*ctx);
    bucket = file_cache::Cache_Bucket(*ctx, To_TNS("N5"));
    path = search_cache::Cache_File_Path(*ctx, bucket);
  }

  // Numbers of N5's bucket other than N5 itself: Count from the silo, or new.
  std::vector<std::string> mates(int count, const std::string& prefix = "N") const {
    auto ctx = s.Context();
    std::vector<std::string> out;
    for (int i = 1; static_cast<int>(out.size()) < count; ++i) {
      const std::string n = prefix + std::to_string(i);
      if (n != "N5" && file_cache::Cache_Bucket(*ctx, To_TNS(n)) == bucket) out.push_back(n);
    }
    return out;
  }

  std::unique_ptr<Client_Context_R> start(Cache_T& cache, bool on_demand) const {
    auto ctx = s.Context();
    ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    if (on_demand) cache.Allow_Load_On_Demand();
    cache.Set_Cache_Enabled();
    cache.Enable_Cache(*ctx);
    return ctx;
  }

  // Tells each cache that the tickets changed, under the exclusive lock.
  void update(const std::vector<Cache_T*>& caches, const std::vector<std::string>& numbers) const {
    auto ctx = s.Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "test");
    for (Cache_T* cache : caches) {
      for (const auto& n : numbers) cache->Update(*ctx, To_TNS(n));
    }
    inner_lock::ops::Unlock_Silo(*ctx);
  }

  // Runs Cache's writeback; returns the messages it sent through its context.
  std::vector<std::string> writeback(Cache_T& cache) const {
    auto ctx = s.Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "test");
    cache.Writeback_Updates(*ctx);
    return Texts(ctx->Message_Handler);
  }

  std::string file() const { return misc::Read_Whole_File(path); }
  void put_file(const std::string& data) const { misc::Write_Whole_File_Binary(path, data); }

  Cache_Silo s;
  std::int64_t bucket = 0;
  std::string path;
};

TEST(Search_Cache_Splice, WritesTheBytesOfTheLoadedWriteback) {
  Splice_Silo t;
  Cache_T loaded(test::Default_Config);
  auto loaded_ctx = t.start(loaded, false);
  Cache_T lazy(test::Default_Config);
  auto lazy_ctx = t.start(lazy, true);
  const std::vector<std::string> old_mates = t.mates(2);
  const std::vector<std::string> new_mates = t.mates(2, "M");

  // First from the file as built, then from the file a writeback wrote; each
  // round changes a title (longer, then shorter) and adds a ticket.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = t.file();
    t.s.Change_Title(loaded, "N5", round == 0 ? "A much longer title than before" : "Short");
    t.s.Change_Title(loaded, old_mates[static_cast<std::size_t>(round)], "Other change");
    t.s.Write_Tickets({new_mates[static_cast<std::size_t>(round)]}, 1);
    const std::vector<std::string> changed = {"N5", old_mates[static_cast<std::size_t>(round)],
                                              new_mates[static_cast<std::size_t>(round)]};
    t.update({&loaded, &lazy}, changed);

    t.writeback(loaded);
    const std::string whole = t.file();
    t.put_file(before);
    const std::vector<std::string> texts = t.writeback(lazy);
    EXPECT_EQ(t.file(), whole);
    EXPECT_NE(whole, before);
    for (const auto& n : changed) EXPECT_TRUE(Any_Holds(texts, "Cache writeback for " + n));
    EXPECT_FALSE(lazy.Updates_Pending());
  }
}

TEST(Search_Cache_Splice, BucketIsReadFromTheNewFileWhenNeededLater) {
  Splice_Silo t;
  Cache_T lazy(test::Default_Config);
  auto ctx = t.start(lazy, true);
  t.s.Change_Title(lazy, "N5", "Changed title");
  t.writeback(lazy);

  Ticket found;
  const std::string mate = t.mates(1)[0];
  ASSERT_TRUE(lazy.Find(*ctx, To_TNS(mate), found));
  EXPECT_EQ(found.TITLE.str(), "Title of " + mate);
  ASSERT_TRUE(lazy.Find(*ctx, To_TNS("N5"), found));
  EXPECT_EQ(found.TITLE.str(), "Changed title");
  std::size_t count = 0;
  lazy.Iterate(*ctx, [&](const TCR&) { ++count; });
  EXPECT_EQ(count, 40U);
}

TEST(Search_Cache_Splice, DamagedOrMissingFileIsRebuilt) {
  Splice_Silo t;
  std::vector<std::string> numbers = t.s.Bucket_Numbers(static_cast<int>(t.bucket));
  std::sort(numbers.begin(), numbers.end());
  const std::string whole = t.file();

  // Garbage after the records, and a file cut in its first record: the
  // writeback rebuilds the file from the ticket files of all its numbers.
  for (const std::string& damage : {whole + "broken", whole.substr(0, 30)}) {
    t.put_file(damage);
    Cache_T damaged(test::Default_Config);
    auto ctx = t.start(damaged, true);
    t.s.Change_Title(damaged, "N5", "Changed");
    t.writeback(damaged);
    EXPECT_TRUE(
        Any_Holds(Texts(ctx->Message_Handler), "is damaged: CONSTRAINT_ERROR: Cache data "));
    EXPECT_EQ(t.s.Bucket_Numbers(static_cast<int>(t.bucket)), numbers);
    EXPECT_EQ(t.s.Bucket_Failure(static_cast<int>(t.bucket)), "");
    EXPECT_FALSE(damaged.Updates_Pending());
  }

  // No file, though the bucket files were built: rebuilt in the same way,
  // never written as a bucket that holds only the changed ticket.
  std::filesystem::remove(t.path);
  Cache_T missing(test::Default_Config);
  auto missing_ctx = t.start(missing, true);
  t.s.Change_Title(missing, "N5", "Changed again");
  t.writeback(missing);
  EXPECT_TRUE(Any_Holds(Texts(missing_ctx->Message_Handler), "is missing; "));
  EXPECT_EQ(t.s.Bucket_Numbers(static_cast<int>(t.bucket)), numbers);
  Ticket found;
  ASSERT_TRUE(missing.Find(*missing_ctx, To_TNS("N5"), found));
  EXPECT_EQ(found.TITLE.str(), "Changed again");
}

TEST(Search_Cache_Splice, UnreadableFileLeavesTheChangePending) {
  Splice_Silo t;
  std::vector<std::string> numbers = t.s.Bucket_Numbers(static_cast<int>(t.bucket));
  std::sort(numbers.begin(), numbers.end());
  Cache_T lazy(test::Default_Config);
  auto ctx = t.start(lazy, true);
  t.s.Change_Title(lazy, "N5", "Changed");
  std::filesystem::remove(t.path);
  std::filesystem::create_directories(t.path + "/inside");
  {
    // A folder is never read (a damaged bucket); one that cannot be moved
    // out of the way leaves the bucket unreplaced.
    test::Refused_Rename unmovable(t.path);
    const file_system::Scoped_File_System scope(unmovable);
    t.writeback(lazy);
  }
  const std::vector<std::string> texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "(WRN970)"));
  EXPECT_TRUE(Any_Holds(texts,
                        "cannot be moved out of the way: Input/output error; it will be "
                        "brought up to date"));
  EXPECT_TRUE(lazy.Updates_Pending());

  // Moved aside by the next writeback: rebuilt from the ticket files, with
  // the change.
  t.writeback(lazy);
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(WRN658)"));
  EXPECT_FALSE(lazy.Updates_Pending());
  EXPECT_EQ(t.s.Bucket_Numbers(static_cast<int>(t.bucket)), numbers);
}

}  // namespace
}  // namespace tw
