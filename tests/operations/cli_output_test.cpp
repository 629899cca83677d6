/*
 * Checks the text the command line prints for a finished operation. Each test fills a
 * Client_Context_R by hand, with the request choosing the layout and the response giving the data,
 * and compares the output to the letter. Most go through render, which calls Print_Response on a
 * buffer; the history item tests call Write_Activity with a Writer of their own. Blank lines are
 * part of the expected text, and a quiet request drops the first one. Failures are checked for
 * both the message and what was already written.
 */
#include "operations/cli_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "operations/operation_table.hpp"
#include "tests/support/capture_output.hpp"
#include "tests/support/temp_silo.hpp"

namespace tw::cli_output {
namespace {

// Sets just the three fields of a heading line. Tests add tags, properties, entries and
// attachments where they need them.
Ticket make_ticket(std::string_view number, Status status, std::string_view title) {
  Ticket t;
  t.NUMBER = To_TNS(number);
  t.STATUS = status;
  t.TITLE = To_OLS(title);
  return t;
}

// The timestamps are fixed texts, so expected output depends on neither clock nor time zone. One
// entry and no attachments is the plain case, for which a ticket list prints no counts line.
Select_And_Sort row_of(const Ticket& t) {
  Select_And_Sort row;
  row.T = t;
  row.H_FIRST.TIMESTAMP_SHORT = "Mon 03 Jun 24, 09:15";
  row.H_LAST.TIMESTAMP_SHORT = "Tue 04 Jun 24, 17:40";
  row.E_COUNT = 1;
  return row;
}

// num2 carries the number of the entry or attachment the item is about; items about neither leave
// it 0.
History_Item item_of(Change_Type change, std::string_view who, std::string_view what,
                     std::int32_t num2 = 0) {
  History_Item item;
  item.TIMESTAMP_SHORT = "Wed 05 Jun 24, 10:00";
  item.CHANGE = change;
  item.WHO = To_OLS(who);
  item.WHAT = To_MLS(what);
  item.NUM2 = num2;
  return item;
}

// Renders Ctx into a buffer that already holds "before|" and returns what was added.
std::string render(Client_Context_R& ctx, bool failed = false) {
  // The text already in the buffer shows that printing appends and does not replace. The check
  // below compares those seven characters, and the rest is what the call added.
  UBS buffer = "before|";
  Print_Response(ctx, failed, Output_Mode::To_Buffer, buffer);
  EXPECT_EQ(buffer.substr(0, 7), "before|");
  return buffer.substr(7);
}

TEST(CLI_Output, Failed_Operation_Writes_Nothing) {
  for (bool quiet : {false, true}) {
    for (Operation op : {Operation::SHOW_SILOS, Operation::NEW_TICKET, Operation::SHOW_TICKET}) {
      SCOPED_TRACE(std::string(operations::Operation_Image(op)) + (quiet ? " quiet" : ""));
      Client_Context_R ctx;
      ctx.Request.Operation = op;
      ctx.Request.Quiet = quiet;
      // There is a silo to list, so an empty result comes from the failure flag and not from a
      // lack of data.
      ctx.Response.Silos = {"/a"};
      EXPECT_EQ(render(ctx, true), "");
    }
  }
}

TEST(CLI_Output, Operations_Without_Text_Write_One_Empty_Line_Unless_Quiet) {
  for (Operation op : {Operation::NEW_TICKET, Operation::CHANGE_PROPERTY, Operation::BUILD_CACHE,
                       Operation::HELP, Operation::NO_OP}) {
    SCOPED_TRACE(std::string(operations::Operation_Image(op)));
    Client_Context_R ctx;
    ctx.Request.Operation = op;
    // A selected ticket is present to show that these operations ignore it.
    ctx.Response.Selected = {row_of(make_ticket("1", Status::OPEN, "x"))};
    EXPECT_EQ(render(ctx), "\n");
    ctx.Request.Quiet = true;
    EXPECT_EQ(render(ctx), "");
  }
}

// The active index counts from 1, so 2 marks “/s/two”. With 0 no line is marked and a closing line
// says that no silo is active.
TEST(CLI_Output, Silo_List) {
  struct Case {
    std::vector<std::string> silos;
    std::int32_t active;
    const char* text;
  } cases[] = {
      {{"/s/one", "/s/two", "/s/three"}, 2, "\n/s/one\n/s/two (active)\n/s/three\n"},
      {{"/s/one", "/s/two", "/s/three"}, 0, "\n/s/one\n/s/two\n/s/three\nNo active silos.\n"},
      {{}, 0, "\nNo active silos.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Client_Context_R ctx;
    ctx.Request.Operation = Operation::SHOW_SILOS;
    ctx.Response.Silos = c.silos;
    ctx.Response.Active_Silo_Index = c.active;
    EXPECT_EQ(render(ctx), c.text);
  }
}

TEST(CLI_Output, Quiet_Output_Starts_With_The_First_Line) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::LIST_TICKET_NUMBERS;
  ctx.Request.Quiet = true;
  // B2 comes before A1 in the output too: numbers are printed in the order of the selection,
  // without sorting.
  ctx.Response.Selected = {row_of(make_ticket("B2", Status::OPEN, "x")),
                           row_of(make_ticket("A1", Status::DONE, "y"))};
  EXPECT_EQ(render(ctx), "B2\nA1\n");
}

TEST(CLI_Output, Counts_Per_Selector) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::COUNT_TICKETS;
  ctx.Request.Search_Keys = {"a", "b"};
  // Lists and selectors are paired by position, and each count is the length of its list: three
  // numbers for “a”, none for “b”.
  ctx.Response.Selected_By_Key = {{To_TNS("1"), To_TNS("2"), To_TNS("3")}, {}};
  EXPECT_EQ(render(ctx), "\nSelector a matched  3\nSelector b matched  0\n");

