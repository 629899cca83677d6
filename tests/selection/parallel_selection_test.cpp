// Selections on worker threads (from the bucket files or from the cache's
// records in memory) give what one thread visiting the cache's records gives:
// the same rows and the same messages in the same order, at every message
// level, and the same failure after the same messages.
#include "selection/parallel_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/ticket_selection.hpp"
#include "silo/rules/search_key.hpp"
#include "support/listing_silo.hpp"
#include "support/selection_outcome.hpp"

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

// Access rules that make considering a ticket send messages that tell the
// tickets apart: with acl_debug, DEBUG traces naming each ticket; the
// selector of "Mine" names the user, so it is parsed anew for every ticket
// and its date term is traced on the handler itself (DEBUG); the two groups
// that do not exist give ERR363 for "a" on every ticket that reaches it and
// for "b" on the even ones only.
const char* const k_talking_config = R"(
  "acl_debug": true,
  "srules_pk_case": ["Priority"],
  "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Low"]}],
  "acl_ticket": [{"name": "Hidden", "selector": "g=secret", "decision": ""},
                 {"name": "Mine", "selector": "t:${userid}: p=deadline:=20240301", "decision": "lr"},
                 {"name": "Odd", "notgroup": "nobody_a", "selector": "g=odd", "decision": "lr"},
                 {"name": "Glance", "selector": "g=glance", "decision": "l"},
                 {"name": "Rest", "notgroup": "nobody_b", "selector": "*", "decision": "lr"}])";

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

using Outcome = test::Selection_Outcome;

// Select_Tickets, Token_Rows and Select_Ticket_Numbers with Key, Sort
// and Options.
Outcome Select(Client_Context_R& ctx, const std::string& key, const std::string& sort,
               const Selection_Options& options) {
  ctx.Request.Search_Key = key;
  ctx.Request.Sort_Order = sort;
  ctx.Message_Handler->Take_Messages();
  Outcome out;
  try {
    out.Rows = Select_Tickets(ctx, options);
    out.Invalid = ctx.Response.Invalid_Count;
    out.Tokens = *Token_Rows(ctx, options);
    out.Numbers = Select_Ticket_Numbers(ctx, options);
    std::sort(out.Numbers.begin(), out.Numbers.end());  // in no particular order
  } catch (const std::exception& e) {
    out.Failure = e.what();
  }
  out.Messages = test::Messages_Of(ctx);
  return out;
}

struct Case {
  std::string key, sort;
  Selection_Options options;
};

const Case k_cases[] = {
    {"*", "", {}},
    {"*", "!n", {}},
    {"g=odd", "ppriority:", {}},
    {"*", "mopened:", {}},
    {"g=even", "e!t", {}},
    {"*", "", {true, false, false, false}},
    {"*", "", {true, true, false, false}},
    {"*", "", {true, false, true, false}},
    {"p=priority:=high", "n", {false, false, true, false}},
    {"g=nothing", "", {}},
};

// On one thread: fewer records than a worker would want.
Selection_Options one_thread(Selection_Options options) {
  options.Records_Per_Worker = 1000000;
  return options;
}

// On as many threads as there are processors (at least two, ranges of at
// least seven tickets).
Selection_Options many_threads(Selection_Options options) {
  options.Records_Per_Worker = 7;
  return options;
}

class Parallel_Selection : public ::testing::Test {
 protected:
  explicit Parallel_Selection(const char* config = k_config) : silo(config) {
    Add_Tickets(silo);
    silo.Build_Cache();
  }

  // A context on a cache started as a long-running program starts it:
  // every bucket loaded.
  std::unique_ptr<Client_Context_R> Start_Loaded(Message_Level level) {
    auto ctx = silo.Context();
    ctx->Search_Cache = std::make_shared<search_cache::Cache_T>();
    ctx->Search_Cache->Set_Cache_Enabled();
    ctx->Search_Cache->Enable_Cache(*ctx);
    ctx->Message_Handler->Set_Level(level);
    ctx->Message_Handler->Take_Messages();
    return ctx;
  }

