// The counted first load: a cache allowed to load on demand whose enabling
// handler keeps INFORMATION messages sends exactly the messages of a full
// load, from a count of the bucket files' records, and reads the buckets
// only when an operation needs them, without sending their messages again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"
#include "support/cache_tickets.hpp"
#include "support/forwarding_file_system.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Texts;

void build(const Cache_Silo& s, int tickets) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= tickets; ++i) numbers.push_back("N" + std::to_string(i));
  s.Write_Tickets(numbers, 2);
  auto ctx = s.Context();
  inner_lock::ops::Lock_Silo_X(*ctx, "build");
  search_cache::Build_Ticket_Cache(*ctx);
}

// The real file system without its flushes to disk, for a silo of
// thousands of tickets made in a test's time.
class Unsynced_File_System final : public test::Forwarding_File_System {
 public:
  int Fsync(int) override { return 0; }
};

std::unique_ptr<Client_Context_R> start(const Cache_Silo& s, Cache_T& cache, Message_Level level,
                                        bool on_demand) {
  auto ctx = s.Context();
  ctx->Message_Handler->Set_Level(level);
  if (on_demand) cache.Allow_Load_On_Demand();
  cache.Set_Cache_Enabled();
  cache.Enable_Cache(*ctx);
  return ctx;
}

std::vector<std::string> masked(std::vector<std::string> texts) {
  static const std::regex took(R"(in [0-9.]+ seconds)");
  for (std::string& t : texts) t = std::regex_replace(t, took, "in <t> seconds");
  return texts;
}

TEST(Search_Cache_Counted, StartSendsTheMessagesOfAFullLoad) {
  Cache_Silo s;
  build(s, 73);
  for (const Message_Level level : {Message_Level::INFORMATION, Message_Level::VERBOSE}) {
    Cache_T whole(test::Default_Config, test::Idle_Periods());
    auto whole_ctx = start(s, whole, level, false);
    Cache_T counted(test::Default_Config, test::Idle_Periods());
    auto ctx = start(s, counted, level, true);
    const std::vector<std::string> texts = masked(Texts(ctx->Message_Handler));
    EXPECT_EQ(texts, masked(Texts(whole_ctx->Message_Handler)));
    EXPECT_TRUE(
        Any_Holds(texts, "Search cache scanned  70 so far in <t> seconds,  0 updated,  70"));
  }
}

// Thousands of records: the counted start sends its texts in pieces, which
// together are exactly the full load's, in its order.
TEST(Search_Cache_Counted, ThousandsOfRecordsGiveTheFullLoadsTextsInOrder) {
  Cache_Silo s;
  {
    Unsynced_File_System unsynced;
    file_system::Scoped_File_System scope(unsynced);
    build(s, 5432);
  }
  Cache_T whole(test::Default_Config, test::Idle_Periods());
  auto whole_ctx = start(s, whole, Message_Level::INFORMATION, false);
  Cache_T counted(test::Default_Config, test::Idle_Periods());
  auto ctx = start(s, counted, Message_Level::INFORMATION, true);
  const std::vector<std::string> texts = masked(Texts(ctx->Message_Handler));
  EXPECT_EQ(texts, masked(Texts(whole_ctx->Message_Handler)));
  EXPECT_GT(texts.size(), 543U);
  EXPECT_TRUE(
      Any_Holds(texts, "Search cache scanned  5430 so far in <t> seconds,  0 updated,  5430"));
}

