/*
 * Drives the search cache inside one process, from asking for it to loading, lookup, update,
 * writeback, rescan and the stop of its threads. Most tests write tickets, build the bucket files,
 * start a cache and change titles through it, then look at the files, the messages or a second
 * cache. Several Cache_T objects on one silo stand for several processes: they share nothing but
 * the files and the silo lock. Messages of a cache arrive at the context that started it, so the
 * tests keep that context and read its handler after each step.
 */
#include "selection/cache/search_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/misc.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "support/cache_silo.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

// Numbers that share bucket 0 with the default 17 buckets, and one that
// does not.
std::vector<std::string> bucket_mates(const Context_Base_R& ctx, int count) {
  std::vector<std::string> numbers;
  // The loop ends on the number of matches, not on i, so the numbers found are usually not
  // consecutive.
  for (int i = 1; static_cast<int>(numbers.size()) < count; ++i) {
    const std::string n = "T" + std::to_string(i);
    if (file_cache::Cache_Bucket(ctx, To_TNS(n)) == 0) numbers.push_back(n);
  }
  return numbers;
}

// Shows what the cache holds in memory at this moment: Find_Light takes no context and does not
// look for newer files, whereas Find does. Tests use it to see a stale title or one that a
// background thread brought in. A ticket that is not found gives "(none)".
std::string title_in(Cache_T& cache, const std::string& number) {
  Ticket t;
  return cache.Find_Light(To_TNS(number), t) ? t.TITLE.str() : "(none)";
}

// Asks for the cache and starts it, as a program does before its first
// listing.
void start(Cache_T& cache, Context_Base_R& ctx) {
  // The request has to come first; until it is made, the state queries throw Program_Error.
  cache.Set_Cache_Enabled();
  cache.Enable_Cache(ctx);
}

// Makes the bucket files from the tickets already in the silo, under the exclusive lock. Call it
// after Write_Tickets: a ticket written later is not in these files.
void build(const Cache_Silo& s) {
  auto ctx = s.Context();
  inner_lock::ops::Lock_Silo_X(*ctx, "build");
  search_cache::Build_Ticket_Cache(*ctx);
}

// Takes one cache from not asked for, through asked for, to running, and a second one to disabled,
// checking at each stage which calls throw and what the two state queries answer.
TEST(Search_Cache, StatesBeforeAndAfterEnabling) {
  Cache_Silo s;
  Cache_T cache(test::Default_Config);
  auto ctx = s.Context();
  // The inner try checks the text of the exception and then throws it on, so that EXPECT_THROW can
  // still check its type.
  EXPECT_THROW(
      {
        try {
          cache.Is_Cache_Running();
        } catch (const Program_Error& e) {
          EXPECT_STREQ(e.what(),
                       "Shouldn't be calling into search cache without setting enabled (ERR176)");
          throw;
        }
      },
      Program_Error);
  EXPECT_THROW(cache.Should_Start_Cache(), Program_Error);
  Ticket t;
  EXPECT_THROW(cache.Find_Light(To_TNS("A1"), t), Program_Error);

  cache.Set_Cache_Enabled();
  EXPECT_FALSE(cache.Is_Cache_Running());
  EXPECT_TRUE(cache.Should_Start_Cache());

  // A start that fails leaves the cache asked for but not running, so the same object can be
  // started below with a proper context.
  auto no_silo = s.Context();
  no_silo->Silo_Set = false;
  try {
    cache.Enable_Cache(*no_silo);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Current silo isn't set (ERR201)");
  }
  EXPECT_FALSE(cache.Is_Cache_Running());

  cache.Enable_Cache(*ctx);
  EXPECT_TRUE(cache.Is_Cache_Running());
  EXPECT_FALSE(cache.Should_Start_Cache());
  // Asking again is harmless while the cache runs; only a second Enable_Cache is refused.
  cache.Set_Cache_Enabled();
  EXPECT_TRUE(cache.Is_Cache_Running());
  try {
    cache.Enable_Cache(*ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Cannot enable cache if it's enabled already or destroyed (ERR175)");
  }

  // Disabling is final: a later request does not make the cache startable again.
  Cache_T disabled(test::Default_Config);
  disabled.Disable_Cache(*ctx);
  EXPECT_FALSE(disabled.Should_Start_Cache());
  disabled.Set_Cache_Enabled();
  EXPECT_FALSE(disabled.Should_Start_Cache());
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "Search cache disabled.  This will likely"));
}

