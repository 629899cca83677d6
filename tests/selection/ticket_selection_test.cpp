/*
 * Checks how tickets are chosen and ordered for listings. A search key and sort order go in
 * through the request; Select_Tickets returns the rows and leaves messages and a count of invalid
 * tickets in the context. The parameterised tests run once with the search cache running and once
 * on the files alone, and both must give the same results. Each test fills its silo before it
 * makes the Test_Cache, then opens a context and, when the cache is off, holds the reader lock
 * during the selection.
 */
#include "selection/ticket_selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/listing_silo.hpp"

namespace tw::ticket_selection {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Reader_Lock;
using test::Sample;
using test::Taken;
using test::Test_Cache;

// These are config members without the enclosing braces. The access rules depend on their order:
// "*" matches the secret and listonly tickets too, but the narrower rules before it decide.
const char* const k_config = R"(
  "srules_pk_case": ["Priority"],
  "vrules_pkv_values": [{"key": "Priority", "values": ["High", "Medium", "Low"]}],
  "acl_ticket": [{"name": "Hidden", "selector": "g=secret", "decision": ""},
                 {"name": "Glance", "selector": "g=listonly", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

// Five tickets; 0003 may not be listed, 0005 may be listed but not read,
// 0010 has a priority outside the permitted values.
void Add_Tickets(const Listing_Silo& s) {
  // Two events by different people make the first and last history items differ in both time and
  // author.
  s.Add({"0001",
         "Printer jams",
         Status::OPEN,
         {"printer"},
         {{"Priority", "High"}, {"Deadline", "2024-03-10"}},
         {Event{"2024-03-01 09:00:00"}, Event{"2024-03-05 10:00:00", "bob", Change_Type::OTHER}}});
  // The only listable ticket without a Deadline, Scheduled or Review date, so it has no earliest
  // date.
  s.Add({"0002",
         "paper tray",
         Status::NNEW,
         {"paper"},
         {{"Priority", "Low"}},
         {Event{"2024-02-10 08:00:00"}}});
  s.Add({"0003",
         "Secret budget",
         Status::OPEN,
         {"secret"},
         {{"Priority", "High"}},
         {Event{"2024-03-02 12:00:00"}}});
  s.Add({"0005",
         "Glimpse",
         Status::DONE,
         {"listonly"},
         {{"Priority", "Medium"}, {"Scheduled", "2024-03-03"}},
         {Event{"2024-01-15 07:30:00"}}});
  // The key is in lower case so that styling it to "Priority" can be seen. The value "Bogus" makes
  // this the one invalid ticket among those that may be listed.
  s.Add({"0010",
         "Toner",
         Status::WAITING,
         {},
         {{"priority", "Bogus"}, {"Review", "2024-02-01"}},
         {Event{"2024-03-04 16:00:00"}}});
}

std::vector<std::string> Numbers(const Selected_Tickets_Vectors& rows) {
  std::vector<std::string> numbers;
  for (const Selected_Ticket& r : rows) numbers.push_back(r.TH.T.NUMBER.str());
  return numbers;
}

// Every case runs with the search cache running and with it off.
class Ticket_Selection : public ::testing::TestWithParam<bool> {
 protected:
  Ticket_Selection() : silo(k_config) { Add_Tickets(silo); }

  // Select_Tickets as a listing operation runs it: under the reader lock
  // when the cache does not run.
  Selected_Tickets_Vectors Select(Client_Context_R& ctx, const std::string& key,
                                  const std::string& sort, Selection_Options options = {}) {
    ctx.Request.Search_Key = key;
    ctx.Request.Sort_Order = sort;
    // The lock object lives until the function returns, so it covers the whole selection. With the
    // cache running it is told not to lock.
    Reader_Lock lock(ctx, !GetParam());
    return Select_Tickets(ctx, options);
  }

  Listing_Silo silo;
};

TEST_P(Ticket_Selection, Keys_Sort_Orders_And_Reports) {
  Test_Cache cache(silo, GetParam());
  // In "vpriority:" order Bogus has position 0, High 1, Medium 2 and Low 3, giving 0010, 0001,
  // 0005, 0002. Titles sort by bytes, so "paper tray" follows "Toner". With "!e" the undated 0002
  // leads, as its far-future text is the greatest. Ticket 0003 also has the priority High but
  // stays hidden. The invalid count is 1 just where 0010 is among the rows.
  struct Case {
    std::string key, sort;
    std::vector<std::string> numbers;
    int invalid;
    std::string found;
  } cases[] = {
      {"*", "", {"0001", "0002", "0005", "0010"}, 1, "Found  4 tickets matching search selector."},
      {"*", "vpriority:", {"0010", "0001", "0005", "0002"}, 1, ""},
      {"*", "!vpriority:", {"0002", "0005", "0001", "0010"}, 1, ""},
      {"all", "t", {"0005", "0001", "0010", "0002"}, 1, ""},
      {"p=priority:=high", "", {"0001"}, 0, "Found one ticket matching search selector."},
      {"g=nothing", "d", {}, 0, "Found no tickets matching search selector."},
      {"t:e: or g=paper", "!n", {"0010", "0005", "0002", "0001"}, 1, ""},
      {"*", "!e", {"0002", "0001", "0005", "0010"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.sort);
    auto ctx = silo.Context();
    // A leftover value shows that the selection sets the count afresh and does not add to it.
    ctx->Response.Invalid_Count = 7;
    const Selected_Tickets_Vectors rows = Select(*ctx, c.key, c.sort);
    EXPECT_EQ(Numbers(rows), c.numbers);
    EXPECT_EQ(ctx->Response.Invalid_Count, c.invalid);
    const auto texts = Taken(*ctx);
    ASSERT_FALSE(texts.empty());
    if (!c.found.empty()) {
      EXPECT_EQ(texts.back(), "INFO " + c.found);
    }
    // All five tickets count as considered, even the hidden one and those the key rejects.
    const auto considered = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
      return t.rfind("VERBOSE Considered 5 tickets in ", 0) == 0;
    });
    EXPECT_NE(considered, texts.end());
    const bool sorting = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      // The text stops before a plural ending, so it fits one ticket as well as several.
      return t.rfind("VERBOSE Sorting " + std::to_string(c.numbers.size()) + " ticket", 0) == 0;
    });
    EXPECT_TRUE(sorting);
  }
}

