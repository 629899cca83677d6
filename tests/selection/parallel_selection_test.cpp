// Selections on worker threads straight from the bucket files give what a
// selection over a loaded cache gives, and run only when nothing of the
// difference could show.
#include "selection/parallel_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/rules/search_key.hpp"
#include "support/listing_silo.hpp"

namespace tw::ticket_selection {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Sample;

const char* const k_config = R"(
  "srules_pk_case": ["Priority"],
  "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Low"]}],
  "acl_ticket": [{"name": "Hidden", "selector": "g=secret", "decision": ""},
                 {"name": "Glance", "selector": "g=glance", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

// Ninety tickets over every bucket: every seventh hidden, every eleventh
// listed only, every fifth with a priority that fails validation.
void Add_Tickets(const Listing_Silo& s) {
  for (int i = 1; i <= 90; ++i) {
    const std::string n = (i < 10 ? "000" : "00") + std::to_string(i);
    std::vector<std::string> tags = {i % 2 ? "odd" : "even"};
    if (i % 7 == 0) tags.push_back("secret");
    if (i % 11 == 0) tags.push_back("glance");
    const std::string priority = i % 5 == 0 ? "Bogus" : (i % 3 ? "high" : "Low");
    s.Add({n,
           "Ticket " + std::to_string(100 - i),
           i % 4 ? Status::OPEN : Status::DONE,
           tags,
           {{"Priority", priority}},
           {Event{"2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
                  " 09:00:00"}}});
  }
}

class Parallel_Selection : public ::testing::Test {
 protected:
  Parallel_Selection() : silo(k_config) {
    Add_Tickets(silo);
    silo.Build_Cache();
  }

  // A cache started as a one-operation program starts it: buckets on demand,
  // handler keeping warnings and errors.
  std::unique_ptr<Client_Context_R> Start_On_Demand(search_cache::Cache_T& cache) {
    auto ctx = silo.Context();
    ctx->Search_Cache = Handle(cache);
    ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    cache.Allow_Load_On_Demand();
    cache.Set_Cache_Enabled();
    cache.Enable_Cache(*ctx);
    return ctx;
  }

  // A handle to Cache, which the test owns.
  static Search_Cache_Handle Handle(search_cache::Cache_T& cache) {
    return Search_Cache_Handle(&cache, [](search_cache::Cache_T*) {});
  }

  Listing_Silo silo;
};

struct Outcome {
  Selected_Tickets_Vectors Rows;
  TNS_Vectors Numbers;
  std::int32_t Invalid = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Select(Client_Context_R& ctx, const std::string& key, const std::string& sort,
               const Selection_Options& options) {
  ctx.Request.Search_Key = key;
  ctx.Request.Sort_Order = sort;
  Outcome out;
  out.Rows = Select_Tickets(ctx, options);
  out.Invalid = ctx.Response.Invalid_Count;
  out.Numbers = Select_Ticket_Numbers(ctx, options);
  std::sort(out.Numbers.begin(), out.Numbers.end());  // in no particular order
  return out;
}

TEST_F(Parallel_Selection, GivesWhatALoadedCacheGives) {
  struct Case {
    std::string key, sort;
    Selection_Options options;
  } cases[] = {
      {"*", "", {}},
      {"*", "!n", {}},
      {"g=odd", "ppriority:", {}},
      {"*", "mopened:", {}},
      {"*", "", {true, false, false, false}},
      {"*", "", {true, true, false, false}},
      {"*", "", {true, false, true, false}},
      {"p=priority:=high", "n", {false, false, true, false}},
      {"g=nothing", "", {}},
  };
  search_cache::Cache_T loaded;
  Outcome expected[std::size(cases)];
  {
    loaded.Set_Cache_Enabled();
    auto ctx = silo.Context();
    ctx->Search_Cache = Handle(loaded);
    loaded.Enable_Cache(*ctx);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      expected[i] = Select(*ctx, cases[i].key, cases[i].sort, cases[i].options);
    }
  }
  search_cache::Cache_T cache;
  auto ctx = Start_On_Demand(cache);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key + " / " + c.sort);
    ctx->Request.Search_Key = c.key;
    ctx->Request.Sort_Order = c.sort;
    Parsed_Search_Key key;
    Parse_Context_Search_Key(*ctx, key);
    Parallel_Result direct;
    ASSERT_TRUE(Select_In_Parallel(*ctx, key, {}, c.options, direct));
    EXPECT_EQ(direct.Considered, 90);

    EXPECT_EQ(Select(*ctx, c.key, c.sort, c.options), expected[i]);
    EXPECT_FALSE(expected[i].Rows.empty() && c.key == "*");
  }
  EXPECT_TRUE(ctx->Message_Handler->Take_Messages().empty());
}

TEST_F(Parallel_Selection, OnlyWhenNothingOfItWouldShow) {
  search_cache::Cache_T cache;
  auto ctx = Start_On_Demand(cache);
  ctx->Request.Search_Key = "*";
  Parsed_Search_Key key;
  Parse_Context_Search_Key(*ctx, key);
  Parallel_Result result;

  ctx->Message_Handler->Set_Level(Message_Level::VERBOSE);
  EXPECT_FALSE(Select_In_Parallel(*ctx, key, {}, {}, result));
  ctx->Message_Handler->Set_Level(Message_Level::WARNING);
  ASSERT_TRUE(Select_In_Parallel(*ctx, key, {}, {}, result));

  // Once a bucket is held in memory, the held records are what counts.
  Ticket found;
  ASSERT_TRUE(cache.Find(*ctx, To_TNS("0042"), found));
  EXPECT_FALSE(Select_In_Parallel(*ctx, key, {}, {}, result));
  EXPECT_EQ(Select_Tickets(*ctx, {}).size(), 90u - 12u);
}

TEST_F(Parallel_Selection, DamagedBucketIsReportedAfterItsGoodRecords) {
  search_cache::Cache_T cache;
  auto ctx = Start_On_Demand(cache);
  const std::int64_t bucket = file_cache::Cache_Bucket(*ctx, To_TNS("0042"));
  const std::string file = "meta/cache1_" + file_cache::Bucket_Name(*ctx, bucket);
  const std::string good = misc::Read_Whole_File(silo.silo.Path(file), true);
  silo.silo.Put(file, good + "broken");

  ctx->Request.Search_Key = "*";
  const TNS_Vectors numbers = Select_Ticket_Numbers(*ctx, {true, true, false, false});
  EXPECT_EQ(numbers.size(), 90u);
  const MM_Vectors messages = ctx->Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].D, Message_Level::ERROR);
  EXPECT_NE(messages[0].G.find("(ERR340)"), std::string::npos);
}

TEST_F(Parallel_Selection, FailureOfATicketPassesOn) {
  silo.Add({"0050", "Stampless", Status::OPEN, {}, {}, {Event{"2024"}}});
  silo.Build_Cache();
  search_cache::Cache_T cache;
  auto ctx = Start_On_Demand(cache);
  ctx->Request.Search_Key = "*";
  try {
    Select_Tickets(*ctx, {});
    FAIL() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "History time stamp “2024” of ticket “0050” holds no date (ERR760)");
  }
}

}  // namespace
}  // namespace tw::ticket_selection
