// How a search cache makes up for changes that no writeback wrote: the
// tickets the pending file lists are read again from their files when a cache
// loads or scans, and written back by its writeback, which then takes exactly
// the numbers it wrote out of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

std::string title_in(Cache_T& cache, Context_Base_R& ctx, const std::string& number) {
  Ticket t;
  return cache.Find(ctx, To_TNS(number), t) ? t.TITLE.str() : "(none)";
}

// A silo of tickets T1 .. T4 with built bucket files.
class Search_Cache_Heal : public ::testing::Test {
 protected:
  Search_Cache_Heal() {
    s.Write_Tickets({"T1", "T2", "T3", "T4"});
    auto ctx = s.Context();
    inner_lock::ops::Lock_Silo_X(*ctx, "build");
    search_cache::Build_Ticket_Cache(*ctx);
  }
  void start(Cache_T& cache, Context_Base_R& ctx) {
    cache.Set_Cache_Enabled();
    cache.Enable_Cache(ctx);
  }
  std::string pending() const {
    return s.silo.Exists("meta/cachepending") ? s.silo.Read("meta/cachepending") : "<none>";
  }
  // Changes T's title on disk and notes it, as a process that is then
  // killed before its writeback leaves it.
  void change_and_die(const std::string& number, const std::string& title) {
    Cache_T dead(test::Default_Config, test::Idle_Periods());
    s.Change_Title(dead, number, title);  // never written back
  }
  Cache_Silo s;
};

TEST_F(Search_Cache_Heal, OwnNotesCauseNoRescanOtherProcessesNotesDo) {
  auto cache = std::make_shared<Cache_T>(test::Default_Config, test::Idle_Periods());
  auto ctx = s.Context();
  ctx->Search_Cache = cache;
  start(*cache, *ctx);
  inner_lock::ops::Lock_Silo_X(*ctx, "test");
  search_cache::Record_Pending_Change(*ctx, To_TNS("T1"));
  inner_lock::ops::Unlock_Silo(*ctx);
  cache->Check_Meta();
  EXPECT_FALSE(cache->Needs_Rescan());

  // Another process changes T2 and has not written it back: this cache
  // reads it at its next look.
  change_and_die("T2", "By another");
  cache->Check_Meta();
  EXPECT_TRUE(cache->Needs_Rescan());
  EXPECT_EQ(title_in(*cache, *ctx, "T2"), "By another");
}

// Changes left by dead processes: a changed ticket, and a creation that
// wrote its history but not its ticket file (no ticket). A cache that starts
// lists them as the files have them, and its writeback writes them and takes
// them out of the pending file; numbers listed later by another process
// stay.
TEST_F(Search_Cache_Heal, ListedTicketsAreReadAgainAndWrittenBack) {
  change_and_die("T1", "Changed by the dead");
  {
    auto w = s.Context();
    inner_lock::ops::Lock_Silo_X(*w, "test");
    search_cache::Record_Pending_Change(*w, To_TNS("T9"));
    test::Write_Sample_Ticket(*w, "T9", 1);
    std::filesystem::remove(s.silo.Path("data/tickets/T9.json"));
    inner_lock::ops::Unlock_Silo(*w);
  }
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  auto ctx = s.Context();
  start(cache, *ctx);
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "Search cache reads  2 changed tickets"));
  EXPECT_EQ(title_in(cache, *ctx, "T1"), "Changed by the dead");
  EXPECT_EQ(title_in(cache, *ctx, "T9"), "(none)");
  EXPECT_TRUE(cache.Updates_Pending());

  change_and_die("T3", "Changed meanwhile");
  s.Writeback(cache);
  EXPECT_FALSE(Any_Holds(Texts(ctx->Message_Handler), "(ERR296)"));
  EXPECT_EQ(pending(), "T3\n");
  Cache_T next(test::Default_Config, test::Idle_Periods());
  auto next_ctx = s.Context();
  start(next, *next_ctx);
  EXPECT_EQ(title_in(next, *next_ctx, "T1"), "Changed by the dead");
  EXPECT_EQ(title_in(next, *next_ctx, "T3"), "Changed meanwhile");
}

