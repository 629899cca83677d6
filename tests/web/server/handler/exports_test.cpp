// The CSV and JSON exports, through the request handler on a listing silo.
#include "web/server/handler/exports.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "operations/csv.hpp"
#include "operations/operations.hpp"
#include "support/handler_fixture.hpp"
#include "tickets/ticket_ops.hpp"
#include "web/pages/admission_pages.hpp"

namespace tw {
namespace {

using test::Event;
using test::Handled;

// Tickets tagged "private" may be listed but not read.
const char* const k_config = R"(
  "acl_ticket": [{"name": "Private", "selector": "g=private", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lr"}])";

// Each test gets its own silo of three tickets whose tags drive the selections: g=urgent gives
// 0002 and 0001, g=public gives 0001 and 0003, g=paper gives 0003 alone. A tag added to a ticket
// here can change the rows and counts the tests expect.
class Exports : public ::testing::Test {
 protected:
  Exports() : desk(global_server::Server_T::S_UWS, k_config) {
    // The two events feed the full export: the first gives Opened, the later one Last_update.
    desk.silo.Add({"0001",
                   "Printer jams",
                   Status::OPEN,
                   {"urgent", "public"},
                   {{"Room", "12"}},
                   {Event{"2024-03-01 09:00:00"},
                    Event{"2024-03-05 10:00:00", "bob", Change_Type::ADD_ENTRY, "Cleaned", 1}},
                   {"first \"entry\""},
                   "Jams daily"});
    // 0002 matches both access rules, "g=private" and "*"; the tests expect the list-only rule to
    // decide, so it shows up in listings with its content withheld.
    desk.silo.Add({"0002",
                   "Paper tray",
                   Status::NNEW,
                   {"urgent", "private"},
                   {},
                   {Event{"2024-02-10 08:00:00"}},
                   {"hidden entry"},
                   "Secret details"});
    desk.silo.Add({"0003",
                   "Paper supply",
                   Status::DONE,
                   {"public", "paper"},
                   {},
                   {Event{"2024-01-20 08:00:00"}},
                   {},
                   "Order more"});
    // Built only once the tickets are in the silo, which is why the member is an optional and not
    // set up in the initializer list.
    cache.emplace(desk.silo, true);
  }

  // The rows that the selection gives for Filter and Sort, with the tickets
  // the user may not read stripped as the exports strip them.
  Select_And_Sort_Vectors Rows(const std::string& filter, const std::string& sort) {
    // Runs the selection directly, without an HTTP request, so that the expected rows do not come
    // from the export under test.
    auto ctx = desk.silo.Context();
    ctx->Set_User_ID(To_OLS(platform_user()));
    ctx->Request.Via = Interface_Kind::WEB;
    ctx->Request.Operation = Operation::SELECT_TICKETS;
    ctx->Request.Search_Key = filter;
    ctx->Request.Sort_Order = sort;
    operations::Dispatch(*ctx);
    Select_And_Sort_Vectors rows = ctx->Response.Selected;
    for (Select_And_Sort& row : rows) {
      // The stripping goes by number, not by the access rules: another list-only ticket in the
      // constructor would have to be added here too. Only the summary and the entries go; the
      // title and tags stay.
      if (row.T.NUMBER.str() == "0002") {
        row.T.SUMMARY = MLS();
        row.T.ENTRIES.clear();
      }
    }
    return rows;
  }
  static std::string platform_user() { return "listingtester"; }

  void Expect_Something_Broke(const Handled& h, const std::string& message) {
    EXPECT_EQ(h.response.status, 400);
    EXPECT_EQ(h.body(), assets2::Something_Broke_HTML());
    EXPECT_EQ(h.header("Content-Type"), "text/html");
    // The headers of a successful export must be absent, or a browser would save the error page as
    // the download.
    EXPECT_FALSE(h.has("Cache-Control"));
    EXPECT_FALSE(h.has("Content-Disposition"));
    // The newlines on both sides make this match the whole console line, so the message has to be
    // complete. Failures that end in an exception's own text are searched for in parts instead.
    EXPECT_NE(h.console.find(" =!= =!= =!= \n" + message + "\n"), std::string::npos) << h.console;
  }

  test::Handler_Fixture desk;
  // Declared after desk, so it is destroyed first, while the silo it was built on still exists.
  std::optional<test::Test_Cache> cache;  // running, over the tickets above
};

TEST_F(Exports, CsvIsTheHeaderAndTheLineOfEachRowInSelectionOrder) {
  const Handled h = desk.Get("/csvlist/g=urgent/t");
  EXPECT_EQ(h.response.status, 200) << h.console;
  EXPECT_EQ(h.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(h.header("Cache-Control"), "no-store, no-cache, max-age=0, s-maxage=0");
  EXPECT_EQ(h.header("Content-Disposition"), "attachment; filename=\"tickets.csv\"");
  const Select_And_Sort_Vectors rows = Rows("g=urgent", "t");
  // Sort "t" puts "Paper tray" before "Printer jams", the reverse of the order they were added in.
  // The assertion also guards the indexing of rows below.
  ASSERT_EQ(test::Numbers(rows), (std::vector<std::string>{"0002", "0001"}));
  EXPECT_EQ(h.body(),
            csv::CSV_Header_Line() + csv::CSV_Ticket_Line(rows[0]) + csv::CSV_Ticket_Line(rows[1]));
  // The expected lines come from the same csv functions, so the equality would still hold if these
  // dropped the details; this looks for the text itself.
  EXPECT_NE(h.body().find("Jams daily"), std::string::npos);
  EXPECT_EQ(h.body().find("Secret details"), std::string::npos);  // listed, not readable
}

TEST_F(Exports, JsonIsTheRowsTicketsInTheTicketFileLayoutSeparatedByCommas) {
  const Select_And_Sort_Vectors rows = Rows("g=urgent", "t");
  const Handled h = desk.Get("/jsonlist/g=urgent/t");
  EXPECT_EQ(h.response.status, 200);
  EXPECT_EQ(h.header("Content-Type"), "application/json");
  EXPECT_EQ(h.header("Content-Disposition"), "attachment; filename=\"tickets.json\"");
  EXPECT_EQ(h.body(), "[" + ticket_ops::Ticket_To_JSON_String(rows[0].T) + "," +
                          ticket_ops::Ticket_To_JSON_String(rows[1].T) + "]");
  const JSON_Value parsed = JSON_Value::parse(h.body());
  // Element 0 is 0002, whose summary is stripped to an empty string but whose key remains.
  EXPECT_EQ(parsed[0]["summary"], "");
  EXPECT_TRUE(parsed[0]["entries"].empty());
  EXPECT_EQ(parsed[1]["summary"], "Jams daily");

  // A single row shows that no comma is left before the closing bracket.
  const Select_And_Sort_Vectors single = Rows("g=paper", "t");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(desk.Get("/jsonlist/g=paper/t").body(),
            "[" + ticket_ops::Ticket_To_JSON_String(single[0].T) + "]");
}

TEST_F(Exports, FullJsonRereadsTheFilesAndAddsOpenedAndLastUpdate) {
  // Kept to compare at the end: the added properties belong to the answer and must not be written
  // back to the ticket file.
  const std::string file = desk.silo.silo.Read("data/tickets/0001.json");
  const Handled h = desk.Get("/jsonlistfull/g=public/n");
  ASSERT_EQ(h.response.status, 200) << h.console;
  EXPECT_EQ(h.header("Content-Disposition"), "attachment; filename=\"tickets.json\"");
  const JSON_Value parsed = JSON_Value::parse(h.body());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["number"], "0001");
  EXPECT_EQ(parsed[0]["entries"].size(), 1u);
  const JSON_Value& props = parsed[0]["properties"];
  // The ticket's own Room comes first, then the two added ones, in this order.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[1], JSON_Value::parse(R"({"key": "Opened", "value": "2024-03-01 09:00:00"})"));
  EXPECT_EQ(props[2],
            JSON_Value::parse(R"({"key": "Last_update", "value": "2024-03-05 10:00:00"})"));
  EXPECT_EQ(parsed[1]["number"], "0003");
  EXPECT_EQ(desk.silo.silo.Read("data/tickets/0001.json"), file);
}

TEST_F(Exports, EmptySelectionsAndFailuresAnswerSomethingBroke) {
  Expect_Something_Broke(desk.Get("/csvlist/G=NOTHING/t"),
                         "Nothing to return from CSV listing operation SRS(3)=“G=NOTHING”, "
                         "SRS(4)=“t” (ERR243)");
  // The filter and sort appear in the message in the letter case of the request, here "g=nothing"
  // and "T".
  Expect_Something_Broke(desk.Get("/jsonlist/g=nothing/T"),
                         "Nothing to return from JSON listing operation SRS(3)=“g=nothing”, "
                         "SRS(4)=“T” (ERR250)");
  // The selection includes 0002, which the user may not read. The plain JSON export answers 200
  // for the same filter with stripped content, while the full one fails as a whole and logs both
  // the append error and the listing error.
  const Handled unreadable = desk.Get("/jsonlistfull/g=urgent/n");
  EXPECT_EQ(unreadable.response.status, 400);
  EXPECT_NE(unreadable.console.find("Exception during JSON append to stream — "),
            std::string::npos);
  EXPECT_NE(unreadable.console.find("(ERR460)"), std::string::npos);
  EXPECT_NE(unreadable.console.find(
                "Exception during JSON listing operation SRS(3)=“g=urgent”, SRS(4)=“n” — "),
            std::string::npos);
  EXPECT_NE(unreadable.console.find("(ERR248)"), std::string::npos);

  // A filter that makes the selection throw is reported as ERR244, apart from the ERR243 of a
  // valid filter that finds nothing.
  const Handled bad_key = desk.Get("/csvlist/s:z:/t");
  EXPECT_EQ(bad_key.response.status, 400);
  EXPECT_NE(
      bad_key.console.find("Exception during CSV listing operation SRS(3)=“s:z:”, SRS(4)=“t” — "),
      std::string::npos)
      << bad_key.console;
  EXPECT_NE(bad_key.console.find("(ERR244)"), std::string::npos);
}

}  // namespace
}  // namespace tw