TEST_P(Ticket_Selection, Rows_Hold_The_Styled_Stored_Ticket_And_Record_Fields) {
  Test_Cache cache(silo, GetParam());
  auto ctx = silo.Context();
  // The key names 0010 first, but the sort order decides, so 0001 is row 0 and 0010 is row 1.
  const Selected_Tickets_Vectors rows = Select(*ctx, "n=0010: or n=0001", "n");
  ASSERT_EQ(rows.size(), 2u);
  const Select_And_Sort& toner = rows[1].TH;
  // Styled by srules (key case), no derived properties, validation kept.
  EXPECT_EQ(toner.T.PROPERTIES, (Property_Vectors{{To_OLS("Priority"), To_OLS("Bogus")},
                                                  {To_OLS("Review"), To_OLS("2024-02-01")}}));
  // Compares the text itself, so the styled spelling is checked letter by letter whatever the
  // property comparison makes of case.
  EXPECT_EQ(toner.T.PROPERTIES[0].KEY.str(), "Priority");
  EXPECT_EQ(toner.VALIDATION.size(), 1u);
  // Rows leave the full history empty and carry only its first item, last item and count.
  EXPECT_TRUE(toner.H.empty());
  const Select_And_Sort& jams = rows[0].TH;
  EXPECT_EQ(jams.H_FIRST.TIMESTAMP_8601, "2024-03-01 09:00:00");
  EXPECT_EQ(jams.H_LAST.TIMESTAMP_8601, "2024-03-05 10:00:00");
  EXPECT_EQ(jams.H_LAST.WHO.str(), "bob");
  EXPECT_EQ(jams.H_COUNT, 2);
  EXPECT_TRUE(jams.VALIDATION.empty());
  // The sort rule has one key, so each row carries one sort text.
  EXPECT_EQ(rows[0].SORT_VALUES.size(), 1u);
}