// A listed ticket whose file cannot be read keeps its old record, is
// reported, and stays listed; a read-only silo's cache reads listed tickets
// but writes nothing.
TEST_F(Search_Cache_Heal, UnreadableListedTicketAndReadOnlySilo) {
  change_and_die("T1", "Changed");
  change_and_die("T2", "Then damaged");
  s.silo.Put("data/tickets/T2.json", "{ not JSON");
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  auto ctx = s.Context();
  start(cache, *ctx);
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Ticket “T2”, listed as changed in “" +
                                   s.silo.Path("meta/cachepending") +
                                   "”, cannot be read for the search cache, so listings show it "
                                   "as it was: "));
  EXPECT_TRUE(Any_Holds(texts, "(WRN971)"));
  EXPECT_EQ(title_in(cache, *ctx, "T2"), "Title of T2");
  s.Writeback(cache);
  EXPECT_EQ(pending(), "T2\n");

  change_and_die("T3", "Changed on a read-only silo");
  Cache_T read_only(
      [](Context_Base_R& c) {
        test::Default_Config(c);
        c.Config.Read_Only = true;
      },
      test::Idle_Periods());
  auto ro_ctx = s.Context();
  start(read_only, *ro_ctx);
  EXPECT_EQ(title_in(read_only, *ro_ctx, "T3"), "Changed on a read-only silo");
  EXPECT_FALSE(read_only.Updates_Pending());
}

// A pending file that cannot be read is reported once, naming it and the
// repair; the cache still loads and lists the tickets of its bucket files.
TEST_F(Search_Cache_Heal, AnUnreadablePendingFileIsReportedAndTheCacheLoads) {
  std::filesystem::create_directory(s.silo.Path("meta/cachepending"));
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  auto ctx = s.Context();
  start(cache, *ctx);
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Cannot read the list of changed tickets “" +
                                   s.silo.Path("meta/cachepending") + "”: "));
  EXPECT_TRUE(Any_Holds(texts, "“twwarden buildcache” (WRN974)"));
  std::size_t count = 0;
  cache.Iterate(*ctx, [&](const TCR&) { ++count; });
  EXPECT_EQ(count, 4u);
  cache.Check_Meta();
  EXPECT_FALSE(cache.Needs_Rescan());
}

// Another process changes a ticket this cache holds as changed (read from
// the pending file, or changed here) before this cache writes it back: the
// ticket files, written last, win; this cache's older record is never
// written over them, whether the other process was killed before its
// writeback or wrote back itself, and whether this cache rescanned between.
TEST_F(Search_Cache_Heal, ALaterChangeByAnotherProcessIsNotWrittenOver) {
  struct Case {
    const char* name;
    bool other_writes_back;
    bool rescan;
  };
  for (const Case& c :
       {Case{"killed", false, false}, Case{"killed, rescan", false, true},
        Case{"written back", true, false}, Case{"written back, rescan", true, true}}) {
    SCOPED_TRACE(c.name);
    Cache_Silo fresh_silo;
    fresh_silo.Write_Tickets({"T1", "T2", "T3", "T4"});
    {
      auto b = fresh_silo.Context();
      inner_lock::ops::Lock_Silo_X(*b, "build");
      search_cache::Build_Ticket_Cache(*b);
    }
    {
      Cache_T dead(test::Default_Config, test::Idle_Periods());
      fresh_silo.Change_Title(dead, "T1", "First, by the dead");
    }
    Cache_T cache(test::Default_Config, test::Idle_Periods());
    auto ctx = fresh_silo.Context();
    start(cache, *ctx);
    fresh_silo.Change_Title(cache, "T2", "Mine");
    ASSERT_EQ(title_in(cache, *ctx, "T1"), "First, by the dead");

    {
      Cache_T other(test::Default_Config, test::Idle_Periods());
      auto other_ctx = fresh_silo.Context();
      start(other, *other_ctx);
      fresh_silo.Change_Title(other, "T1", "Later, by another");
      fresh_silo.Change_Title(other, "T2", "Theirs");
      if (c.other_writes_back) fresh_silo.Writeback(other);
    }
    if (c.rescan) {
      cache.Check_Meta();
      ASSERT_TRUE(cache.Needs_Rescan());
      auto r = fresh_silo.Context();
      inner_lock::ops::Lock_Silo_R(*r, "scan");
      cache.Scan(*r);
    }
    fresh_silo.Writeback(cache);
    EXPECT_FALSE(Any_Holds(Texts(ctx->Message_Handler), "(ERR296)"));
    EXPECT_EQ(title_in(cache, *ctx, "T1"), "Later, by another");
    EXPECT_EQ(title_in(cache, *ctx, "T2"), "Theirs");

    Cache_T next(test::Default_Config, test::Idle_Periods());
    auto next_ctx = fresh_silo.Context();
    start(next, *next_ctx);
    EXPECT_EQ(title_in(next, *next_ctx, "T1"), "Later, by another");
    EXPECT_EQ(title_in(next, *next_ctx, "T2"), "Theirs");
    EXPECT_FALSE(fresh_silo.silo.Exists("meta/cachepending"));
  }
}

