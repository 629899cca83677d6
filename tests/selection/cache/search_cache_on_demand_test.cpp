// Loading the search cache's buckets on demand (Allow_Load_On_Demand): used
// only when the enabling handler keeps no INFORMATION message; each
// operation reads the buckets it needs, and what it finds, lists and writes
// back equals what a cache loaded whole gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

std::vector<std::string> numbers(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("N" + std::to_string(i));
  return out;
}

void build(const Cache_Silo& s) {
  auto ctx = s.Context();
  inner_lock::ops::Lock_Silo_X(*ctx, "build");
  search_cache::Build_Ticket_Cache(*ctx);
}

// A started cache on S; its enabling context keeps messages down to Level.
std::unique_ptr<Client_Context_R> start(const Cache_Silo& s, Cache_T& cache, Message_Level level,
                                        bool on_demand = true) {
  auto ctx = s.Context();
  ctx->Message_Handler->Set_Level(level);
  if (on_demand) cache.Allow_Load_On_Demand();
  cache.Set_Cache_Enabled();
  cache.Enable_Cache(*ctx);
  return ctx;
}

std::vector<std::string> listed(Cache_T& cache, Context_Base_R& ctx) {
  std::vector<std::string> out;
  cache.Iterate(ctx,
                [&](const TCR& r) { out.push_back(r.T.NUMBER.str() + " " + r.T.TITLE.str()); });
  return out;
}

TEST(Search_Cache_On_Demand, FindsAndListsWhatAWholeLoadGives) {
  Cache_Silo s;
  s.Write_Tickets(numbers(60), 2);
  build(s);
  Cache_T whole(test::Default_Config);
  auto whole_ctx = start(s, whole, Message_Level::WARNING, false);
  Cache_T lazy(test::Default_Config);
  auto ctx = start(s, lazy, Message_Level::WARNING);

  Ticket found;
  ASSERT_TRUE(lazy.Find(*ctx, To_TNS("N17"), found));
  EXPECT_EQ(found.TITLE.str(), "Title of N17");
  EXPECT_FALSE(lazy.Find(*ctx, To_TNS("N99"), found));
  ASSERT_TRUE(lazy.Find_Light(To_TNS("N42"), found));
  EXPECT_EQ(found.TITLE.str(), "Title of N42");
  EXPECT_EQ(listed(lazy, *ctx), listed(whole, *whole_ctx));
  EXPECT_EQ(listed(lazy, *ctx).size(), 60U);
}

TEST(Search_Cache_On_Demand, OnlyWhenTheLoadMessagesWouldNotBeKept) {
  Cache_Silo s;
  s.Write_Tickets({"A1", "B2"});
  build(s);
  Cache_T verbose(test::Default_Config);
  auto ctx = start(s, verbose, Message_Level::INFORMATION);
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Initial cache load…"));
  EXPECT_TRUE(Any_Holds(texts, "Search cache scanned  2 in "));

  // Quiet: a bucket damaged after the start is read only by the operation
  // that needs it, which then rebuilds it from the ticket files.
  Cache_T quiet(test::Default_Config);
  auto quiet_ctx = start(s, quiet, Message_Level::WARNING);
  const std::int64_t bucket = file_cache::Cache_Bucket(*quiet_ctx, To_TNS("A1"));
  s.silo.Put("meta/cache1_" + file_cache::Bucket_Name(*quiet_ctx, bucket), "broken");
  quiet_ctx->Message_Handler->Set_Level(Message_Level::DEBUG);
  Ticket found;
  EXPECT_TRUE(quiet.Find(*quiet_ctx, To_TNS("A1"), found));
  EXPECT_TRUE(Any_Holds(Texts(quiet_ctx->Message_Handler), "(WRN970)"));
}

// A bucket that exists but cannot be read stops the start as a load would,
// although the start opens no bucket: a directory, and a file this process
// may not read (root may read every file).
TEST(Search_Cache_On_Demand, UnreadableBucketIsReportedAtTheStartAsBefore) {
  for (const bool directory : {true, false}) {
    SCOPED_TRACE(directory);
    if (!directory && ::geteuid() == 0) continue;
    Cache_Silo s;
    s.Write_Tickets({"A1"});
    build(s);
    if (directory) {
      std::filesystem::remove(s.silo.Path("meta/cache1_03"));
      std::filesystem::create_directory(s.silo.Path("meta/cache1_03"));
    } else {
      std::filesystem::permissions(s.silo.Path("meta/cache1_03"), std::filesystem::perms::none);
    }
    Cache_T cache(test::Default_Config);
    auto ctx = s.Context();
    ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    cache.Allow_Load_On_Demand();
    cache.Set_Cache_Enabled();
    if (directory) {
      // A folder is never opened: a damaged bucket, read from the tickets.
      cache.Enable_Cache(*ctx);
      EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(WRN970)"));
      EXPECT_TRUE(cache.Is_Cache_Running());
      continue;
    }
    EXPECT_THROW(cache.Enable_Cache(*ctx), Program_Error);
    EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(ERR341)"));
    EXPECT_FALSE(cache.Is_Cache_Running());
  }
}

TEST(Search_Cache_On_Demand, WritebackKeepsEveryRecordOfTheBucket) {
  Cache_Silo s;
  s.Write_Tickets(numbers(60), 1);
  build(s);
  auto probe = s.Context();
  const std::int64_t bucket = file_cache::Cache_Bucket(*probe, To_TNS("N5"));
  const std::vector<std::string> before = s.Bucket_Numbers(static_cast<int>(bucket));
  ASSERT_GT(before.size(), 1U);

  Cache_T cache(test::Default_Config, test::Fast_Periods());
  auto ctx = start(s, cache, Message_Level::WARNING);
  s.Change_Title(cache, "N5", "Changed title");
  s.Writeback(cache);
  std::vector<std::string> after = s.Bucket_Numbers(static_cast<int>(bucket));
  std::vector<std::string> sorted_before = before;
  std::sort(sorted_before.begin(), sorted_before.end());
  EXPECT_EQ(after, sorted_before);

  Cache_T fresh(test::Default_Config);
  auto fresh_ctx = start(s, fresh, Message_Level::WARNING, false);
  Ticket found;
  ASSERT_TRUE(fresh.Find(*fresh_ctx, To_TNS("N5"), found));
  EXPECT_EQ(found.TITLE.str(), "Changed title");
  EXPECT_EQ(listed(fresh, *fresh_ctx).size(), 60U);
}

}  // namespace
}  // namespace tw