TEST_P(Ticket_Selection, Derived_Properties_Serve_Keys_And_Sorts_Only) {
  Test_Cache cache(silo, GetParam());
  // Opened and Last_update are the dates of the first and last events, and Earliest is the least
  // of the planning dates. Ticket 0002 has none of those, so "p=earliest" passes it over. The
  // bound in "]2024-03-04" is inclusive: 0010 was last updated on that very day.
  struct Case {
    std::string key, sort;
    std::vector<std::string> numbers;
  } cases[] = {
      {"p=opened:=2024-03-01", "", {"0001"}},
      {"p=last_update:]2024-03-04", "n", {"0001", "0010"}},
      {"p=earliest:[2024-02-28", "n", {"0010"}},
      {"p=earliest", "n", {"0001", "0005", "0010"}},
      {"*", "popened:", {"0005", "0002", "0001", "0010"}},
      {"*", "!plast_update:", {"0001", "0010", "0002", "0005"}},
      {"*", "mopened:", {"0005", "0002", "0001", "0010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.sort);
    auto ctx = silo.Context();
    const Selected_Tickets_Vectors rows = Select(*ctx, c.key, c.sort);
    EXPECT_EQ(Numbers(rows), c.numbers);
    // The derived properties exist for matching and sorting only and must not leak into the
    // returned tickets.
    for (const Selected_Ticket& r : rows) {
      for (const Property& p : r.TH.T.PROPERTIES) {
        EXPECT_NE(p.KEY.str(), "Opened");
        EXPECT_NE(p.KEY.str(), "Last_update");
        EXPECT_NE(p.KEY.str(), "Earliest");
      }
    }
  }
}

TEST_P(Ticket_Selection, Permission_Flags) {
  Test_Cache cache(silo, GetParam());
  // The second flag turns the permission checks off, which brings in 0003. The third asks for read
  // permission and so drops 0005, which may only be listed. The fourth is Numbers_Only.
  struct Case {
    const char* name;
    Selection_Options options;
    std::vector<std::string> numbers;
  } cases[] = {
      {"list permission", {true, false, false, false}, {"0001", "0002", "0005", "0010"}},
      {"read needed", {true, false, true, false}, {"0001", "0002", "0010"}},
      {"no checks", {true, true, false, false}, {"0001", "0002", "0003", "0005", "0010"}},
      {"numbers only", {true, false, false, true}, {"0001", "0002", "0005", "0010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = silo.Context();
    const Selected_Tickets_Vectors rows = Select(*ctx, "*", "", c.options);
    std::vector<std::string> numbers = Numbers(rows);
    // Sorted here so that the comparison does not depend on the order of the rows.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, c.numbers);
    if (c.options.Numbers_Only) {
      EXPECT_EQ(ctx->Response.Invalid_Count, 0);
      for (const Selected_Ticket& r : rows) {
        // In this mode a row equals a default one except for its number. No ticket is validated
        // either, so the count stays 0 despite the bad priority of 0010.
        Select_And_Sort expected;
        expected.T.NUMBER = r.TH.T.NUMBER;
        EXPECT_EQ(r.TH, expected);
      }
    }
    const auto texts = Taken(*ctx);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.rfind("VERBOSE Considered 5 tickets", 0) == 0;
    }));
  }
}

// The working copy leaves out the summary when nothing reads it: a key or an
// access rule that reads it still sees it, also for token rows.
TEST_P(Ticket_Selection, Summaries_Serve_Keys_And_Access_Rules) {
  struct Case {
    const char* acl;  // the selector of the rule that hides tickets
    const char* key;
    std::vector<std::string> numbers;
  } cases[] = {
      {"g=secret", "u:budget", {"0002"}},  {"g=secret", "a:budget", {"0002"}},
      {"u:budget", "*", {"0001"}},         {"a:budget", "*", {"0001"}},
      {"g=secret", "*", {"0001", "0002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.acl) + " / " + c.key);
    // The access rule is part of the config, so each case needs a silo of its own. Only the
    // summary of 0002 contains "budget": as a key that selects the ticket, as the hiding rule it
    // removes it.
    Listing_Silo s(std::string(R"("acl_ticket": [{"name": "Hidden", "selector": ")") + c.acl +
                   R"(", "decision": ""}, {"name": "Rest", "selector": "*", "decision": "lr"}])");
    s.Add({.Number = "0001", .Title = "Printer", .Summary = "It jams."});
    s.Add({.Number = "0002", .Title = "Paper", .Summary = "Over budget."});
    Test_Cache cache(s, GetParam());
    auto ctx = s.Context();
    ctx->Request.Search_Key = c.key;
    // Held to the end of the case, so it covers both Select_Tickets and Token_Rows.
    Reader_Lock lock(*ctx, !GetParam());
    EXPECT_EQ(Numbers(Select_Tickets(*ctx, Selection_Options{})), c.numbers);
    const Token_Row_Vectors tokens = *Token_Rows(*ctx, Selection_Options{});
    std::vector<std::string> token_numbers;
    for (const Token_Row& row : tokens) token_numbers.push_back(row.NUMBER.str());
    EXPECT_EQ(token_numbers, c.numbers);
  }
}

TEST_P(Ticket_Selection, Text_Rows_Leave_Out_What_The_Text_Does_Not_Show) {
  // Added before the cache is made, so both modes see it. Its number is the greatest, so "!n" puts
  // it first, where full.front() expects it.
  silo.Add({"0020",
            "With a summary",
            Status::OPEN,
            {"summary"},
            {{"Priority", "Bogus"}},
            {Event{"2024-03-06 11:00:00"}, Event{"2024-03-07 12:00:00", "bob"}},
            {},
            "A summary that only whole rows keep"});
  Test_Cache cache(silo, GetParam());
  Selection_Options text_rows;
  text_rows.Text_Rows = true;
  auto full_ctx = silo.Context();
  auto text_ctx = silo.Context();
  const Selected_Tickets_Vectors full = Select(*full_ctx, "*", "!n", {});
  const Selected_Tickets_Vectors text = Select(*text_ctx, "*", "!n", text_rows);
  ASSERT_EQ(text.size(), full.size());
  // Tickets 0010 and 0020 both hold "Bogus", so validation has to run for text rows too.
  EXPECT_EQ(text_ctx->Response.Invalid_Count, full_ctx->Response.Invalid_Count);
  EXPECT_EQ(full.front().TH.T.SUMMARY.str(), "A summary that only whole rows keep");
  for (std::size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE(full[i].TH.T.NUMBER.str());
    // Builds the expected row from the full one by clearing the summary and all of the two history
    // items but the short time stamps. Anything else that text rows lost would show as a
    // difference.
    Selected_Ticket expected = full[i];
    expected.TH.T.SUMMARY = MLS();
    expected.TH.H_FIRST = History_Item{};
    expected.TH.H_FIRST.TIMESTAMP_SHORT = full[i].TH.H_FIRST.TIMESTAMP_SHORT;
    expected.TH.H_LAST = History_Item{};
    expected.TH.H_LAST.TIMESTAMP_SHORT = full[i].TH.H_LAST.TIMESTAMP_SHORT;
    EXPECT_EQ(text[i], expected);
  }
}

TEST_P(Ticket_Selection, Failures) {
  Test_Cache cache(silo, GetParam());
  {
    auto ctx = silo.Context();
    ctx->Silo_Set = false;
    // The inner handler checks the wording and throws again, so EXPECT_THROW still sees the
    // exception and checks its type.
    EXPECT_THROW(
        {
          try {
            Select_Tickets(*ctx, false, false, false);
          } catch (const Program_Error& e) {
            EXPECT_STREQ(e.what(), "Current silo isn't set (ERR213)");
            throw;
          }
        },
        Program_Error);
    // The missing silo is noticed before any message is sent.
    EXPECT_TRUE(Taken(*ctx).empty());
  }
  {
    SCOPED_TRACE("bad key and bad rule fail on the key");
    auto ctx = silo.Context();
    // Both the key and the sort rule are bad. The key is parsed first, so nothing about ERR140 may
    // turn up among the messages.
    EXPECT_THROW(Select(*ctx, "q=zz", "!"), Search_Parse_Error);
    for (const std::string& t : Taken(*ctx)) EXPECT_EQ(t.find("ERR140"), std::string::npos);
  }
  {
    SCOPED_TRACE("bad rule");
    auto ctx = silo.Context();
    EXPECT_THROW(Select(*ctx, "*", "!"), Search_Parse_Error);
  }
  {
    SCOPED_TRACE("unsorted ignores a bad rule and sends no sorting message");
    auto ctx = silo.Context();
    // With Unsorted set, the same "!" that failed above is not looked at, and the four listable
    // tickets come back.
    Selection_Options unsorted;
    unsorted.Unsorted = true;
    EXPECT_EQ(Select(*ctx, "*", "!", unsorted).size(), 4u);
    for (const std::string& t : Taken(*ctx)) EXPECT_EQ(t.find("Sorting"), std::string::npos);
  }
}

// The instances are named after the cache state, so a failing test shows which mode it ran in.
INSTANTIATE_TEST_SUITE_P(Cache, Ticket_Selection, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Running" : "Off"; });

// Runs the same requests on the files and on the cache and compares complete rows, not just
// numbers, so a field that only one of the two fills in is caught.
TEST(Ticket_Selection_Modes, Cache_And_Files_Give_The_Same_Rows) {
  Listing_Silo silo(k_config);
  Add_Tickets(silo);
  const std::vector<std::pair<std::string, std::string>> requests = {{"*", "vpriority:"},
                                                                     {"*", "!l"},
                                                                     {"p=earliest", "e"},
                                                                     {"s:o: or g=paper", "t"},
                                                                     {"t:e", "!popened:"}};
  std::vector<Selected_Tickets_Vectors> from_files, from_cache;
  for (bool running : {false, true}) {
    Test_Cache cache(silo, running);
    for (const auto& [key, sort] : requests) {
      auto ctx = silo.Context();
      ctx->Request.Search_Key = key;
      ctx->Request.Sort_Order = sort;
      Reader_Lock lock(*ctx, !running);
      (running ? from_cache : from_files).push_back(Select_Tickets(*ctx, false, false, false));
    }
  }
  ASSERT_EQ(from_files.size(), from_cache.size());
  for (std::size_t i = 0; i < from_files.size(); ++i) {
    SCOPED_TRACE(requests[i].first + " / " + requests[i].second);
    // Two empty results would be equal as well, so each request has to select something.
    EXPECT_FALSE(from_files[i].empty());
    EXPECT_EQ(from_files[i], from_cache[i]);
  }
}

TEST(Ticket_Selection_Modes, Files_Skip_Other_Entries_And_Count_Progress) {
  Listing_Silo silo;
  // The extra zero below ten keeps the numbers at four digits, from 0001 to 0010.
  for (int i = 1; i <= 10; ++i) {
    silo.Add({"00" + std::string(i < 10 ? "0" : "") + std::to_string(i), "T" + std::to_string(i)});
  }
  // Neither a file with another ending nor a directory with a ticket's file name may count as a
  // ticket, so the selection still finds ten.
  silo.silo.Put("data/tickets/notes.txt", "x");
  std::filesystem::create_directory(silo.silo.Path("data/tickets/0099.json"));
  Test_Cache cache(silo, false);
  auto ctx = silo.Context();
  ctx->Request.Search_Key = "*";
  Reader_Lock lock(*ctx);
  EXPECT_EQ(Select_Tickets(*ctx, true, false, false).size(), 10u);
  const auto texts = Taken(*ctx);
  const auto progress = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    // The ending is 11 bytes long: eight for " seconds" and three for the ellipsis in UTF-8. The
    // prefix is tested first and is longer than that, so the subtraction cannot wrap around.
    return t.rfind("DEBUG Considered 10 tickets so far in ", 0) == 0 && t.size() > 4 &&
           t.substr(t.size() - 11) == " seconds\u2026";
  });
  EXPECT_EQ(progress, 1);
}

TEST(Ticket_Selection_Modes, Short_History_Stamp_Fails) {
  Listing_Silo silo;
  // The stamp "2024-03" has seven characters, too few for a full date such as 2024-03-01.
  silo.Add({"0001", "Broken", Status::OPEN, {}, {}, {Event{"2024-03"}}});
  Test_Cache cache(silo, false);
  auto ctx = silo.Context();
  ctx->Request.Search_Key = "*";
  Reader_Lock lock(*ctx);
  try {
    // One such stamp fails the whole selection, with a message naming the stamp and the ticket;
    // the ticket is not silently left out.
    Select_Tickets(*ctx, true, false, false);
    FAIL() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "History time stamp “2024-03” of ticket “0001” holds no date (ERR760)");
  }
}

}  // namespace
}  // namespace tw::ticket_selection