// The web servers' worker threads share one cache through their contexts'
// handles: of the threads that find it asked for at once, one starts it and
// the others find it running; then they all read it together.
TEST(Search_Cache, ThreadsSharingOneCacheStartItOnce) {
  Cache_Silo s;
  s.Write_Tickets({"A1", "B2", "C3"});
  build(s);
  const Search_Cache_Handle cache = std::make_shared<Cache_T>(test::Default_Config);
  cache->Set_Cache_Enabled();
  constexpr int k_threads = 8;
  std::vector<std::unique_ptr<Client_Context_R>> contexts;
  for (int i = 0; i < k_threads; ++i) {
    // Each thread gets its own context and so its own message handler, which later tells which
    // thread did the load. Only the cache is shared.
    contexts.push_back(s.Context());
    contexts.back()->Search_Cache = cache;
  }
  // Each thread writes only the elements at its own index, so the two vectors need no lock.
  std::vector<std::string> failures(k_threads);
  std::vector<std::string> titles(k_threads);
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < k_threads; ++i) {
      threads.emplace_back([&, i] {
        Client_Context_R& ctx = *contexts[i];
        try {
          ctx.Search_Cache->Enable_If_Requested(ctx);
          Ticket t;
          if (ctx.Search_Cache->Find(ctx, To_TNS("B2"), t)) titles[i] = t.TITLE.str();
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  int loads = 0;
  for (int i = 0; i < k_threads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(failures[i], "");
    EXPECT_EQ(titles[i], "Title of B2");
    // The load message goes to the context that starts the cache. A sum of 1 over the eight
    // handlers therefore means one load, whichever thread won.
    loads += Any_Holds(Texts(contexts[i]->Message_Handler), "Initial cache load…") ? 1 : 0;
  }
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(cache->Is_Cache_Running());
}

// A silo without bucket files is no error: each of the 17 buckets is skipped with a message, and
// the cache runs empty.
TEST(Search_Cache, EnablingWithoutFilesSkipsEveryBucket) {
  Cache_Silo s;
  Cache_T cache(test::Default_Config);
  auto ctx = s.Context();
  start(cache, *ctx);
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Initial cache load…"));
  // Numbers in these messages bring their own leading blank, hence the double blanks.
  EXPECT_TRUE(Any_Holds(texts, "Skipping read of cache file  1 of  17…"));
  EXPECT_TRUE(Any_Holds(texts, "Skipping read of cache file  17 of  17…"));
  EXPECT_TRUE(Any_Holds(texts, "Search cache scanned  0 in "));
  EXPECT_TRUE(Any_Holds(texts, " seconds,  0 updated,  0 new to the cache."));
  int visited = 0;
  cache.Iterate_Light([&](const TCR&) { ++visited; });
  EXPECT_EQ(visited, 0);
}

TEST(Search_Cache, LoadsBuiltFilesAndFindsTickets) {
  // The 2 passed to Write_Tickets below comes back as H_COUNT in every record.
  Cache_Silo s;
  s.Write_Tickets({"A1", "B22", "C333"}, 2);
  build(s);
  Cache_T cache(test::Default_Config);
  auto ctx = s.Context();
  start(cache, *ctx);
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "Search cache scanned  3 in "));

  std::vector<std::string> order;
  cache.Iterate(*ctx, [&](const TCR& r) {
    order.push_back(r.T.NUMBER.str());
    EXPECT_EQ(r.H_COUNT, 2);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "B22", "C333"}));

  Ticket t;
  // A marker value, to show that a Find without a match leaves the caller's ticket as it was.
  t.TITLE = To_OLS("untouched");
  EXPECT_FALSE(cache.Find(*ctx, To_TNS("Z9"), t));
  EXPECT_EQ(t.TITLE.str(), "untouched");
  ASSERT_TRUE(cache.Find(*ctx, To_TNS("B22"), t));
  EXPECT_EQ(t.TITLE.str(), "Title of B22");
  // The cache hands out a ticket without its entries.
  EXPECT_TRUE(t.ENTRIES.empty());
}