  // A context on a cache started as a one-operation program starts it:
  // buckets on demand, handler keeping warnings and errors.
  std::unique_ptr<Client_Context_R> Start_On_Demand() {
    auto ctx = silo.Context();
    ctx->Search_Cache = std::make_shared<search_cache::Cache_T>();
    ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    ctx->Search_Cache->Allow_Load_On_Demand();
    ctx->Search_Cache->Set_Cache_Enabled();
    ctx->Search_Cache->Enable_Cache(*ctx);
    return ctx;
  }

  // Whether the selection of Key with Options runs on worker threads.
  static bool Runs_In_Parallel(Client_Context_R& ctx, const std::string& key,
                               const Selection_Options& options) {
    ctx.Request.Search_Key = key;
    Parsed_Search_Key parsed;
    Parse_Context_Search_Key(ctx, parsed);
    Parallel_Result result;
    const bool parallel = Select_In_Parallel(ctx, parsed, {}, options, result);
    ctx.Message_Handler->Take_Messages();
    return parallel;
  }

  // Every case selected on one thread from a loaded cache, at WARNING.
  std::vector<Outcome> One_Thread_Outcomes() {
    std::vector<Outcome> outcomes;
    auto ctx = Start_Loaded(Message_Level::WARNING);
    for (const Case& c : k_cases) {
      outcomes.push_back(Select(*ctx, c.key, c.sort, one_thread(c.options)));
    }
    return outcomes;
  }

  Listing_Silo silo;
};

TEST_F(Parallel_Selection, StreamedGivesWhatALoadedCacheGives) {
  const std::vector<Outcome> expected = One_Thread_Outcomes();
  auto ctx = Start_On_Demand();
  for (std::size_t i = 0; i < std::size(k_cases); ++i) {
    const Case& c = k_cases[i];
    SCOPED_TRACE(c.key + " / " + c.sort);
    ASSERT_TRUE(Runs_In_Parallel(*ctx, c.key, c.options));
    EXPECT_EQ(Select(*ctx, c.key, c.sort, c.options), expected[i]);
    EXPECT_FALSE(expected[i].Rows.empty() && c.key == "*");
    EXPECT_TRUE(expected[i].Messages.empty());
    // The token rows are the rows' token parts, in the rows' order.
    Token_Row_Vectors parts;
    for (const Selected_Ticket& row : expected[i].Rows) {
      parts.push_back({row.TH.T.NUMBER, row.TH.H_COUNT});
    }
    EXPECT_EQ(expected[i].Tokens, parts);
  }
}

class Parallel_Selection_Messages : public Parallel_Selection {
 protected:
  Parallel_Selection_Messages() : Parallel_Selection(k_talking_config) {}
};

// The web servers' request handlers keep VERBOSE messages, a DEBUG level
// keeps every trace: on worker threads the handler still receives what one
// thread would send.
TEST_F(Parallel_Selection_Messages, SameMessagesInTheSameOrderAsOneThread) {
  for (const Message_Level level :
       {Message_Level::DEBUG, Message_Level::VERBOSE, Message_Level::WARNING}) {
    auto ctx = Start_Loaded(level);
    for (const Case& c : k_cases) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(level) << " " << c.key << " / " << c.sort);
      ASSERT_FALSE(Runs_In_Parallel(*ctx, c.key, one_thread(c.options)));
      ASSERT_TRUE(Runs_In_Parallel(*ctx, c.key, many_threads(c.options)));
      const Outcome single = Select(*ctx, c.key, c.sort, one_thread(c.options));
      EXPECT_EQ(Select(*ctx, c.key, c.sort, many_threads(c.options)), single);
      EXPECT_EQ(single.Failure, "");
      if (c.key == "*" && !c.options.Skip_Permission_Checks) {
        EXPECT_GT(single.Messages.size(), 90u);
      }
    }
  }
}

