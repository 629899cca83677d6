#include "selection/cache/build_cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/pending_changes.hpp"
#include "support/cache_silo.hpp"
#include "support/failing_file_system.hpp"
#include "support/forwarding_file_system.hpp"

namespace tw {
namespace {

using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

std::set<std::string> meta_names(const Cache_Silo& s) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.silo.Path("meta"))) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Name and content of every file in meta but the configuration and the lock
// state (folders left out).
std::map<std::string, std::string> cache_files(const Cache_Silo& s) {
  std::map<std::string, std::string> files;
  for (const auto& name : meta_names(s)) {
    if (name != "config.json" && name.rfind("lock_state", 0) != 0 &&
        !std::filesystem::is_directory(s.silo.Path("meta/" + name))) {
      files[name] = s.silo.Read("meta/" + name);
    }
  }
  return files;
}

std::unique_ptr<Client_Context_R> locked(const Cache_Silo& s) {
  auto ctx = s.Context();
  inner_lock::ops::Lock_Silo_X(*ctx, "build");
  return ctx;
}

// Count tickets N0 .. N<count-1>, each a copy of one written ticket with its
// own number and title (written without flushing, for speed).
void generate(const Cache_Silo& s, int count) {
  s.Write_Tickets({"TEMPLATE"}, 3);
  const std::string history = s.silo.Read("data/history/TEMPLATE.json");
  std::filesystem::remove(s.silo.Path("data/tickets/TEMPLATE.json"));
  std::filesystem::remove(s.silo.Path("data/history/TEMPLATE.json"));
  for (int i = 0; i < count; ++i) {
    TCR r = test::Sample_Record("N" + std::to_string(i), i % 4);
    std::ofstream(s.silo.Path("data/tickets/" + r.T.NUMBER.str() + ".json"))
        << ticket_ops::Ticket_To_JSON_String(r.T) << "\n";
    std::ofstream(s.silo.Path("data/history/" + r.T.NUMBER.str() + ".json")) << history;
  }
}

TEST(Build_Cache, RecordsEqualThoseMadeOneByOne) {
  Cache_Silo s;
  const int count = 3000;
  generate(s, count);
  auto ctx = locked(s);
  search_cache::Build_Ticket_Cache(*ctx);
  EXPECT_FALSE(inner_lock::ops::Have_Lock(*ctx));
  const auto texts = Texts(ctx->Message_Handler);
  EXPECT_EQ(texts.front(), "Start cache build");
  EXPECT_TRUE(Any_Holds(texts, "Building search cache, scanned  10 so far in "));
  EXPECT_TRUE(Any_Holds(texts, "Building search cache, scanned  3000 in "));
  EXPECT_FALSE(Any_Holds(texts, "ERR239"));

  auto reader = s.Context();
  inner_lock::ops::Lock_Silo_R(*reader, "check");
  int seen = 0;
  for (int b = 0; b < 17; ++b) {
    UBS data;
    search_cache::File_Stamp stamp;
    ASSERT_TRUE(
        search_cache::Read_Cache_File(search_cache::Cache_File_Path(*reader, b), data, stamp));
    std::string previous;  // each bucket ascends by number, as a writeback leaves it
    const UBS failure = search_cache::Decode_Records(data, [&](TCR& r) {
      EXPECT_LT(previous, r.T.NUMBER.str());
      previous = r.T.NUMBER.str();
      ++seen;
      EXPECT_EQ(file_cache::Cache_Bucket(*reader, r.T.NUMBER), b);
      TCR one;
      search_cache::Make_Cache_Record(*reader, r.T.NUMBER, one);
      EXPECT_TRUE(search_cache::Same_Record(r, one)) << r.T.NUMBER.str();
    });
    EXPECT_EQ(failure, "");
  }
  EXPECT_EQ(seen, count);
}

TEST(Build_Cache, EmptySiloGivesEmptyFiles) {
  Cache_Silo s;
  auto ctx = locked(s);
  search_cache::Build_Ticket_Cache(*ctx);
  for (int b = 0; b < 17; ++b) {
    const std::string name =
        "meta/" + std::string(b < 10 ? "cache1_0" : "cache1_") + std::to_string(b);
    ASSERT_TRUE(s.silo.Exists(name)) << name;
    EXPECT_EQ(s.silo.Read(name), "");
  }
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "Building search cache, scanned  0 in "));
}

