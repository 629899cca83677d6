// The search cache between real processes: cache_worker programs on one
// temporary silo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "support/cache_silo.hpp"

namespace tw {
namespace {

using test::Cache_Silo;
using test::Cache_Worker;

// Runs separate worker processes on one silo whose three tickets all fall in bucket 0, so that
// every change and writeback meets in the same bucket file. SetUp finds the numbers, writes the
// tickets and builds the cache files before a worker starts. Each worker carries out its list of
// steps in order, and the mark and wait steps on shared paths put the processes in a fixed order.
// An expectation that fails inside a worker shows in the exit code that Finish returns.
class Search_Cache_Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = s.Context();
    // Runs until three numbers match, however far i has to count.
    for (int i = 1; mates.size() < 3; ++i) {
      const std::string n = "P" + std::to_string(i);
      if (file_cache::Cache_Bucket(*ctx, To_TNS(n)) == 0) mates.push_back(n);
    }
    s.Write_Tickets(mates);
    inner_lock::ops::Lock_Silo_X(*ctx, "build");
    search_cache::Build_Ticket_Cache(*ctx);
  }
  std::string path(const std::string& name) const { return s.silo.Path(name); }

  Cache_Silo s;
  std::vector<std::string> mates;  // tickets of bucket 0
};

TEST_F(Search_Cache_Processes, ChangeWrittenBackByOneIsSeenByTheOther) {
  // The reader is up before the writer changes anything, so the new title can reach it only
  // through the rewritten file.
  Cache_Worker reader(s, "reader",
                      {"enable", "mark:" + path("reader_up"), "wait:" + path("written"),
                       "expect:" + mates[0] + ":Changed", "stop"});
  Cache_Worker writer(s, "writer",
                      {"wait:" + path("reader_up"), "enable", "change:" + mates[0] + ":Changed",
                       "writeback", "mark:" + path("written"), "stop"});
  EXPECT_EQ(writer.Finish(), 0) << writer.Out();
  EXPECT_EQ(reader.Finish(), 0) << reader.Out();
}

TEST_F(Search_Cache_Processes, PendingChangesAreWrittenWhenThreadsStop) {
  // No writeback step: the stop alone has to write the change.
  Cache_Worker writer(s, "writer", {"enable", "change:" + mates[1] + ":At stop", "stop"});
  EXPECT_EQ(writer.Finish(), 0) << writer.Out();
  Cache_Worker reader(s, "reader", {"enable", "expect:" + mates[1] + ":At stop"});
  EXPECT_EQ(reader.Finish(), 0) << reader.Out();
}

TEST_F(Search_Cache_Processes, WritebacksInTheSameSecondLoseNoUpdate) {
  // Both change a ticket of the same bucket, then write back one right
  // after the other.
  Cache_Worker a(s, "a",
                 {"enable", "change:" + mates[0] + ":By A", "mark:" + path("a_changed"),
                  "wait:" + path("b_changed"), "writeback", "mark:" + path("a_written")});
  // B loaded and changed its ticket before A wrote, so its writeback must keep A's record from the
  // file.
  Cache_Worker b(s, "b",
                 {"enable", "change:" + mates[1] + ":By B", "mark:" + path("b_changed"),
                  "wait:" + path("a_written"), "writeback"});
  EXPECT_EQ(a.Finish(), 0) << a.Out();
  EXPECT_EQ(b.Finish(), 0) << b.Out();
  // The third ticket, changed by neither, must survive both rewrites.
  Cache_Worker check(s, "check",
                     {"enable", "expect:" + mates[0] + ":By A", "expect:" + mates[1] + ":By B",
                      "expect:" + mates[2] + ":Title of " + mates[2]});
  EXPECT_EQ(check.Finish(), 0) << check.Out();
}

}  // namespace
}  // namespace tw