TEST(Search_Cache, UpdateAndWritebackReplaceOnlyDirtyBuckets) {
  Cache_Silo s;
  auto ctx = s.Context();
  auto mates = bucket_mates(*ctx, 2);
  // The bucket file is expected in text order, while bucket_mates counts upwards: T9 would come
  // before T10 there, but after it here.
  std::sort(mates.begin(), mates.end());
  // A nonzero bucket means X5 is not in the mates' bucket; otherwise X6 is taken.
  const std::string other_number = file_cache::Cache_Bucket(*ctx, To_TNS("X5")) ? "X5" : "X6";
  s.Write_Tickets({mates[0], mates[1], other_number});
  build(s);
  Cache_T cache(test::Default_Config);
  start(cache, *ctx);
  const auto other_bucket = file_cache::Cache_Bucket(*ctx, To_TNS(other_number));
  // Taken before the change and compared after the writeback, to show that the file of a bucket
  // without changes is not rewritten.
  const auto other_stamp =
      search_cache::Stamp_Of(search_cache::Cache_File_Path(*ctx, other_bucket));

  s.Change_Title(cache, mates[1], "Changed");
  EXPECT_TRUE(cache.Updates_Pending());
  EXPECT_EQ(title_in(cache, mates[1]), "Changed");
  // An update stays in memory; the cachestamp that tells other processes about new files appears
  // only with the writeback.
  EXPECT_FALSE(s.silo.Exists("meta/cachestamp"));

  s.Writeback(cache);
  EXPECT_FALSE(cache.Updates_Pending());
  EXPECT_TRUE(s.silo.Exists("meta/cachestamp"));
  EXPECT_EQ(s.Bucket_Numbers(0), (std::vector<std::string>{mates[0], mates[1]}));
  EXPECT_EQ(search_cache::Stamp_Of(search_cache::Cache_File_Path(*ctx, other_bucket)), other_stamp);
  const auto texts = Texts(ctx->Message_Handler);
  // Messages count buckets from 1, so bucket 0 is shown as 1 of 17.
  EXPECT_TRUE(Any_Holds(texts, "Will need to update cache  1 of  17 for ticket “" + mates[1]));

  // A second process sees the change after its stamp check.
  Cache_T other(test::Default_Config);
  auto other_ctx = s.Context();
  start(other, *other_ctx);
  EXPECT_EQ(title_in(other, mates[1]), "Changed");
  s.Change_Title(cache, mates[0], "Again");
  s.Writeback(cache);
  // The other cache still holds the old title, because title_in does not check the stamp. The Find
  // below does, and rescans before it answers.
  EXPECT_EQ(title_in(other, mates[0]), "Title of " + mates[0]);
  Ticket t;
  ASSERT_TRUE(other.Find(*other_ctx, To_TNS(mates[0]), t));
  EXPECT_EQ(t.TITLE.str(), "Again");
}

TEST(Search_Cache, WritebacksOfTwoCachesInOneSecondLoseNothing) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 3);
  s.Write_Tickets(mates);
  build(s);
  Cache_T a(test::Default_Config), b(test::Default_Config);
  for (Cache_T* c : {&a, &b}) {
    start(*c, *ctx);
  }
  s.Change_Title(a, mates[0], "By A");
  // Both caches were loaded before either writes, so neither knows of the other's change. B's
  // writeback must take A's record from the file, or it would put the old title back.
  s.Change_Title(b, mates[1], "By B");
  s.Writeback(a);
  s.Writeback(b);
  // The same ticket changed by both, A's writeback last.
  s.Change_Title(b, mates[2], "First B");
  // Both caches now have a pending record of the same ticket, and the ticket file holds A's title,
  // the later one. That title must be the one left after both writebacks.
  s.Change_Title(a, mates[2], "Then A");
  s.Writeback(b);
  s.Writeback(a);

  Cache_T fresh(test::Default_Config);
  start(fresh, *ctx);
  EXPECT_EQ(title_in(fresh, mates[0]), "By A");
  EXPECT_EQ(title_in(fresh, mates[1]), "By B");
  EXPECT_EQ(title_in(fresh, mates[2]), "Then A");
  EXPECT_EQ(title_in(a, mates[1]), "By B");  // merged before A rewrote the bucket
}

