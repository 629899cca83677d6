// Fault injection through the file-system seam: the search cache's
// writeback of two changed tickets in two buckets, failed at every changing
// call in turn. After each failure every bucket file must still be readable
// whole with each record old or new, a process started then must list both
// changes (and write them back), and the next writeback must write what is
// missing and make other processes see it.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "selection/cache/build_cache.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "support/cache_silo.hpp"
#include "support/capture_output.hpp"
#include "support/fault_steps.hpp"

namespace tw {
namespace {

using search_cache::Cache_T;
using test::Any_Holds;
using test::Cache_Silo;
using test::Fault_Call;
using test::Texts;
using Lines = std::vector<std::string>;

// Threads that never wake up on their own during a test.
// A silo of six tickets with built bucket files and a running cache in which
// two tickets of different buckets have new titles, waiting for writeback.
class Writeback_Silo {
 public:
  Writeback_Silo() {
    s.Write_Tickets({"0001", "0002", "0003", "0004", "0005", "0006"});
    auto builder = s.Context();
    inner_lock::ops::Lock_Silo_X(*builder, "build");
    search_cache::Build_Ticket_Cache(*builder);
    const auto bucket = [&](const char* n) { return file_cache::Cache_Bucket(*ctx, To_TNS(n)); };
    EXPECT_NE(bucket(k_first), bucket(k_second));
    start(cache, *ctx);
    start(other, *other_ctx);
    Texts(ctx->Message_Handler);
    s.Change_Title(cache, k_first, "First renamed");
    s.Change_Title(cache, k_second, "Second renamed");
  }

  // A writeback cycle as the writeback thread runs it, console captured.
  void Writeback() {
    auto w = s.Context();
    test::Capture_Stderr([&] {
      test::Capture_Stdout([&] {
        try {
          inner_lock::ops::Lock_Silo_X(*w, "Search cache writeback updates");
          cache.Writeback_Updates(*w);
        } catch (const std::exception& e) {
          failure = e.what();
          inner_lock::ops::Unlock_Silo(*w);
        }
      });
    });
  }

  // Every bucket file's records as "<bucket>: <number> <title>", in file
  // order; "<unreadable> ..." for a file that does not decode whole.
  Lines Records() const {
    Lines records;
    for (std::int64_t b = 0; b <= file_cache::Last_Bucket(*ctx); ++b) {
      UBS data;
      search_cache::File_Stamp stamp;
      search_cache::Read_Cache_File(search_cache::Cache_File_Path(*ctx, b), data, stamp);
      const UBS failure = search_cache::Decode_Records(data, [&](TCR& r) {
        records.push_back(std::to_string(b) + ": " + r.T.NUMBER.str() + " " + r.T.TITLE.str());
      });
      if (!failure.empty()) records.push_back("<unreadable> " + failure);
    }
    return records;
  }

  std::string Stamp() const {
    return s.silo.Exists("meta/cachestamp") ? s.silo.Read("meta/cachestamp") : "";
  }

  static constexpr const char* k_first = "0001";
  static constexpr const char* k_second = "0002";
  Cache_Silo s;
  std::unique_ptr<Client_Context_R> ctx = s.Context();
  std::unique_ptr<Client_Context_R> other_ctx = s.Context();
  Cache_T cache{test::Default_Config, test::Idle_Periods()};
  Cache_T other{test::Default_Config, test::Idle_Periods()};  // another process's cache
  std::string failure;

 private:
  static void start(Cache_T& c, Context_Base_R& context) {
    c.Set_Cache_Enabled();
    c.Enable_Cache(context);
  }
};

std::string title_in(Cache_T& cache, Context_Base_R& ctx, const std::string& number) {
  Ticket t;
  return cache.Find(ctx, To_TNS(number), t) ? t.TITLE.str() : "(none)";
}

TEST(Search_Cache_Faults, WritebackFailingAtEveryStep) {
  test::Stale_Locks_Break_At_Once stale_locks;
  Lines old_records;
  Lines new_records;
  std::vector<Fault_Call> calls;
  {
    Writeback_Silo w;
    old_records = w.Records();
    calls = test::Count_Calls(w.s.Root(), [&] { w.Writeback(); });
    EXPECT_EQ(w.failure, "");
    EXPECT_FALSE(Any_Holds(Texts(w.ctx->Message_Handler), "(ERR296)"));
    new_records = w.Records();
  }
  std::cout << "[ calls    ] writeback: " << test::Call_Summary(calls) << "\n";
  ASSERT_NE(old_records, new_records);

  for (std::size_t k = 1; k <= calls.size(); ++k) {
    Writeback_Silo w;
    SCOPED_TRACE("writeback, failing call " + test::Step_Name(calls, k));
    const std::string stamp_before = w.Stamp();
    test::Run_Failing_Step(w.s.Root(), calls[k - 1], k, [&] { w.Writeback(); });
    const auto texts = Texts(w.ctx->Message_Handler);
    // A failure to write the files of saved changes is a warning.
    const bool reported =
        !w.failure.empty() || Any_Holds(texts, "(ERR296)") || Any_Holds(texts, "(WRN615)");
    const Lines records = w.Records();
    ASSERT_EQ(records.size(), new_records.size()) << ::testing::PrintToString(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_TRUE(records[i] == old_records[i] || records[i] == new_records[i]) << records[i];
    }
    if (!reported) {
      EXPECT_EQ(records, new_records) << "failure reported as success";
    }
    EXPECT_EQ(test::Leftover_Temporaries(w.s.Root()), Lines{});

    // A process that starts now, as if the failed one had ended, lists both
    // changes (the pending file names their tickets) and writes them back.
    {
      Cache_T fresh{test::Default_Config, test::Idle_Periods()};
      auto fresh_ctx = w.s.Context();
      fresh.Set_Cache_Enabled();
      fresh.Enable_Cache(*fresh_ctx);
      EXPECT_EQ(title_in(fresh, *fresh_ctx, Writeback_Silo::k_first), "First renamed");
      EXPECT_EQ(title_in(fresh, *fresh_ctx, Writeback_Silo::k_second), "Second renamed");
      std::size_t count = 0;
      fresh.Iterate(*fresh_ctx, [&](const TCR&) { ++count; });
      EXPECT_EQ(count, 6u);
    }
    EXPECT_EQ(w.Records(), new_records);

    // The next writeback of the same cache writes what is missing, and the
    // other process's cache sees both changes.
    w.failure.clear();
    w.Writeback();
    EXPECT_EQ(w.failure, "");
    EXPECT_FALSE(Any_Holds(Texts(w.ctx->Message_Handler), "(ERR296)"));
    EXPECT_EQ(w.Records(), new_records);
    EXPECT_NE(w.Stamp(), stamp_before);
    w.other.Check_Meta();
    EXPECT_TRUE(w.other.Needs_Rescan());
    EXPECT_EQ(title_in(w.other, *w.other_ctx, Writeback_Silo::k_first), "First renamed");
    EXPECT_EQ(title_in(w.other, *w.other_ctx, Writeback_Silo::k_second), "Second renamed");
    EXPECT_FALSE(w.s.silo.Exists("meta/lock_state.lock"));
  }
}

}  // namespace
}  // namespace tw