TEST_F(Parallel_Selection_Messages, StreamedSendsWhatOneThreadSends) {
  const std::vector<Outcome> expected = One_Thread_Outcomes();
  auto ctx = Start_On_Demand();
  for (std::size_t i = 0; i < std::size(k_cases); ++i) {
    const Case& c = k_cases[i];
    SCOPED_TRACE(c.key + " / " + c.sort);
    ASSERT_TRUE(Runs_In_Parallel(*ctx, c.key, c.options));
    EXPECT_EQ(Select(*ctx, c.key, c.sort, c.options), expected[i]);
  }
}

// A ticket that cannot be considered stops the selection where one thread
// would stop: the same messages before it, the same failure.
TEST_F(Parallel_Selection_Messages, FailureComesAfterTheSameMessages) {
  silo.Add({"0050", "Stampless", Status::OPEN, {"odd"}, {}, {Event{"2024"}}});
  silo.Build_Cache();
  for (const Message_Level level : {Message_Level::DEBUG, Message_Level::WARNING}) {
    SCOPED_TRACE(static_cast<int>(level));
    auto ctx = Start_Loaded(level);
    const Outcome single = Select(*ctx, "*", "", one_thread({}));
    EXPECT_EQ(single.Failure, "History time stamp “2024” of ticket “0050” holds no date (ERR760)");
    EXPECT_EQ(Select(*ctx, "*", "", many_threads({})), single);
  }
  auto ctx = Start_On_Demand();
  const Outcome streamed = Select(*ctx, "*", "", {});
  EXPECT_EQ(streamed.Failure, "History time stamp “2024” of ticket “0050” holds no date (ERR760)");
  auto loaded = Start_Loaded(Message_Level::WARNING);
  EXPECT_EQ(streamed, Select(*loaded, "*", "", one_thread({})));
}

TEST_F(Parallel_Selection, ThreadsOnlyWhereTheyPay) {
  auto ctx = Start_On_Demand();
  // Streaming: the bucket files straight away, whatever the count.
  EXPECT_TRUE(Runs_In_Parallel(*ctx, "*", {}));
  // A bucket held in memory: the held records are what counts, too few for
  // threads unless a worker wants fewer.
  Ticket found;
  ASSERT_TRUE(ctx->Search_Cache->Find(*ctx, To_TNS("0042"), found));
  EXPECT_FALSE(Runs_In_Parallel(*ctx, "*", {}));
  EXPECT_EQ(Select_Tickets(*ctx, {}).size(), 90u - 12u);
  EXPECT_TRUE(Runs_In_Parallel(*ctx, "*", many_threads({})));
  EXPECT_EQ(Select_Tickets(*ctx, many_threads({})).size(), 90u - 12u);
}

// Streamed from the bucket files: the records after the damage come from
// the ticket files, once each, and the warning follows the visits.
TEST_F(Parallel_Selection, DamagedBucketIsCompletedFromTheTicketFiles) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    auto ctx = Start_On_Demand();
    const std::int64_t bucket = file_cache::Cache_Bucket(*ctx, To_TNS("0042"));
    const std::string file = "meta/cache1_" + file_cache::Bucket_Name(*ctx, bucket);
    const std::string good = misc::Read_Whole_File(silo.silo.Path(file), true);
    silo.silo.Put(file, cut ? good.substr(0, good.size() / 2) : good + "broken");

    ctx->Request.Search_Key = "*";
    const TNS_Vectors numbers = Select_Ticket_Numbers(*ctx, {true, true, false, false});
    EXPECT_EQ(numbers.size(), 90u);
    EXPECT_EQ(std::set<TNS>(numbers.begin(), numbers.end()).size(), 90u);
    const MM_Vectors messages = ctx->Message_Handler->Take_Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].D, Message_Level::WARNING);
    EXPECT_NE(messages[0].G.find("(WRN970)"), std::string::npos);
    silo.silo.Put(file, good);
  }
}

}  // namespace
}  // namespace tw::ticket_selection