// A bucket file missing once the bucket files were made (by a build, or by
// a writeback, which writes the cachestamp) is no empty bucket: every way of
// reading the cache finds its tickets from their files and warns naming the
// file, and the writeback writes the file again.
TEST_F(Search_Cache_Heal, AMissingBucketFileIsRebuiltFromTheTicketFiles) {
  struct Case {
    const char* name;
    bool every_file_gone;  // only the cachestamp tells that they were made
    bool on_demand;
    std::function<std::set<std::string>(Cache_T&, Context_Base_R&)> read;
    std::set<std::string> expected;
  };
  const auto iterate = [](Cache_T& cache, Context_Base_R& ctx) {
    std::set<std::string> numbers;
    cache.Iterate(ctx, [&](const TCR& r) { numbers.insert(r.T.NUMBER.str()); });
    return numbers;
  };
  const auto find_t1 = [](Cache_T& cache, Context_Base_R& ctx) {
    Ticket t;
    return cache.Find(ctx, To_TNS("T1"), t) ? std::set<std::string>{t.NUMBER.str()}
                                            : std::set<std::string>{};
  };
  const auto stream = [](Cache_T& cache, Context_Base_R& ctx) {
    test::Number_Sink sink;
    EXPECT_TRUE(cache.Stream(ctx, sink));
    return std::set<std::string>(sink.numbers.begin(), sink.numbers.end());
  };
  const std::set<std::string> all = {"T1", "T2", "T3", "T4"};
  const std::vector<Case> cases = {
      {"loaded", false, false, iterate, all},
      {"loaded, only the cachestamp left", true, false, iterate, all},
      {"found on demand", false, true, find_t1, {"T1"}},
      {"streamed", false, true, stream, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache_Silo fresh;
    fresh.Write_Tickets({"T1", "T2", "T3", "T4"});
    auto ctx = fresh.Context();
    {
      auto b = fresh.Context();
      inner_lock::ops::Lock_Silo_X(*b, "build");
      search_cache::Build_Ticket_Cache(*b);
    }
    const auto bucket = file_cache::Cache_Bucket(*ctx, To_TNS("T1"));
    const std::string path = search_cache::Cache_File_Path(*ctx, bucket);
    std::size_t removed = 1;
    if (c.every_file_gone) {
      removed = 17;
      for (int b = 0; b < 17; ++b) {
        std::filesystem::remove(search_cache::Cache_File_Path(*ctx, b));
      }
      search_cache::Write_Cachestamp(fresh.Root(), "123456654321");
    } else {
      std::filesystem::remove(path);
    }
    Cache_T cache(test::Default_Config, test::Idle_Periods());
    if (c.on_demand) {
      cache.Allow_Load_On_Demand();
      ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    }
    start(cache, *ctx);
    EXPECT_EQ(c.read(cache, *ctx), c.expected);
    fresh.Writeback(cache);
    const auto texts = Texts(ctx->Message_Handler);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(texts.begin(), texts.end(),
                                [](const std::string& t) { return t.find("(WRN970)") != t.npos; })),
              removed);
    EXPECT_TRUE(Any_Holds(texts, "Cache file “" + path +
                                     "” is missing; its tickets are read from their files and "
                                     "the file is written anew (WRN970)"));
    EXPECT_FALSE(Any_Holds(texts, "(ERR"));
    std::set<std::string> in_files;
    for (int b = 0; b < 17; ++b) {
      ASSERT_TRUE(std::filesystem::exists(search_cache::Cache_File_Path(*ctx, b))) << b;
      for (const std::string& n : fresh.Bucket_Numbers(b)) in_files.insert(n);
    }
    EXPECT_EQ(in_files, all);
  }
}

