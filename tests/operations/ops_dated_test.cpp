/*
 * Checks the two listings that depend on dates: the calendar, which groups tickets by the day of a
 * date property, and the activity report, which filters ticket history by time and user. One
 * fixture sets up five tickets with dates at and around the edges of the window 2024-03-01 to
 * 2024-03-03. Its helpers fill in a request, search under a reader lock and return the context,
 * whose response is then compared as rows and as printed text. Each test runs once with the search
 * cache off and once with it running, and has to give the same results.
 */
#include "operations/ops_dated.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "operations/cli_output.hpp"
#include "support/listing_silo.hpp"
#include "support/time_zone.hpp"

namespace tw::operations {
namespace {

using test::Event;
using test::Listing_Silo;
using test::Numbers;
using test::Reader_Lock;
using test::Taken;
using test::Test_Cache;

// A ticket tagged private gets only the "l" decision, and the others get "lr". Ticket 0005 has
// this tag, so it stays out of the results below although its dates fall inside the window.
const char* const k_config = R"(
  "acl_ticket": [{"name": "Private", "selector": "g=private", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

const Change_Type k_removed = Change_Type::INTERNAL_REMOVED;

class Dated : public ::testing::TestWithParam<bool> {
 protected:
  Dated() : silo(k_config) {
    // Deadline and Scheduled fall on the same day, which must give a single calendar row. The last
    // two events lie on either side of midnight, one second apart, so a window ending on
    // 2024-03-03 takes the first and leaves out the second.
    silo.Add({"0001",
              "Printer jams",
              Status::OPEN,
              {},
              {{"Deadline", "2024-03-02"}, {"Scheduled", "2024-03-02"}},
              {Event{"2024-03-01 09:00:00", "alice"},
               Event{"2024-03-03 23:59:59", "bob", Change_Type::OTHER, "late"},
               Event{"2024-03-04 00:00:00", "bob", Change_Type::OTHER, "too late"}}});
    silo.Add({"0002",
              "Paper tray",
              Status::NNEW,
              {},
              {{"Scheduled", "2024-03-01"}, {"review", "2024-03-03"}},
              {Event{"2024-02-01 08:00:00", "alice"},
               Event{"2024-03-02 12:00:00", "Carl", Change_Type::OTHER, "checked"}}});
    // Outside the March window on both counts: its deadline is in April, and it was opened on
    // 2024-03-05, after the activity window ends.
    silo.Add({"0003",
              "Later",
              Status::OPEN,
              {},
              {{"Deadline", "2024-04-01"}},
              {Event{"2024-03-05 08:00:00"}}});
    // Neither value has the YYYY-MM-DD form, so this ticket gets no calendar row even in the
    // widest window tested.
    silo.Add({"0004",
              "Odd dates",
              Status::OPEN,
              {},
              {{"Deadline", "2024-3-2"}, {"Scheduled", "20240302"}},
              {Event{"2024-01-01 08:00:00"}}});
    silo.Add({"0005",
              "Private",
              Status::OPEN,
              {"private"},
              {{"Scheduled", "2024-03-01"}},
              {Event{"2024-03-01 08:00:00"}}});
  }

  // Runs one calendar search. The reader lock lasts only until this function returns; the callers
  // work on the response held in the context.
  std::unique_ptr<Client_Context_R> Calendar(const std::string& from, const std::string& to,
                                             const std::string& key = "*") {
    auto ctx = silo.Context();
    ctx->Request.Operation = Operation::SHOW_CALENDAR;
    ctx->Request.From_Time = from;
    ctx->Request.To_Time = to;
    ctx->Request.Search_Key = key;
    Reader_Lock lock(*ctx);
    Calendar_Search(*ctx);
    return ctx;
  }

  // The default window is the one the fixture's events are laid out around; a case passes its own
  // dates only to move it.
  std::unique_ptr<Client_Context_R> Activity(const std::string& user, const std::string& key,
                                             const std::string& from = "2024-03-01",
                                             const std::string& to = "2024-03-03") {
    auto ctx = silo.Context();
    ctx->Request.Operation = Operation::SHOW_ACTIVITY;
    ctx->Request.From_Time = from;
    ctx->Request.To_Time = to;
    ctx->Request.Search_Key = key;
    ctx->Request.Search_User = user;
    Reader_Lock lock(*ctx);
    Activity_Search(*ctx);
    return ctx;
  }

  static std::string Text(Client_Context_R& ctx) {
    UBS text;
    cli_output::Print_Response(ctx, false, cli_output::Output_Mode::To_Buffer, text);
    return text;
  }

  // Declared before the silo and so constructed first: the fixture's local times are turned into
  // time stamps under this zone and not under that of the machine.
  test::Scoped_Time_Zone zone{test::k_central_europe};
  Listing_Silo silo;
};

// "<date> <number>:<column letter D S R>" per row of every day.
std::vector<std::string> Days(const Operation_Response& r) {
  std::vector<std::string> days;
  for (const Day_Tickets& d : r.Dated_Tickets) {
    const Time when = d.DATE;
    for (const Select_And_Sort& row : d.SELECTED_TICKETS) {
      const char column = row.D_COLUMN == Date_Column::DT_DEADLINE    ? 'D'
                          : row.D_COLUMN == Date_Column::DT_SCHEDULED ? 'S'
                                                                      : 'R';
      days.push_back(dates::Canonical_Date(when) + " " + row.T.NUMBER.str() + ":" + column);
      // Each day has to be stamped at its own noon, a time that Noon_Of leaves unchanged. A
      // mismatch is reported, but the list is still returned.
      EXPECT_EQ(when, dates::Noon_Of(when));
    }
  }
  return days;
}

TEST_P(Dated, Calendar_Days) {
  Test_Cache cache(silo, GetParam());
  // Ticket 0001 appears once, under its deadline, although it is also scheduled that day. Ticket
  // 0002 appears twice, because its two dates fall on different days.
  const std::vector<std::string> march = {"2024-03-01 0002:S", "2024-03-02 0001:D",
                                          "2024-03-03 0002:R"};
  // The widest window adds only the April deadline of 0003. A window that ends before it starts
  // gives no days and no failure, and a window date may be typed without hyphens, as 20240301.
  struct Case {
    std::string from, to, key;
    std::vector<std::string> days;
  } cases[] = {
      {"20240301", "2024-03-03", "*", march},
      {"1901-01-01", "2399-12-31", "*", {march[0], march[1], march[2], "2024-04-01 0003:D"}},
      {"2024-03-02", "2024-03-02", "*", {march[1]}},
      {"2024-03-03", "2024-03-01", "*", {}},
      {"2024-05-01", "2024-05-31", "*", {}},
      {"2024-03-01", "2024-03-03", "t:paper", {march[0], march[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " .. " + c.to + " " + c.key);
    auto ctx = Calendar(c.from, c.to, c.key);
    EXPECT_EQ(Days(ctx->Response), c.days);
    // The calendar leaves the caller's search key as it was, unlike the activity search, which
    // puts its own selector there.
    EXPECT_EQ(ctx->Request.Search_Key, c.key);
  }
  auto ctx = Calendar("20240301", "2024-03-03");
  // The response holds the dates in their canonical form, so 20240301 comes back with hyphens.
  EXPECT_EQ(ctx->Response.From_Time, "2024-03-01");
  EXPECT_EQ(ctx->Response.To_Time, "2024-03-03");
  EXPECT_EQ(Text(*ctx),
            "\nDate range: 2024-03-01 to 2024-03-03\n\n"
            "Fri 01 Mar 24\n\nScheduled  0002 :: New :: Paper tray\n\n"
            "Sat 02 Mar 24\n\nDEADLINE   0001 :: Open :: Printer jams\n\n"
            "Sun 03 Mar 24\n\nReview     0002 :: New :: Paper tray\n\n");
}

TEST_P(Dated, Activity_Filters_History) {
  Test_Cache cache(silo, GetParam());
  // The selector that replaces the caller's key: the start of the window goes with the last update
  // and its end with the opening date. This leaves out 0003, opened too late, and 0004, last
  // touched in January.
  const std::string window = "p=last_update:]2024-03-01: p=opened:[2024-03-03:";
  {
    // The word for no user filter is accepted with spaces around it and in upper case, and the key
    // "all" adds no term to the selector.
    auto ctx = Activity(" ANY ", "all");
    const Operation_Response& r = ctx->Response;
    EXPECT_EQ(ctx->Request.Search_Key, window);
    ASSERT_EQ(Numbers(r.Selected), (std::vector<std::string>{"0001", "0002"}));
    // Events outside the window are not erased but marked INTERNAL_REMOVED, so each history keeps
    // its length and order. For 0001 this is the event at midnight on 2024-03-04, for 0002 its
    // creation in February.
    std::vector<Change_Type> first, second;
    for (const History_Item& h : r.Selected[0].H) first.push_back(h.CHANGE);
    for (const History_Item& h : r.Selected[1].H) second.push_back(h.CHANGE);
    EXPECT_EQ(first,
              (std::vector<Change_Type>{Change_Type::CREATED, Change_Type::OTHER, k_removed}));
    EXPECT_EQ(second, (std::vector<Change_Type>{k_removed, Change_Type::OTHER}));
    EXPECT_EQ(r.Selected[0].T.PROPERTIES.size(), 2u);
    EXPECT_EQ(Taken(*ctx).back(), "INFO Found  2 tickets after applying filter to history.");
    // Marked events are left out of the printed text, and ticket 0001 shows two of its three.
    EXPECT_EQ(Text(*ctx),
              "\nDate range: 2024-03-01 to 2024-03-03\n\n"
              "\n0001 :: Open :: Printer jams\n"
              "2024-03-01 09:00:00  alice  made\n"
              "2024-03-03 23:59:59  bob  late\n\n"
              "\n0002 :: New :: Paper tray\n"
              "2024-03-02 12:00:00  Carl  checked\n\n");
  }
  // The user is compared without regard to case, so carl finds the event by Carl. The last case
  // narrows the window to 2024-03-04, where only bob's midnight event remains.
  struct Case {
    std::string user, key, from, to;
    std::vector<std::string> numbers;
    std::string found;
  } cases[] = {
      {"carl", "*", "2024-03-01", "2024-03-03", {"0002"}, "one ticket"},
      {"*", "t:paper", "2024-03-01", "2024-03-03", {"0002"}, "one ticket"},
      {"dave", "", "2024-03-01", "2024-03-03", {}, "no tickets"},
      {"", "", "2024-03-03", "2024-03-01", {}, "no tickets"},
      {"bob", "", "2024-03-04", "2024-03-04", {"0001"}, "one ticket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.key + " " + c.from + " .. " + c.to);
    auto ctx = Activity(c.user, c.key, c.from, c.to);
    EXPECT_EQ(Numbers(ctx->Response.Selected), c.numbers);
    EXPECT_EQ(Taken(*ctx).back(), "INFO Found " + c.found + " after applying filter to history.");
  }
}

TEST_P(Dated, Window_Failures) {
  Test_Cache cache(silo, GetParam());
  // The start date is checked before the end date, so two bad dates report ERR447. An empty date
  // fails earlier and with a different message.
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {"banana", "2024-03-01", "“From time” does not match date format (ERR447)"},
      {"2024-03-01", "banana", "“To time” does not match date format (ERR448)"},
      {"banana", "banana", "“From time” does not match date format (ERR447)"},
      {"", "2024-03-01", "Empty OLS type is not allowed (ERR097)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " .. " + c.to);
    for (bool calendar : {true, false}) {
      try {
        if (calendar) {
          Calendar(c.from, c.to);
        } else {
          Activity("", "*", c.from, c.to);
        }
        ADD_FAILURE() << "no failure";
      } catch (const Program_Error& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  auto ctx = silo.Context();
  // Without an active silo each search adds its own error and returns before it fills in the
  // response, so From_Time stays empty.
  ctx->Silo_Set = false;
  ctx->Request.From_Time = ctx->Request.To_Time = "2024-03-01";
  Calendar_Search(*ctx);
  Activity_Search(*ctx);
  EXPECT_EQ(Taken(*ctx), (std::vector<std::string>{"ERROR Need an active silo! (ERR459)",
                                                   "ERROR Need an active silo! (ERR446)"}));
  EXPECT_TRUE(ctx->Response.From_Time.empty());
}

// Runs every Dated test twice and uses the cache state as the last part of the test name, as in
// Cache/Dated.Calendar_Days/Off.
INSTANTIATE_TEST_SUITE_P(Cache, Dated, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Running" : "Off"; });

}  // namespace
}  // namespace tw::operations