TEST(Search_Cache, FileRecordNeverReplacesOwnPendingRecord) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 1);
  s.Write_Tickets(mates);
  build(s);
  Cache_T a(test::Default_Config), b(test::Default_Config);
  for (Cache_T* c : {&a, &b}) {
    start(*c, *ctx);
  }
  // A's pending record is older than the one B writes, so the two titles show which record A
  // keeps.
  s.Change_Title(a, mates[0], "Pending in A");
  s.Change_Title(b, mates[0], "Written by B");
  s.Writeback(b);
  auto lock_ctx = s.Context();
  // Scan has to be called with the silo lock held. It gives this reader lock back itself, as
  // checked below.
  inner_lock::ops::Lock_Silo_R(*lock_ctx, "scan");
  // Check_Meta only notes that the stamp has changed; the scan reads the files and clears the
  // note.
  a.Check_Meta();
  ASSERT_TRUE(a.Needs_Rescan());
  a.Scan(*lock_ctx);
  EXPECT_FALSE(inner_lock::ops::Have_Lock(*lock_ctx));
  EXPECT_FALSE(a.Needs_Rescan());
  // While A's own change is pending, the record from the file does not replace it, although it is
  // newer here. The writeback settles it from the ticket file.
  EXPECT_EQ(title_in(a, mates[0]), "Pending in A");
  s.Writeback(a);  // rebuilt from the ticket files: B's change is the latest
  EXPECT_EQ(title_in(a, mates[0]), "Written by B");
}

TEST(Search_Cache, FailuresAreReportedAndLeaveStateAlone) {
  Cache_Silo s;
  s.Write_Tickets({"A1"});
  Cache_T cache(test::Default_Config);
  auto ctx = s.Context();
  start(cache, *ctx);
  // Reading the texts also empties the handler, so the checks below see only what comes after the
  // start.
  Texts(ctx->Message_Handler);

  auto locked = s.Context();
  inner_lock::ops::Lock_Silo_R(*locked, "test");
  cache.Update(*locked, To_TNS("NOPE1"));
  // The failure is reported to the context that started the cache, not to the one passed to
  // Update.
  auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts,
                        "Ticket “NOPE1” is saved, but its search cache record could not "
                        "be made: "));
  EXPECT_TRUE(Any_Holds(texts, "(WRN656)"));
  // A ticket whose record could not be made leaves nothing to write back.
  EXPECT_FALSE(cache.Updates_Pending());

  cache.Update(*locked, To_TNS("A1"));
  ASSERT_TRUE(cache.Updates_Pending());
  // A writeback needs the exclusive lock. With a reader lock it does not throw: it reports the
  // failure, gives the lock back, keeps the change pending and writes no stamp.
  cache.Writeback_Updates(*locked);  // only a reader lock
  texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Search_Cache.Writeback_Updates called without lock held (ERR339)"));
  EXPECT_TRUE(Any_Holds(texts, "(ERR296)"));
  EXPECT_FALSE(inner_lock::ops::Have_Lock(*locked));
  EXPECT_TRUE(cache.Updates_Pending());
  EXPECT_FALSE(s.silo.Exists("meta/cachestamp"));

  auto unlocked = s.Context();
  // Scan without a lock is likewise reported and not thrown.
  cache.Scan(*unlocked);
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(ERR303)"));
}