  // The two lists are still there, but the selectors decide how many lines are written.
  ctx.Request.Search_Keys.clear();
  EXPECT_EQ(render(ctx), "\n");

  // Three selectors now face two lists. The third has no count, which is an error and not a zero.
  ctx.Request.Search_Keys = {"a", "b", "c"};
  try {
    render(ctx);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Counts missing for some selectors (ERR722)");
  }
}

// Tags, keys and values are sorted and merged without regard to letter case, and the spelling met
// last is the one printed. “Urgent” in the first ticket and “urgent” in the second give one line
// “urgent”; Owner, owner and OWNER give “OWNER”.
TEST(CLI_Output, Value_Lists) {
  Ticket first = make_ticket("1", Status::OPEN, "x");
  first.TAGS = {To_OLS("Urgent"), To_OLS("beta")};
  first.PROPERTIES = {{To_OLS("Owner"), To_OLS("Kim")}, {To_OLS("Size"), To_OLS("L")}};
  Ticket second = make_ticket("2", Status::OPEN, "y");
  second.TAGS = {To_OLS("Alpha"), To_OLS("urgent")};
  second.PROPERTIES = {{To_OLS("owner"), To_OLS("ann")}, {To_OLS("OWNER"), To_OLS("kim")}};
  // A ticket without tags or properties sits between the other two and must add no line.
  Ticket bare = make_ticket("3", Status::OPEN, "z");

  struct Case {
    Operation op;
    const char* key;
    const char* text;
  } cases[] = {
      {Operation::LIST_TAGS, "", "\nAlpha\nbeta\nurgent\n"},
      {Operation::LIST_PROPERTIES_K, "", "\nOWNER\nSize\n"},
      {Operation::LIST_PROPERTIES_KV, "Owner", "\nann\nkim\n"},
      {Operation::LIST_PROPERTIES_KV, "size", "\nL\n"},
      {Operation::LIST_PROPERTIES_KV, "Colour", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Client_Context_R ctx;
    ctx.Request.Operation = c.op;
    // An empty text in the table means that the request keeps its default key. The lookup by key
    // ignores letter case as well, as “size” finds “Size”.
    if (*c.key) ctx.Request.Key = To_OLS(c.key);
    ctx.Response.Selected = {row_of(first), row_of(bare), row_of(second)};
    EXPECT_EQ(render(ctx), c.text);
    ctx.Response.Selected.clear();
    EXPECT_EQ(render(ctx), "\n");
  }
}

TEST(CLI_Output, Cache_Bucket_Dump) {
  // The silo is made up front, but the context does not know of it until its root is set further
  // down.
  test::Temp_Silo silo;
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::DUMP_T_CACHE_N;
  ctx.Response.Selected = {row_of(make_ticket("1", Status::OPEN, "x")),
                           row_of(make_ticket("A", Status::OPEN, "y")),
                           row_of(make_ticket("AB", Status::OPEN, "z"))};
  // The configuration is loaded first: without a silo that fails before any bucket line.
  UBS buffer;
  try {
    Print_Response(ctx, false, Output_Mode::To_Buffer, buffer);
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Current silo isn't set (ERR186)");
  }
  // The leading empty line was written before the failure and stays in the buffer.
  EXPECT_EQ(buffer, "\n");

  // With the configuration marked as loaded, the values in the context are used as they stand,
  // which lets the test change the modulus below. Lines follow the order of the selection, not of
  // the buckets.
  ctx.Silo_Set = true;
  ctx.Silo_Root = silo.Root();
  ctx.Config_Loaded = true;
  EXPECT_EQ(render(ctx), "\n15 1\n14 A\n00 AB\n");
  // With a modulus of 10 the buckets run from 0 to 9, so the number is printed with one digit
  // instead of two.
  ctx.Config.cache_calc_modulus = 10;
  EXPECT_EQ(render(ctx), "\n9 1\n5 A\n7 AB\n");
}

// Three rows cover the optional parts of a block: validation lines, the line of tags and
// properties, and the line of counts.
TEST(CLI_Output, Ticket_List_Blocks) {
  Ticket tagged = make_ticket("12", Status::WAITING, "Printer jams");
  tagged.TAGS = {To_OLS("A"), To_OLS("B")};
  tagged.PROPERTIES = {{To_OLS("Owner"), To_OLS("Kim")}};
  Select_And_Sort first = row_of(tagged);
  // Given in this order but expected the other way round, since validation messages are printed
  // sorted.
  first.VALIDATION = {"Missing Owner", "Bad Size"};
  first.E_COUNT = 2;
  // Keeps the counts of row_of, no attachment and one entry, so its block ends after the dates.
  Select_And_Sort second = row_of(make_ticket("4A", Status::GAVEUP, "Old"));
  Select_And_Sort third = row_of(make_ticket("5", Status::NNEW, "Files"));
  third.A_COUNT = 3;
  // No entries differs from the usual single one, so the counts would be printed even without the
  // attachments.
  third.E_COUNT = 0;

  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SELECT_TICKETS;
  // The heading takes its number from this field; it is not counted from the messages in the rows.
  ctx.Response.Invalid_Count = 1;
  ctx.Response.Selected = {first, second, third};
  EXPECT_EQ(render(ctx),
            "\n"
            " 1 ticket(s) had validation errors\n"
            "\n"
            "12 :: Waiting :: Printer jams\n"
            "Bad Size\n"
            "Missing Owner\n"
            "  A  B  Owner:Kim\n"
            "Opened Mon 03 Jun 24, 09:15, last update Tue 04 Jun 24, 17:40\n"
            "Attachments  0, entries  2\n"
            "\n"
            "4A :: Abandoned :: Old\n"
            "Opened Mon 03 Jun 24, 09:15, last update Tue 04 Jun 24, 17:40\n"
            "\n"
            "5 :: New :: Files\n"
            "Opened Mon 03 Jun 24, 09:15, last update Tue 04 Jun 24, 17:40\n"
            "Attachments  3, entries  0\n"
            "\n");

  // Without invalid tickets the heading goes away together with its blank line, leaving just the
  // leading one.
  ctx.Response.Invalid_Count = 0;
  ctx.Response.Selected.clear();
  EXPECT_EQ(render(ctx), "\n");
}

// Runs each kind of change through Write_Activity against one ticket whose second entry and second
// attachment carry the last flag set to true.
TEST(CLI_Output, Lines_Of_One_History_Item) {
  Ticket t = make_ticket("7", Status::OPEN, "T");
  // The number in each entry is what an item's NUM2 refers to. Entry 2 has its flag set, so the
  // item that added it writes nothing, not even the heading with time and name.
  t.ENTRIES = {{To_MLS("first"), 1, To_OLS("kim"), false},
               {To_MLS("gone"), 2, To_OLS("kim"), true},
               {To_MLS("line one\nline two"), 3, To_OLS("kim"), false}};
  t.ATTACHMENTS = {{"report.pdf", "0001_report.pdf", 1, To_OLS("ann"), To_MLS("Q1\nfinal"), false},
                   {"old.txt", "0002_old.txt", 2, To_OLS("ann"), To_MLS(""), true}};
  const char* one_line = "Wed 05 Jun 24, 10:00  kim  did it\n";
  // Three outcomes are possible: the common line with time, name and text, a block with the entry
  // or attachment itself, or nothing. A change to an attachment gets the common line even though
  // it carries a number. In the attachment block only the first line of the comment is indented,
  // so “final” starts at the margin.
  struct Case {
    Change_Type change;
    std::int32_t num2;
    const char* text;
  } cases[] = {
      {Change_Type::CREATED, 0, one_line},
      {Change_Type::TITLE_CHANGE, 0, one_line},
      {Change_Type::SUMMARY_CHANGE, 0, one_line},
      {Change_Type::STATUS_CHANGE, 0, one_line},
      {Change_Type::TAG_CHANGE, 0, one_line},
      {Change_Type::PROPERTY_CHANGE, 0, one_line},
      {Change_Type::ATTACHMENT_CHANGE, 1, one_line},
      {Change_Type::OTHER, 0, one_line},
      {Change_Type::HIDE_ENTRY, 1, ""},
      {Change_Type::HIDE_ATTACHMENT, 1, ""},
      {Change_Type::INTERNAL_REMOVED, 0, ""},
      {Change_Type::ADD_ENTRY, 2, ""},
      {Change_Type::ADD_ENTRY, 3,
       "Wed 05 Jun 24, 10:00  kim  Entry  3  >>  >>  >>\n"
       "line one\nline two\n"
       "<<  <<  <<  <<  <<  <<\n"},
      {Change_Type::ADD_ATTACHMENT, 2, ""},
      {Change_Type::ADD_ATTACHMENT, 1,
       "Wed 05 Jun 24, 10:00  kim  Attachment  1\n"
       "    report.pdf\n"
       "    0001_report.pdf\n"
       "    Q1\nfinal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    UBS buffer;
    Writer out(Output_Mode::To_Buffer, buffer);
    Write_Activity(out, t, item_of(c.change, "kim", "did it", c.num2));
    EXPECT_EQ(buffer, c.text);
  }
}

// Numbers count from 1. The ticket has one entry and no attachments, so entries 0 and 2 and
// attachment 1 all miss, one on each side of the valid range for entries.
TEST(CLI_Output, History_Item_Of_A_Missing_Entry_Or_Attachment_Fails) {
  Ticket t = make_ticket("7", Status::OPEN, "T");
  t.ENTRIES = {{To_MLS("first"), 1, To_OLS("kim"), false}};
  struct Case {
    Change_Type change;
    std::int32_t num2;
    const char* message;
  } cases[] = {
      {Change_Type::ADD_ENTRY, 0,
       "History item refers to entry 0, which ticket “7” does not have (ERR720)"},
      {Change_Type::ADD_ENTRY, 2,
       "History item refers to entry 2, which ticket “7” does not have (ERR720)"},
      {Change_Type::ADD_ATTACHMENT, 1,
       "History item refers to attachment 1, which ticket “7” does not have (ERR721)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    UBS buffer;
    Writer out(Output_Mode::To_Buffer, buffer);
    try {
      Write_Activity(out, t, item_of(c.change, "kim", "x", c.num2));
      ADD_FAILURE() << "no failure";
    } catch (const Constraint_Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The number is checked before anything is written, so no half-finished heading is left
    // behind.
    EXPECT_EQ(buffer, "");
  }
}

// Shared by the full display and the failing one, which changes the history afterwards. The ticket
// has no attachments, and the failing test relies on that.
void fill_shown_ticket(Client_Context_R& ctx) {
  ctx.Request.Operation = Operation::SHOW_TICKET;
  Ticket& t = ctx.Response.Ticket;
  t = make_ticket("9K", Status::DEFERRED, "Move desks");
  t.SUMMARY = To_MLS("Two rooms.\nSecond floor.");
  t.TAGS = {To_OLS("office"), To_OLS("Q3")};
  t.PROPERTIES = {{To_OLS("Owner"), To_OLS("Kim")}, {To_OLS("Deadline"), To_OLS("2024-07-01")}};
  t.ENTRIES = {{To_MLS("Booked the van."), 1, To_OLS("kim"), false}};
  ctx.Response.Validation = {"Value “Q9” not allowed"};
  // The last item hides entry 1 and prints nothing itself. The entry's own flag stays false, so
  // its text is still shown under the item that added it.
  ctx.Response.History = {item_of(Change_Type::CREATED, "kim", "Created ticket"),
                          item_of(Change_Type::ADD_ENTRY, "kim", "", 1),
                          item_of(Change_Type::HIDE_ENTRY, "ann", "Hid entry 1", 1)};
}

TEST(CLI_Output, Shown_Ticket) {
  Client_Context_R ctx;
  fill_shown_ticket(ctx);
  EXPECT_EQ(render(ctx),
            "\n"
            "9K :: Deferred :: Move desks\n"
            "\n"
            "Two rooms.\nSecond floor.\n"
            "\n"
            "Value “Q9” not allowed\n"
            "Tags:  office  Q3\n"
            "Properties:  Owner:Kim  Deadline:2024-07-01\n"
            "\n"
            "Wed 05 Jun 24, 10:00  kim  Created ticket\n"
            "Wed 05 Jun 24, 10:00  kim  Entry  1  >>  >>  >>\n"
            "Booked the van.\n"
            "<<  <<  <<  <<  <<  <<\n");
}

// The summary still takes its line when empty, which with the blank lines before and after it
// makes three in a row. Missing tags and properties are named in words instead of being left out.
TEST(CLI_Output, Shown_Ticket_Without_Summary_Tags_Or_Properties) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SHOW_TICKET;
  ctx.Request.Quiet = true;
  ctx.Response.Ticket = make_ticket("1", Status::NNEW, "Bare");
  ctx.Response.History = {item_of(Change_Type::CREATED, "kim", "Created ticket")};
  EXPECT_EQ(render(ctx),
            "1 :: New :: Bare\n"
            "\n"
            "\n"
            "\n"
            "No tags\n"
            "No properties\n"
            "\n"
            "Wed 05 Jun 24, 10:00  kim  Created ticket\n");
}

// Unlike the activity listing, this display catches the failure, writes it as the last line and
// returns normally.
TEST(CLI_Output, Shown_Ticket_Reports_Its_Own_Failure_In_One_Line) {
  Client_Context_R ctx;
  fill_shown_ticket(ctx);
  ctx.Request.Quiet = true;
  ctx.Response.Validation.clear();
  // The bad item goes between the creation and the added entry. The output therefore has to show
  // the first, then the error, and nothing of the entry that follows.
  ctx.Response.History.insert(ctx.Response.History.begin() + 1,
                              item_of(Change_Type::ADD_ATTACHMENT, "kim", "", 4));
  // Declared outside the macro because the text is compared after it. If printing throws, the test
  // stops there.
  std::string text;
  ASSERT_NO_THROW(text = render(ctx));
  EXPECT_EQ(text,
            "9K :: Deferred :: Move desks\n"
            "\n"
            "Two rooms.\nSecond floor.\n"
            "\n"
            "Tags:  office  Q3\n"
            "Properties:  Owner:Kim  Deadline:2024-07-01\n"
            "\n"
            "Wed 05 Jun 24, 10:00  kim  Created ticket\n"
            "Exception during CLI_Output.Show_Ticket: CONSTRAINT_ERROR: History item refers to "
            "attachment 4, which ticket “9K” does not have (ERR721)\n");
}

// The column names the date that put the ticket on the calendar, and it decides the label at the
// start of the line.
Select_And_Sort dated_row(std::string_view number, Date_Column column, std::string_view title) {
  Select_And_Sort row = row_of(make_ticket(number, Status::OPEN, title));
  row.D_COLUMN = column;
  return row;
}

// Labels are padded to eleven characters so that the ticket numbers line up: “Scheduled” gets two
// blanks, “Review” five and “DEADLINE” three.
TEST(CLI_Output, Calendar) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SHOW_CALENDAR;
  ctx.Response.Invalid_Count = 2;
  ctx.Response.From_Time = "2024-02-06";
  ctx.Response.To_Time = "2024-02-07";
  Day_Tickets busy;
  busy.DATE = dates::Noon_Date(2024, 2, 6);
  busy.SELECTED_TICKETS = {dated_row("1", Date_Column::DT_SCHEDULED, "Plan"),
                           dated_row("2", Date_Column::DT_REVIEW, "Look"),
                           dated_row("3", Date_Column::DT_DEADLINE, "Due")};
  // A day without tickets still gets its date line, so the calendar shows the range without gaps.
  Day_Tickets quiet_day;
  quiet_day.DATE = dates::Noon_Date(2024, 2, 7);
  ctx.Response.Dated_Tickets = {busy, quiet_day};
  EXPECT_EQ(render(ctx),
            "\n"
            " 2 ticket(s) had validation errors\n"
            "\n"
            "Date range: 2024-02-06 to 2024-02-07\n"
            "\n"
            "Tue 06 Feb 24\n"
            "\n"
            "Scheduled  1 :: Open :: Plan\n"
            "Review     2 :: Open :: Look\n"
            "DEADLINE   3 :: Open :: Due\n"
            "\n"
            "Wed 07 Feb 24\n"
            "\n"
            "\n");
}

TEST(CLI_Output, Activity_Listing) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SHOW_ACTIVITY;
  ctx.Response.From_Time = "2024-06-01";
  ctx.Response.To_Time = "2024-06-30";
  // The date range is printed even when no ticket is selected.
  EXPECT_EQ(render(ctx), "\nDate range: 2024-06-01 to 2024-06-30\n\n");

  Select_And_Sort first = row_of(make_ticket("1", Status::OPEN, "One"));
  // The first item has a kind that writes nothing, so its text must not turn up between the ticket
  // heading and the title change.
  first.H = {item_of(Change_Type::INTERNAL_REMOVED, "kim", "before the window"),
             item_of(Change_Type::TITLE_CHANGE, "kim", "Changed title")};
  Select_And_Sort second = row_of(make_ticket("2", Status::DONE, "Two"));
  second.H = {item_of(Change_Type::STATUS_CHANGE, "ann", "Set status to Done")};
  ctx.Response.Selected = {first, second};
  ctx.Response.Invalid_Count = 1;
  EXPECT_EQ(render(ctx),
            "\n"
            " 1 ticket(s) had validation errors\n"
            "\n"
            "Date range: 2024-06-01 to 2024-06-30\n"
            "\n"
            "\n"
            "1 :: Open :: One\n"
            "Wed 05 Jun 24, 10:00  kim  Changed title\n"
            "\n"
            "\n"
            "2 :: Done :: Two\n"
            "Wed 05 Jun 24, 10:00  ann  Set status to Done\n"
            "\n");
}

// Here the exception leaves Print_Response, and the caller's buffer shows how far it got.
TEST(CLI_Output, Activity_Listing_Failure_Keeps_What_Was_Written) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SHOW_ACTIVITY;
  ctx.Request.Quiet = true;
  Select_And_Sort row = row_of(make_ticket("1", Status::OPEN, "One"));
  row.H = {item_of(Change_Type::ADD_ENTRY, "kim", "", 5)};
  ctx.Response.Selected = {row};
  UBS buffer;
  EXPECT_THROW(Print_Response(ctx, false, Output_Mode::To_Buffer, buffer), Constraint_Error);
  // Both times are empty texts, hence the two blanks around “to”. The heading of the ticket is
  // already out when its item turns out to refer to an entry that does not exist.
  EXPECT_EQ(buffer, "Date range:  to \n\n\n1 :: Open :: One\n");
}

TEST(CLI_Output, Console_Mode_Writes_To_Standard_Output_Only) {
  Client_Context_R ctx;
  ctx.Request.Operation = Operation::SHOW_SILOS;
  ctx.Response.Silos = {"/s/one"};
  ctx.Response.Active_Silo_Index = 1;
  // The buffer is passed along in console mode too, and must come back unchanged.
  UBS buffer = "untouched";
  std::string printed =
      test::Capture_Stdout([&] { Print_Response(ctx, false, Output_Mode::To_Console, buffer); });
  EXPECT_EQ(printed, "\n/s/one (active)\n");
  EXPECT_EQ(buffer, "untouched");
  // Called without mode and buffer, a failed operation prints nothing to standard output either.
  EXPECT_EQ(test::Capture_Stdout([&] { Print_Response(ctx, true); }), "");
}

}  // namespace
}  // namespace tw::cli_output