// A build with another modulus removes the bucket files, and their spares,
// that the new modulus no longer has; other files stay.
TEST(Build_Cache, ABuildWithAnotherModulusRemovesTheOtherBuckets) {
  Cache_Silo s;
  generate(s, 40);
  {
    auto ctx = locked(s);
    search_cache::Build_Ticket_Cache(*ctx);
  }
  s.silo.Put("meta/.cache1_03.spare", "old spare");
  s.silo.Put("meta/cache1_notes", "not a bucket");
  auto ctx = s.Context();
  ctx->Config.cache_calc_modulus = 5;
  inner_lock::ops::Lock_Silo_X(*ctx, "build");
  search_cache::Build_Ticket_Cache(*ctx);
  std::set<std::string> buckets;
  for (const std::string& name : meta_names(s)) {
    if (name.find("cache1_") != std::string::npos) buckets.insert(name);
  }
  EXPECT_EQ(buckets, (std::set<std::string>{"cache1_0", "cache1_1", "cache1_2", "cache1_3",
                                            "cache1_4", "cache1_notes"}));
  EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "of another cache_calc_modulus"));
}

// A ticket whose record cannot be made (a damaged ticket file, a file name
// of another letter case, a bad line in an intact ticket's history) fails the
// build once every such ticket is named (ERR239): the previous files, the
// cachestamp and the pending file stay as they were, so no listing loses the
// ticket. Once the tickets are mended the build takes them, ignoring files
// that are no ticket files.
TEST(Build_Cache, UnreadableTicketsFailTheBuildAndKeepThePreviousFiles) {
  struct Case {
    const char* name;
    std::function<void(Cache_Silo&)> damage;
    std::function<void(Cache_Silo&)> mend;
    const char* failure;
    long count;
  };
  std::string history;
  const std::vector<Case> cases = {
      {"damaged ticket files",
       [](Cache_Silo& s) {
         s.silo.Put("data/tickets/C3.json", "{ not json");
         s.silo.Put("data/tickets/ab4.json", "{}");
       },
       [](Cache_Silo& s) {
         std::filesystem::remove(s.silo.Path("data/tickets/C3.json"));
         std::filesystem::remove(s.silo.Path("data/tickets/ab4.json"));
       },
       "The search cache is not built, since 2 tickets could not be read (ERR239 above): the "
       "previous cache files are kept (ERR614)",
       2},
      {"bad history line",
       [&](Cache_Silo& s) {
         history = s.silo.Read("data/history/B2.json");
         s.silo.Put("data/history/B2.json", history + "{ not json\n");
       },
       [&](Cache_Silo& s) { s.silo.Put("data/history/B2.json", history); },
       "The search cache is not built, since 1 ticket could not be read (ERR239 above): the "
       "previous cache files are kept (ERR614)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache_Silo s;
    s.Write_Tickets({"A1", "B2"});
    search_cache::Build_Ticket_Cache(*locked(s));
    search_cache::Write_Cachestamp(s.Root(), "111111222222");
    {
      auto noting = locked(s);
      search_cache::Record_Pending_Change(*noting, To_TNS("A1"));
    }
    const auto before = cache_files(s);
    ASSERT_TRUE(before.contains("cachepending"));
    c.damage(s);
    s.silo.Put("data/tickets/notes.txt", "x");
    std::filesystem::create_directory(s.silo.Path("data/tickets/D5.json"));
    auto ctx = locked(s);
    try {
      search_cache::Build_Ticket_Cache(*ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Use_Error& e) {
      EXPECT_STREQ(e.what(), c.failure);
    }
    const auto texts = Texts(ctx->Message_Handler);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                              return t.find(
                                         "Exception raised in Search_Cache.Cache_T.Update_One "
                                         "(ERR239), ") != t.npos;
                            }),
              c.count);
    EXPECT_EQ(cache_files(s), before);  // also no temporary file left
    ctx.reset();                        // the failed build's lock goes with its context

    c.mend(s);
    auto again = locked(s);
    search_cache::Build_Ticket_Cache(*again);
    EXPECT_TRUE(Any_Holds(Texts(again->Message_Handler), "Building search cache, scanned  2 in "));
    std::set<std::string> numbers;
    for (int b = 0; b < 17; ++b) {
      for (const auto& n : s.Bucket_Numbers(b)) numbers.insert(n);
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"A1", "B2"}));
  }
}