// A bucket file that does not decode whole: found when the cache loads, or
// only when the writeback reads it again. Either way every ticket of the
// bucket is found, one warning names the file, and the writeback writes the
// file anew from the ticket files (with this process's own change).
TEST(Search_Cache, DamagedBucketIsRebuiltFromTheTicketFiles) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    bool after_start;
  };
  // Dropping the last 7 bytes makes the file end in the middle of its data.
  const auto cut = [](const std::string& whole) { return whole.substr(0, whole.size() - 7); };
  const auto scrambled = [](const std::string& whole) {
    std::string bytes = whole;
    // Keeps the first 20 bytes and then replaces every third one by a value made from its
    // position: at 20, 0xA5 ^ 0x14 gives 0xB1. The damage is the same in each run, so a failure
    // can be repeated.
    for (std::size_t i = 20; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(0xA5 ^ i);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"cut at load", cut, false},
      {"random bytes at load", scrambled, false},
      {"cut before the writeback", cut, true},
      {"random bytes before the writeback", scrambled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache_Silo s;
    auto ctx = s.Context();
    const auto mates = bucket_mates(*ctx, 3);
    s.Write_Tickets(mates);
    build(s);
    // The file of bucket 0, which holds all the mates.
    const std::string path = "meta/cache1_00";
    const std::string whole = s.silo.Read(path);
    // Damage done here is met by the load; damage done after the start, below, is met only when
    // the writeback reads the file again.
    if (!c.after_start) s.silo.Put(path, c.damage(whole));
    Cache_T cache(test::Default_Config);
    start(cache, *ctx);
    s.Change_Title(cache, mates[1], "Changed");
    if (c.after_start) s.silo.Put(path, c.damage(whole));
    // The tickets that were not changed must be found even before the file is repaired.
    EXPECT_EQ(title_in(cache, mates[0]), "Title of " + mates[0]);
    EXPECT_EQ(title_in(cache, mates[2]), "Title of " + mates[2]);
    s.Writeback(cache);
    const auto texts = Texts(ctx->Message_Handler);
    // The handler has not been read since the start, so this counts the warnings of load and
    // writeback together: damage found at load must not be reported a second time.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("(WRN970)") != t.npos; }),
              1);
    EXPECT_TRUE(Any_Holds(texts, "Cache file “" + s.silo.Path(path) + "” is damaged: "));
    EXPECT_FALSE(Any_Holds(texts, "(ERR296)"));
    std::vector<std::string> sorted = mates;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(s.Bucket_Numbers(0), sorted);
    EXPECT_EQ(s.Bucket_Failure(0), "");
    EXPECT_EQ(title_in(cache, mates[1]), "Changed");
    // Another process reads the rebuilt file as it is.
    Cache_T other(test::Default_Config);
    auto other_ctx = s.Context();
    start(other, *other_ctx);
    EXPECT_EQ(title_in(other, mates[1]), "Changed");
    EXPECT_FALSE(Any_Holds(Texts(other_ctx->Message_Handler), "(WRN970)"));
  }
}

// A damaged bucket that cannot be rebuilt (the ticket folder cannot be
// listed) is reported and left as it is, never written from what could be
// read of it; the next writeback once the folder is back rebuilds it.
TEST(Search_Cache, DamagedBucketThatCannotBeRebuiltIsLeftAsItIs) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 3);
  s.Write_Tickets(mates);
  build(s);
  const std::string path = "meta/cache1_00";
  const std::string whole = s.silo.Read(path);
  Cache_T cache(test::Default_Config);
  start(cache, *ctx);
  s.Change_Title(cache, mates[1], "Changed");
  // The cache was loaded from the whole file, so only the coming writeback meets the damage.
  const std::string damaged = whole.substr(0, whole.size() - 7);
  s.silo.Put(path, damaged);
  const std::string tickets = s.silo.Path("data/tickets");
  std::filesystem::rename(tickets, tickets + ".away");
  // A plain file in place of the folder makes listing the tickets fail, which is a different case
  // from a silo without tickets.
  s.silo.Put("data/tickets", "not a folder");
  s.Writeback(cache);
  auto texts = Texts(ctx->Message_Handler);
  EXPECT_TRUE(Any_Holds(texts, "Cannot rebuild the damaged cache file “" + s.silo.Path(path) +
                                   "” from the ticket files: "));
  EXPECT_TRUE(Any_Holds(texts, "(ERR888)"));
  EXPECT_TRUE(Any_Holds(texts, "(ERR296)"));
  // Compared byte for byte: a file written from the readable part alone would lose the other
  // tickets of the bucket.
  EXPECT_EQ(s.silo.Read(path), damaged);

  // The plain file has to go first, since a folder cannot be renamed onto it.
  std::filesystem::remove(tickets);
  std::filesystem::rename(tickets + ".away", tickets);
  // No new change is made: the one from before the failed writeback is still pending and is
  // written now.
  s.Writeback(cache);
  texts = Texts(ctx->Message_Handler);
  EXPECT_FALSE(Any_Holds(texts, "(ERR296)"));
  std::vector<std::string> sorted = mates;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(s.Bucket_Numbers(0), sorted);
  EXPECT_EQ(s.Bucket_Failure(0), "");
  Cache_T other(test::Default_Config);
  auto other_ctx = s.Context();
  start(other, *other_ctx);
  EXPECT_EQ(title_in(other, mates[1]), "Changed");
}