// The files are counted on several threads, but the messages follow bucket
// order: with buckets of different sizes, and with a file late in the order
// that does not count (cut inside a record, or holding a record of another
// bucket after its own), the start sends exactly what a full load sends;
// the damaged file is left to the full load, which reports and rebuilds it.
TEST(Search_Cache_Counted, ManyBucketsAndALateDamagedFileGiveTheFullLoadsMessages) {
  Cache_Silo s;
  build(s, 400);
  auto ctx = s.Context();
  const int buckets = static_cast<int>(file_cache::Last_Bucket(*ctx) + 1);
  std::set<std::size_t> sizes;
  for (int b = 0; b < buckets; ++b) sizes.insert(s.Bucket_Numbers(b).size());
  ASSERT_GE(sizes.size(), 3U);
  const std::string late = search_cache::Cache_File_Path(*ctx, buckets - 2);
  const std::string other = search_cache::Cache_File_Path(*ctx, 0);
  const std::string good = misc::Read_Whole_File(late);
  struct Case {
    std::string name, data;
    bool damaged;
  } cases[] = {
      {"whole", good, false},
      {"cut", good.substr(0, good.size() - 7), true},
      {"foreign record", good + misc::Read_Whole_File(other), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts[2];
    for (const bool on_demand : {true, false}) {
      misc::Write_Whole_File_Binary(late, c.data);
      Cache_T cache(test::Default_Config, test::Idle_Periods());
      auto started = start(s, cache, Message_Level::INFORMATION, on_demand);
      texts[on_demand ? 0 : 1] = masked(Texts(started->Message_Handler));
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_TRUE(Any_Holds(texts[0], "Reading cache file  " + std::to_string(buckets) + " of"));
    EXPECT_EQ(Any_Holds(texts[0], "(WRN970)"), c.damaged);
  }
}

// The counted cache holds no record after its start: a bucket file replaced
// since is read at the first need (Find_Light checks no stamp, so a cache
// loaded whole would still give the old record), quietly.
TEST(Search_Cache_Counted, BucketsAreReadWhenNeededWithoutMessages) {
  Cache_Silo s;
  build(s, 40);
  Cache_T counted(test::Default_Config, test::Idle_Periods());
  auto ctx = start(s, counted, Message_Level::INFORMATION, true);
  ASSERT_TRUE(Any_Holds(Texts(ctx->Message_Handler), "Search cache scanned  40 in "));

  Cache_T writer(test::Default_Config, test::Idle_Periods());
  auto writer_ctx = start(s, writer, Message_Level::WARNING, false);
  s.Change_Title(writer, "N5", "Changed title");
  s.Writeback(writer);

  Ticket found;
  ASSERT_TRUE(counted.Find_Light(To_TNS("N5"), found));
  EXPECT_EQ(found.TITLE.str(), "Changed title");
  std::size_t records = 0;
  counted.Iterate_Light([&](const TCR&) { ++records; });
  EXPECT_EQ(records, 40U);
  EXPECT_EQ(Texts(ctx->Message_Handler), std::vector<std::string>{});
}

// The counted load keeps its files mapped, and so share-locked, while the
// cache lives; a program that reads no more gives the locks up, so that the
// next writeback may write those files in place at once (the system drops
// an ended process's mappings only some time after it ended).
TEST(Search_Cache_Counted, KeptFilesAreUnlockedAtTheEnd) {
  Cache_Silo s;
  build(s, 30);
  Cache_T cache(test::Default_Config, test::Idle_Periods());
  auto ctx = start(s, cache, Message_Level::INFORMATION, true);
  const std::string path = search_cache::Cache_File_Path(*ctx, 0);
  const auto lockable = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  EXPECT_FALSE(lockable());
  cache.Stop_Cache_Tasks();
  cache.Join_Cache_Tasks();
  cache.Release_Kept_Files();
  EXPECT_TRUE(lockable());
}

// Stream_Numbers gives the numbers a stream would hand over, a record that
// a file holds twice, of another bucket or out of order included; where a
// stream or a selection would read more (a damaged or missing file, a
// history stamp without a date, a change still listed), it gives nothing,
// sends nothing, and the stream still runs as before.
TEST(Search_Cache_Counted, StreamedNumbersAreThoseAStreamHandsOver) {
  Cache_Silo s;
  build(s, 120);
  auto ctx = s.Context();
  const std::string first = search_cache::Cache_File_Path(*ctx, 0);
  const std::string second = search_cache::Cache_File_Path(*ctx, 1);
  const std::string built = misc::Read_Whole_File(first);
  const std::string other = misc::Read_Whole_File(second);
  const auto records_of = [](const std::string& data) {
    std::vector<std::string> records;
    search_cache::Decode_Records(data, [&](TCR& r) {
      UBS out;
      search_cache::Write_Record(out, r);
      records.push_back(out);
    });
    return records;
  };
  std::vector<std::string> records = records_of(built);
  ASSERT_GE(records.size(), 3U);
  TCR undated = test::Sample_Record("N9999", 2);
  undated.H_LAST.TIMESTAMP_8601 = "2024-03";
  UBS undated_bytes;
  search_cache::Write_Record(undated_bytes, undated);
  std::string reversed;
  for (auto r = records.rbegin(); r != records.rend(); ++r) reversed += *r;
  struct Case {
    const char* name;
    std::string data;  // of the first bucket file; "-" removes it
    bool pending;
    bool given;
  } cases[] = {
      {"as built", built, false, true},
      {"a record twice", built + records[1], false, true},
      {"a record of another bucket", built + other.substr(0, records_of(other)[0].size()), false,
       true},
      {"out of order", reversed, false, true},
      {"cut inside a record", built.substr(0, built.size() - 5), false, false},
      {"missing", "-", false, false},
      {"a stamp without a date", built + undated_bytes, false, false},
      {"a change still listed", built, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data == "-") {
      std::filesystem::remove(first);
    } else {
      misc::Write_Whole_File_Binary(first, c.data);
    }
    if (c.pending) s.silo.Put("meta/cachepending", "N1\n");
    Cache_T cache(test::Default_Config, test::Idle_Periods());
    auto started = start(s, cache, Message_Level::WARNING, true);
    Texts(started->Message_Handler);
    TNS_Vectors numbers;
    EXPECT_EQ(cache.Stream_Numbers(*started, numbers), c.given);
    EXPECT_EQ(Texts(started->Message_Handler), std::vector<std::string>{});
    test::Number_Sink sink;
    const bool streamed = cache.Stream(*started, sink);
    if (c.given) {
      ASSERT_TRUE(streamed);
      std::multiset<std::string> given;
      for (const TNS& n : numbers) given.insert(n.str());
      EXPECT_EQ(given, sink.numbers);
    } else {
      EXPECT_TRUE(numbers.empty());
      EXPECT_EQ(streamed, !c.pending);
    }
    std::filesystem::remove(s.silo.Path("meta/cachepending"));
  }
  misc::Write_Whole_File_Binary(first, built);
}

}  // namespace
}  // namespace tw