// On a silo whose bucket files were never made a missing file is an empty
// bucket, without a warning; the first writeback makes every bucket file, so
// that from then on a missing one tells of a loss.
TEST(Search_Cache_Heal_Unbuilt, TheFirstWritebackMakesEveryBucketFile) {
  Cache_Silo s;
  s.Write_Tickets({"T1"});
  auto ctx = s.Context();
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  cache.Set_Cache_Enabled();
  cache.Enable_Cache(*ctx);
  s.Change_Title(cache, "T1", "Changed");
  s.Writeback(cache);
  auto texts = Texts(ctx->Message_Handler);
  EXPECT_FALSE(Any_Holds(texts, "(WRN970)"));
  EXPECT_FALSE(Any_Holds(texts, "(ERR"));
  for (int b = 0; b < 17; ++b) {
    EXPECT_TRUE(std::filesystem::exists(search_cache::Cache_File_Path(*ctx, b))) << b;
  }
  Cache_T next(test::Default_Config, test::Idle_Periods());
  auto next_ctx = s.Context();
  next.Set_Cache_Enabled();
  next.Enable_Cache(*next_ctx);
  EXPECT_EQ(title_in(next, *next_ctx, "T1"), "Changed");
  EXPECT_FALSE(Any_Holds(Texts(next_ctx->Message_Handler), "(WRN970)"));
}

// A bucket file that goes after the cache read it (another process's build
// removed it, say), on a silo where no other bucket file or stamp is left:
// a scan takes it as missing and reads its tickets from their files, with
// the damaged bucket's warning, never failing the scan.
TEST_F(Search_Cache_Heal, ABucketGoneSinceItWasReadIsReadFromTheTicketFiles) {
  const auto bucket = file_cache::Cache_Bucket(*s.Context(), To_TNS("T1"));
  const std::string path = search_cache::Cache_File_Path(*s.Context(), bucket);
  for (const auto& entry : std::filesystem::directory_iterator(s.silo.Path("meta"))) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with("cache1_") && entry.path() != path) || name == "cachestamp") {
      std::filesystem::remove(entry.path());
    }
  }
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  auto ctx = s.Context();
  start(cache, *ctx);
  Texts(ctx->Message_Handler);
  std::filesystem::remove(path);
  inner_lock::ops::Lock_Silo_R(*ctx, "scan");
  cache.Scan(*ctx);
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_FALSE(Any_Holds(texts, "(ERR341)")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(Any_Holds(texts, "Cache file “" + path + "” is missing; "))
      << ::testing::PrintToString(texts);
  EXPECT_EQ(title_in(cache, *ctx, "T1"), "Title of T1");
}

// A damaged or missing bucket file of a read-only silo: its tickets are read
// from their files, and the warning says that the file stays as it is, which
// it does.
TEST_F(Search_Cache_Heal, ReadOnlySiloSaysItsBucketFileIsNotWritten) {
  const auto bucket = file_cache::Cache_Bucket(*s.Context(), To_TNS("T1"));
  const std::string path = search_cache::Cache_File_Path(*s.Context(), bucket);
  const std::string whole = misc::Read_Whole_File(path);
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string shows;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove(path); }, "” is missing; "},
      {"cut", [&] { misc::Write_Whole_File_Binary(path, whole.substr(0, whole.size() - 5)); },
       "” is damaged: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const bool existed = std::filesystem::exists(path);
    const std::string before = existed ? misc::Read_Whole_File(path) : "";
    Cache_T read_only(
        [](Context_Base_R& ctx) {
          test::Default_Config(ctx);
          ctx.Config.Read_Only = true;
        },
        test::Idle_Periods());
    auto ctx = s.Context();
    start(read_only, *ctx);
    EXPECT_EQ(title_in(read_only, *ctx, "T1"), "Title of T1");
    const auto texts = Texts(ctx->Message_Handler);
    EXPECT_TRUE(Any_Holds(texts, "Cache file “" + path + c.shows))
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(Any_Holds(texts,
                          "; its tickets are read from their files; the file is not "
                          "written, since the silo is read-only (WRN970)"));
    EXPECT_FALSE(Any_Holds(texts, "written anew"));
    EXPECT_FALSE(read_only.Updates_Pending());
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed) {
      EXPECT_EQ(misc::Read_Whole_File(path), before);
    }
  }
}

}  // namespace
}  // namespace tw