// A bucket file that exists but may not be opened stops the start with an exception, unlike a
// missing one, which is skipped. The cache stays startable.
TEST(Search_Cache, UnreadableBucketStopsTheStart) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Cache_Silo s;
  auto ctx = s.Context();
  const std::string bucket = s.silo.Path("meta/cache1_05");
  // The content does not matter, as the file cannot be opened to read it.
  misc::Write_Whole_File_Binary(bucket, "");
  std::filesystem::permissions(bucket, std::filesystem::perms::none);
  Cache_T cache(test::Default_Config);
  cache.Set_Cache_Enabled();
  EXPECT_THROW(cache.Enable_Cache(*ctx), Program_Error);
  EXPECT_FALSE(cache.Is_Cache_Running());
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(ERR341)"));
  // Removing a file needs rights on its folder, not on the file, so this works despite the
  // permissions set above. The bucket then counts as missing.
  std::filesystem::remove(bucket);
  cache.Enable_Cache(*ctx);  // the next try succeeds
  EXPECT_TRUE(cache.Is_Cache_Running());
}

TEST(Search_Cache, CheckMetaNoticesEveryKindOfStampChange) {
  Cache_Silo s;
  Cache_T cache(test::Default_Config);
  auto ctx = s.Context();
  start(cache, *ctx);
  // No stamp existed at the start and none exists now, so there is nothing to rescan.
  cache.Check_Meta();
  EXPECT_FALSE(cache.Needs_Rescan());

  struct Case {
    std::string name;
    std::function<void()> change;
    std::string reason;
  };
  // The order matters, as each case starts from the stamp the one before it left: first none
  // becomes one, then its content changes, then it is removed.
  const Case cases[] = {
      {"new", [&] { search_cache::Write_Cachestamp(s.Root(), "111111222222"); },
       "(new cachestamp)"},
      {"rewritten", [&] { search_cache::Write_Cachestamp(s.Root(), "333333444444"); },
       "(different cache string)"},
      {"missing", [&] { std::filesystem::remove(s.silo.Path("meta/cachestamp")); },
       "(missing cachestamp)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    cache.Check_Meta();
    EXPECT_TRUE(cache.Needs_Rescan());
    EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), c.reason));
    // The external check does the rescan and clears the flag, so the next case starts clean.
    cache.External_Check(*ctx, "test");
    EXPECT_FALSE(cache.Needs_Rescan());
    EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "External request to check cache (test)"));
  }
}

TEST(Search_Cache, ScanUnderTheCallersLockKeepsIt) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 1);
  s.Write_Tickets(mates);
  build(s);
  Cache_T a(test::Default_Config), b(test::Default_Config);
  for (Cache_T* c : {&a, &b}) {
    start(*c, *ctx);
  }
  s.Change_Title(a, mates[0], "From A");
  // This changes the stamp, so the Find through B below has to rescan before it answers.
  s.Writeback(a);
  // The caller holds the exclusive lock: the rescan works under it.
  auto writer = s.Context();
  inner_lock::ops::Lock_Silo_X(*writer, "change");
  Ticket t;
  ASSERT_TRUE(b.Find(*writer, To_TNS(mates[0]), t));
  EXPECT_EQ(t.TITLE.str(), "From A");
  // The exclusive lock belongs to the caller's own change and must outlast the rescan, unlike the
  // reader lock that Scan gives back when called directly.
  EXPECT_TRUE(inner_lock::ops::Have_X_Lock(*writer));
}

TEST(Search_Cache, ThreadsWriteBackAfterQuietTimeAndAtStop) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 2);
  s.Write_Tickets(mates);
  build(s);
  {
    Cache_T cache(test::Default_Config, test::Fast_Periods());
    start(cache, *ctx);
    // Nothing here asks for a writeback; the cache's own thread must do it once no further change
    // has come for the quiet time.
    s.Change_Title(cache, mates[0], "Quiet");
    EXPECT_TRUE(test::Eventually([&] { return !cache.Updates_Pending(); }));
    EXPECT_TRUE(s.silo.Exists("meta/cachestamp"));

    const std::string stamp = s.silo.Read("meta/cachestamp");
    // Nothing is pending by now, yet an explicit request still writes a new stamp.
    cache.Request_Writeback();
    EXPECT_TRUE(test::Eventually([&] { return s.silo.Read("meta/cachestamp") != stamp; }));
  }
  {
    auto periods = test::Fast_Periods();
    // With both limits at an hour, no writeback falls due during the test, so only the stop can
    // write the change.
    periods.Oldest_Change = periods.Quiet_Time = std::chrono::hours(1);
    Cache_T cache(test::Default_Config, periods);
    start(cache, *ctx);
    s.Change_Title(cache, mates[1], "At stop");
    cache.Stop_Cache_Tasks();
    // The stop only asks the threads to end. The last writeback is certain to be done once they
    // are joined, so the checks come after this.
    cache.Join_Cache_Tasks();
    EXPECT_FALSE(cache.Updates_Pending());
    EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler),
                          "Search cache needs writeback before stopping writeback task"));
  }
  Cache_T fresh(test::Default_Config);
  start(fresh, *ctx);
  EXPECT_EQ(title_in(fresh, mates[0]), "Quiet");
  EXPECT_EQ(title_in(fresh, mates[1]), "At stop");
}