// A rename that fails while the new files are put in place puts back the
// files renamed before it: every bucket file is the previous one.
TEST(Build_Cache, FailedRenamePutsThePreviousFilesBack) {
  Cache_Silo s;
  s.Write_Tickets({"A1", "B2", "C3", "D4", "E5", "F6"});
  search_cache::Build_Ticket_Cache(*locked(s));
  const auto before = cache_files(s);
  s.Write_Tickets({"G7", "H8"}, 2, "Later");
  auto ctx = locked(s);
  {
    test::Failing_File_System failing(s.Root());
    failing.Fail(9, EIO, file_system::Call_Kind::RENAME);
    try {
      search_cache::Build_Ticket_Cache(*ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Use_Error& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot put the new cache files in place, the cache "
                                           "files are left as they were: "),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(" (ERR887)"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(failing.Failed());
  }
  EXPECT_EQ(cache_files(s), before);  // also no temporary file left
}

// A folder in a bucket's name (which nothing can be renamed over) is moved
// out of the way, with what it holds, before the first file is replaced;
// one that cannot be moved stops the build with every file as it was.
TEST(Build_Cache, AFolderInABucketsNameIsMovedAsideBeforeAnyFileIsReplaced) {
  for (const bool movable : {false, true}) {
    SCOPED_TRACE(movable ? "moved" : "not movable");
    Cache_Silo s;
    s.Write_Tickets({"A1", "B2", "C3", "D4", "E5", "F6"});
    search_cache::Build_Ticket_Cache(*locked(s));
    const std::string folder = s.silo.Path("meta/cache1_08");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    s.silo.Put("meta/cache1_08/kept", "kept");
    const auto before = cache_files(s);
    auto ctx = locked(s);
    test::Refused_Rename unmovable(movable ? "" : folder);
    const file_system::Scoped_File_System scope(unmovable);
    try {
      search_cache::Build_Ticket_Cache(*ctx);
      EXPECT_TRUE(movable);
    } catch (const Use_Error& e) {
      EXPECT_FALSE(movable) << e.what();
      EXPECT_NE(std::string(e.what()).find("Cannot put the new cache files in place, the cache "
                                           "files are left as they were: The folder “" +
                                           s.silo.Path("meta/cache1_08") +
                                           "” stands in the place of a search cache file and "
                                           "cannot be moved out of the way: "),
                std::string::npos)
          << e.what();
    }
    if (!movable) {
      EXPECT_EQ(cache_files(s), before);
      continue;
    }
    EXPECT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "(WRN658)"));
    for (const auto& name : meta_names(s)) {
      if (name.starts_with("moved-cache1_08-")) {
        EXPECT_EQ(s.silo.Read("meta/" + name + "/kept"), "kept");
      } else if (name.starts_with("cache1_")) {
        EXPECT_TRUE(std::filesystem::is_regular_file(s.silo.Path("meta/" + name))) << name;
      }
    }
  }
}

TEST(Build_Cache, FailedBuildLeavesThePreviousFiles) {
  Cache_Silo s;
  s.Write_Tickets({"A1", "B2", "C3"});
  search_cache::Build_Ticket_Cache(*locked(s));
  const auto before = cache_files(s);
  s.Write_Tickets({"E4"});
  s.silo.Put("data/tickets/-.json", "{}");
  auto ctx = locked(s);
  try {
    search_cache::Build_Ticket_Cache(*ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Empty TNS type is not allowed (ERR096)");
  }
  EXPECT_EQ(cache_files(s), before);  // also no temporary file left
}

// The failures of a build after the ticket records were made: each carries
// a code, and every bucket file is left whole, no temporary file behind.
TEST(Build_Cache, FailuresCarryCodesAndLeaveWholeFiles) {
  struct Case {
    const char* name;
    std::function<void(Cache_Silo&, Client_Context_R&)> damage;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"bucket count below 2",
       [](Cache_Silo&, Client_Context_R& ctx) { ctx.Config.cache_calc_modulus = 1; }, "(ERR884)"},
      {"ticket folder not a folder",
       [](Cache_Silo& s, Client_Context_R&) {
         std::filesystem::remove_all(s.silo.Path("data/tickets"));
         s.silo.Put("data/tickets", "x");
       },
       "(ERR885)"},
      // A file size limit fails the writes as a full disk does.
      {"disk full",
       [](Cache_Silo&, Client_Context_R&) {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit small{100, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       "(ERR886)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cache_Silo s;
    s.Write_Tickets({"A1", "B2", "C3", "D4", "E5", "F6"});
    search_cache::Build_Ticket_Cache(*locked(s));
    const auto before = cache_files(s);
    s.Write_Tickets({"G7"});
    auto ctx = locked(s);
    c.damage(s, *ctx);
    try {
      search_cache::Build_Ticket_Cache(*ctx);
      ADD_FAILURE() << "no failure";
    } catch (const Coded_Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos) << e.what();
    }
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(cache_files(s), before);
    for (const auto& name : meta_names(s)) EXPECT_EQ(name.find(".tmp"), name.npos) << name;
  }
}

}  // namespace
}  // namespace tw
