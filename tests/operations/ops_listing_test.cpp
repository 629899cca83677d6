/*
 * Checks the ticket listings: full selections with related tickets, rows cut down for token
 * commands, lists of numbers, tags and property values, and counts per search key. The fixture
 * fills a silo with four tickets, one of them hidden by its access rule, so that leaks through
 * rows, relations or value lists would show. Run carries out a search under the locking that suits
 * the cache setting and then renders the response, so a test can check both the data and the text.
 * The whole set runs with the search cache off and with it running, and both must agree.
 */
#include "operations/ops_listing.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "operations/cli_output.hpp"
#include "operations/operation_table.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Numbers;
using test::Reader_Lock;
using test::Taken;
using test::Test_Cache;

// The empty decision hides tickets tagged secret, here 0004, altogether. Priority has two listed
// values, but 0003 carries Medium, which the value listing must show all the same.
const char* const k_config = R"(
  "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Low"]}],
  "acl_ticket": [{"name": "Hidden", "selector": "g=secret", "decision": ""},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

class Listing : public ::testing::TestWithParam<bool> {
 protected:
  Listing() : silo(k_config) {
    silo.Add({"0001",
              "Printer jams",
              Status::OPEN,
              {"printer", "Urgent"},
              {{"Priority", "High"}, {"Relates_To", "0003"}},
              {Event{"2024-03-01 09:00:00"},
               Event{"2024-03-05 10:00:00", "bob", Change_Type::ADD_ENTRY, "Cleaned", 2}},
              {"first", "second"}});
    // One of its two relations leads to the hidden ticket 0004, so the rows built from this ticket
    // must lose that relation.
    silo.Add({"0002",
              "Paper tray",
              Status::NNEW,
              {"paper", "urgent"},
              {{"Priority", "Low"}, {"Relates_To", "0003"}, {"Relates_To", "0004"}},
              {Event{"2024-02-10 08:00:00"}}});
    silo.Add({"0003",
              "Paper supply",
              Status::DONE,
              {"paper"},
              {{"Priority", "Medium"}},
              {Event{"2024-01-20 08:00:00"}}});
    silo.Add({"0004", "Salaries", Status::OPEN, {"secret"}, {}, {Event{"2024-01-21 08:00:00"}}});
  }

  // Runs Body as the dispatcher would: the reader lock only without the
  // cache. Returns the rendered text.
  template <typename Body>
  std::string Run(Client_Context_R& ctx, Operation op, Body body) {
    ctx.Request.Operation = op;
    {
      // The inner braces end the lock before the text is rendered, so printing has to manage with
      // what the response already holds.
      Reader_Lock lock(ctx, !GetParam());
      body();
    }
    UBS text;
    cli_output::Print_Response(ctx, false, cli_output::Output_Mode::To_Buffer, text);
    return text;
  }

  Listing_Silo silo;
};

TEST_P(Listing, Select_Tickets_Sorted_With_Relations) {
  Test_Cache cache(silo, GetParam());
  auto ctx = silo.Context();
  // The tag search ignores case: 0001 carries Urgent and 0002 carries urgent, and both match.
  ctx->Request.Search_Key = "g=urgent";
  // Sorts by number in descending order, so 0002 comes before 0001.
  ctx->Request.Sort_Order = "!n";
  const std::string text =
      Run(*ctx, Operation::SELECT_TICKETS, [&] { Run_Selection(*ctx, false); });
  const Operation_Response& r = ctx->Response;
  EXPECT_EQ(Numbers(r.Selected), (std::vector<std::string>{"0002", "0001"}));
  // The relation to the hidden ticket is dropped from the row and gives no entry.
  EXPECT_EQ(r.Selected[0].T.PROPERTIES, (Property_Vectors{{To_OLS("Priority"), To_OLS("Low")},
                                                          {To_OLS("Relates_To"), To_OLS("0003")}}));
  // Both rows relate to 0003, yet it is entered only once.
  EXPECT_EQ(r.Ticket_Relation_Data,
            (Ticket_Relation_Vectors{{"0003", "Paper supply", Status::DONE}}));
  EXPECT_EQ(r.Selected[1].E_COUNT, 2);
  EXPECT_EQ(r.Selected[1].H_COUNT, 2);
  EXPECT_EQ(r.Invalid_Count, 0);
  // The line with attachments and entries is printed for 0001, which has two entries, and left out
  // for 0002, which has none.
  EXPECT_EQ(text,
            "\n"
            "0002 :: New :: Paper tray\n"
            "  paper  urgent  Priority:Low  Relates_To:0003\n"
            "Opened 2024-02-10 08:00:00, last update 2024-02-10 08:00:00\n"
            "\n"
            "0001 :: Open :: Printer jams\n"
            "  printer  Urgent  Priority:High  Relates_To:0003\n"
            "Opened 2024-03-01 09:00:00, last update 2024-03-05 10:00:00\n"
            "Attachments  0, entries  2\n"
            "\n");
}

// A token command's selection: the same order, messages and relation entries,
// only the token parts of the rows.
TEST_P(Listing, Token_Only_Keeps_The_Token_Parts) {
  Test_Cache cache(silo, GetParam());
  for (const bool unsorted : {false, true}) {
    SCOPED_TRACE(unsorted ? "unsorted" : "sorted");
    auto full = silo.Context();
    auto token = silo.Context();
    token->Request.Token_Only = true;
    // Both contexts get the same request and differ only in Token_Only, so the full selection
    // serves as the expected result for the short one.
    for (auto* ctx : {full.get(), token.get()}) {
      ctx->Request.Search_Key = "*";
      ctx->Request.Sort_Order = "!n";
      Run(*ctx, Operation::SELECT_TICKETS, [&] { Run_Selection(*ctx, unsorted); });
    }
    Token_Row_Vectors expected;
    for (const Select_And_Sort& row : full->Response.Selected) {
      expected.push_back({row.T.NUMBER, row.H_COUNT});
    }
    ASSERT_TRUE(token->Response.Selected_Tokens);
    EXPECT_EQ(*token->Response.Selected_Tokens, expected);
    // Keeps the comparison from passing on empty lists: the key matches four tickets, and the
    // hidden one is left out.
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_TRUE(token->Response.Selected.empty());
    EXPECT_EQ(token->Response.Ticket_Relation_Data, full->Response.Ticket_Relation_Data);
    EXPECT_FALSE(token->Response.Ticket_Relation_Data.empty());
    // The time a search takes varies, so a text such as "0.01 seconds" becomes "#" before the
    // messages of the two runs are compared.
    const auto untimed = [](Client_Context_R& ctx) {
      std::vector<std::string> texts = Taken(ctx);
      for (std::string& text : texts)
        text = std::regex_replace(text, std::regex(R"(\S+ seconds)"), "#");
      return texts;
    };
    EXPECT_EQ(untimed(*token), untimed(*full));
  }
}

TEST_P(Listing, Value_Lists_And_Numbers) {
  Test_Cache cache(silo, GetParam());
  // Sorting by title puts Paper supply first, hence 0003, 0002, 0001. In the tag list Urgent and
  // urgent fold into one line, and the hidden ticket's secret does not appear. The property name
  // is matched without regard to case, so priority lists the values of Priority.
  struct Case {
    Operation op;
    bool unsorted;
    std::string key, sort, property, text;
  } cases[] = {
      {Operation::LIST_TICKET_NUMBERS, false, "*", "t", "", "\n0003\n0002\n0001\n"},
      {Operation::LIST_TAGS, true, "*", "!", "", "\npaper\nprinter\nurgent\n"},
      {Operation::LIST_PROPERTIES_K, true, "g=paper", "", "", "\nPriority\nRelates_To\n"},
      {Operation::LIST_PROPERTIES_KV, true, "*", "", "priority", "\nHigh\nLow\nMedium\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Operation_Image(c.op)));
    auto ctx = silo.Context();
    ctx->Request.Search_Key = c.key;
    ctx->Request.Sort_Order = c.sort;
    if (!c.property.empty()) ctx->Request.Key = To_OLS(c.property);
    EXPECT_EQ(Run(*ctx, c.op, [&] { Run_Selection(*ctx, c.unsorted); }), c.text);
  }
}

TEST_P(Listing, Count_Per_Key) {
  Test_Cache cache(silo, GetParam());
  auto ctx = silo.Context();
  // Each key gets its own list, in the order given, and a key that matches nothing still keeps its
  // empty one. After the call Search_Key holds the last key searched.
  ctx->Request.Search_Keys = {"g=paper", "g=nothing", "*"};
  const std::string text = Run(*ctx, Operation::COUNT_TICKETS, [&] { Count_Selection(*ctx); });
  const Operation_Response& r = ctx->Response;
  ASSERT_EQ(r.Selected_By_Key.size(), 3u);
  EXPECT_EQ(r.Selected_By_Key[0].size(), 2u);
  EXPECT_TRUE(r.Selected_By_Key[1].empty());
  EXPECT_EQ(r.Selected_By_Key[2].size(), 3u);
  EXPECT_EQ(ctx->Request.Search_Key, "*");
  EXPECT_EQ(
      text,
      "\nSelector g=paper matched  2\nSelector g=nothing matched  0\nSelector * matched  3\n");

  // Without any search keys the count does nothing, and no empty list is added.
  auto none = silo.Context();
  Count_Selection(*none);
  EXPECT_TRUE(none->Response.Selected_By_Key.empty());
}

TEST_P(Listing, Need_An_Active_Silo) {
  Test_Cache cache(silo, GetParam());
  auto ctx = silo.Context();
  // Both calls report the missing silo, each under its own error number, and leave the response
  // empty.
  ctx->Silo_Set = false;
  ctx->Request.Search_Keys = {"*"};
  Run_Selection(*ctx, false);
  Count_Selection(*ctx);
  EXPECT_EQ(Taken(*ctx), (std::vector<std::string>{"ERROR Need an active silo! (ERR134)",
                                                   "ERROR Need an active silo! (ERR277)"}));
  EXPECT_TRUE(ctx->Response.Selected.empty());
  EXPECT_TRUE(ctx->Response.Selected_By_Key.empty());
}

TEST_P(Listing, Nothing_Matches) {
  Test_Cache cache(silo, GetParam());
  auto ctx = silo.Context();
  // No title contains this text. An empty result is not an error: the last message says so as
  // information, and there are no relation entries either.
  ctx->Request.Search_Key = "t:zzz";
  Run(*ctx, Operation::SELECT_TICKETS, [&] { Run_Selection(*ctx, false); });
  EXPECT_TRUE(ctx->Response.Selected.empty());
  EXPECT_TRUE(ctx->Response.Ticket_Relation_Data.empty());
  EXPECT_EQ(Taken(*ctx).back(), "INFO Found no tickets matching search selector.");
}

// Runs each Listing test with the cache off and running, and the setting becomes the last part of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Cache, Listing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Running" : "Off"; });

}  // namespace
}  // namespace tw::operations