// A program's final writeback under the exclusive lock its change kept:
// done on the calling thread with the thread's messages, once, the lock then
// given back; or, while the writeback thread is in a cycle that waits for
// that lock, the lock given back at once and the thread's cycle writing.
TEST(Search_Cache, FinalWritebackUnderTheCallersLockWritesOnce) {
  Cache_Silo s;
  auto ctx = s.Context();
  const auto mates = bucket_mates(*ctx, 2);
  s.Write_Tickets(mates);
  build(s);
  const auto count = [](const std::vector<std::string>& texts, const std::string& part) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  struct Case {
    const char* name;
    bool thread_in_cycle;
  };
  for (const Case c : {Case{"thread waiting", false}, Case{"thread in a cycle", true}}) {
    SCOPED_TRACE(c.name);
    auto periods = test::Idle_Periods();
    // The short poll lets the thread notice the request below within milliseconds; the 100 ms
    // sleep then spans about 20 polls, enough for it to be waiting at the lock.
    if (c.thread_in_cycle) periods.Writeback_Poll = std::chrono::milliseconds(5);
    Cache_T cache(test::Default_Config, periods);
    auto run = s.Context();
    start(cache, *run);
    s.Change_Title(cache, mates[0], c.name);
    inner_lock::ops::Lock_Silo_X(*run, "change");
    if (c.thread_in_cycle) {
      cache.Request_Writeback();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it waits for the lock
    }
    cache.Final_Writeback_Under(*run);
    // In both cases the caller has lost its lock on return, whether the writeback ran here or was
    // left to the thread.
    EXPECT_FALSE(inner_lock::ops::Have_Lock(*run));
    cache.Stop_Cache_Tasks();
    cache.Join_Cache_Tasks();
    EXPECT_FALSE(cache.Updates_Pending());
    EXPECT_EQ(s.silo.Read("meta/lock_state"), " 0\n 0\n 0\n");
    const auto texts = Texts(run->Message_Handler);
    // Exactly one writeback of the ticket, whichever thread did it: a second would mean that the
    // caller and the thread both wrote.
    EXPECT_EQ(count(texts, "Cache writeback for " + mates[0]), 1);
    // These two messages tell who wrote. If the thread was idle, the final writeback found work
    // and announced it; if it was in a cycle, that cycle had written the change before the stop,
    // which then found nothing to do.
    EXPECT_EQ(count(texts, "Search cache needs writeback before stopping writeback task"),
              c.thread_in_cycle ? 0 : 1);
    EXPECT_EQ(count(texts, "Search cache does not need writeback"), c.thread_in_cycle ? 1 : 0);
    Cache_T fresh(test::Default_Config);
    start(fresh, *ctx);
    EXPECT_EQ(title_in(fresh, mates[0]), c.name);
  }
}

TEST(Search_Cache, RebuilderReadsAnotherWriteback) {
  Cache_Silo s;
  auto ctx = s.Context();
  s.Write_Tickets({"A1"});
  build(s);
  Cache_T writer(test::Default_Config);
  // Only the reader has the fast periods, so its background thread soon checks the stamp.
  Cache_T reader(test::Default_Config, test::Fast_Periods());
  for (Cache_T* c : {&writer, &reader}) {
    start(*c, *ctx);
  }
  s.Change_Title(writer, "A1", "Seen");
  s.Writeback(writer);
  // No Find or Scan is called on the reader, and title_in looks only in memory, so the new title
  // can come only from its background thread.
  EXPECT_TRUE(test::Eventually([&] { return title_in(reader, "A1") == "Seen"; }));
}

}  // namespace
}  // namespace tw
