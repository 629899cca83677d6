// The GET commands under /api/, through the request handler on a listing
// silo with a running search cache: the ticket answer, the history check,
// listings with their tokens, calendar and activity, front-page
// configuration, and what each refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/api_answer_keys.hpp"
#include "support/handler_fixture.hpp"
#include "web/api/api_json.hpp"
#include "web/api/attachment_information.hpp"
#include "web/api/streamed_answer.hpp"

namespace tw {
namespace {

using test::Event;
using test::Handled;

// listingtester (the USER of the listing silo) may do everything on most
// tickets, only list those tagged "secret", list, read and retitle those
// tagged "titles", and nothing on those tagged "gone"; may create under the
// crule "bug" only.
const char* const k_config = R"(
  "acl_ticket": [{"name": "Gone", "selector": "g=gone", "decision": ""},
                 {"name": "Peek", "selector": "g=secret", "decision": "l"},
                 {"name": "Titles", "selector": "g=titles", "decision": "lrt"},
                 {"name": "Everyone", "selector": "*", "decision": "lrtueahx"}],
  "acl_creation": [{"crule": "bug", "decision": "allow"}, {"decision": "deny"}],
  "crules": [{"name": "bug", "description": "A bug", "tags": [], "properties": []},
             {"name": "task", "description": "A task", "tags": [], "properties": []}],
  "searches": [{"description": "Mine", "selector": "p=owner:=${userid}", "sort": "-n",
                "type": "activity", "date1": "-7", "date2": "0", "username": "bob"},
               {"description": "All", "selector": "*"}],
  "render_p_as_hyperlinks": [{"key": "www", "target": "https://ex.org/${value}?u=${userid}"}],
  "srules_t_colour": [{"tag": "urgent", "fg": "red", "bg": "white", "unread": [1, 2]}],
  "srules_pk_colour": [],
  "vrules_pkv_values": [{"key": "Initial_Risk", "values": ["low", "Medium", "HIGH"]}],
  "irules_pkv_org_date": ["Deadline"])";

// The change text of ticket 0004 quotes its summary, so a listing that blanked the summary but
// passed on the history text would still show the hidden words.
const std::string k_summary_change = "Changed summary from “a” to “Hidden words”";

// Six tickets under the rights in k_config, with a cache over them. The expected tokens and counts
// in the tests follow from the events given here: a token lists each ticket's number and the
// length of its history, so adding an event to a ticket changes the expectations of several tests.
class Api_Get : public ::testing::Test {
 protected:
  Api_Get() : desk(global_server::Server_T::S_UWS, k_config) {
    // Its dates fall on two days, and its events lie on 1, 2 and 4 March, so that a window of 1 to
    // 3 March takes in two of the three. Only the second is bob's.
    desk.silo.Add({"0001",
                   "Paint the fence",
                   Status::OPEN,
                   {"garden"},
                   {{"WWW", "example"},
                    {"Merged", "0002"},
                    {"Deadline", "2024-03-02"},
                    {"Scheduled", "2024-03-01"}},
                   {Event{"2024-03-01 09:00:00"},
                    Event{"2024-03-02 10:00:00", "bob", Change_Type::TAG_CHANGE, "Added tag"},
                    Event{"2024-03-04 11:00:00"}},
                   {"Buy paint"},
                   "White paint"});
    // Middle link of a merge chain: closed via 0001 and itself the target of 0003, so following it
    // takes two steps.
    desk.silo.Add({"0002",
                   "Old fence",
                   Status::MERGED,
                   {},
                   {{"Closed_Via", "0001"}, {"Merged", "0003"}},
                   {Event{"2024-02-01 09:00:00"}, Event{"2024-02-02 09:00:00"}}});
    desk.silo.Add({"0003",
                   "Older fence",
                   Status::MERGED,
                   {},
                   {{"Closed_Via", "0002"}},
                   {Event{"2024-01-01 09:00:00"}, Event{"2024-01-02 09:00:00"},
                    Event{"2024-01-03 09:00:00"}, Event{"2024-01-04 09:00:00"}}});
    // Its deadline on 1 March and bob's event on 2 March would put it in the calendar and the
    // activity tested below; only the missing right to read keeps it out.
    desk.silo.Add(
        {"0004",
         "Secret plan",
         Status::OPEN,
         {"secret"},
         {{"Deadline", "2024-03-01"}},
         {Event{"2024-03-01 08:00:00"},
          Event{"2024-03-02 08:00:00", "bob", Change_Type::SUMMARY_CHANGE, k_summary_change}},
         {"Hidden entry"},
         "Hidden words"});
    desk.silo.Add({"0005", "Gone", Status::OPEN, {"gone"}, {}, {Event{"2024-03-01 08:00:00"}}});
    // Two of its date properties name the same day, yet the calendar must show it there once.
    desk.silo.Add({"0006",
                   "Title only",
                   Status::NNEW,
                   {"titles"},
                   {{"Review", "2024-03-02"}, {"Scheduled", "2024-03-02"}},
                   {Event{"2024-03-02 12:00:00", "bob"}}});
    // The cache is built over the filled silo. It is declared after desk, so it is destroyed
    // before the silo it works on.
    cache.emplace(desk.silo, true);
  }

  // The answer of GET Path, parsed (member order kept), after checking the
  // frame every API answer has.
  JSON_Value Get(const std::string& path) {
    // Kept in the fixture so that a test can look at the headers, the raw body and the console of
    // the request it just made.
    last = desk.Get(path);
    EXPECT_EQ(last.response.status, 200) << path;
    EXPECT_EQ(last.header("Content-Type"), "application/json") << path;
    JSON_Value answer = JSON_Value::parse(last.body());
    // Holds in both directions: a result, when there is one, is the first member, and an answer
    // without one begins with another member.
    EXPECT_EQ(answer.items().begin().key() == "result", answer.contains("result")) << path;
    EXPECT_EQ((--answer.end()).key(), "msgs") << path;
    return answer;
  }

  static std::vector<std::string> Keys(const JSON_Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.items()) keys.push_back(member.key());
    return keys;
  }
  // "<mtype>|<text>" of each message, the labels trimmed.
  static std::vector<std::string> Messages(const JSON_Value& answer, const char* mtype = nullptr) {
    std::vector<std::string> texts;
    for (const JSON_Value& m : answer["msgs"]) {
      std::string label = m["mtype"];
      while (!label.empty() && label.back() == ' ') label.pop_back();
      // Compared after trimming, so callers pass "ERR" although the answer holds "ERR " padded to
      // four characters.
      if (mtype && label != mtype) continue;
      texts.push_back(label + "|" + m["text"].get<std::string>());
    }
    return texts;
  }
  // Expects listing rows, where the ticket stands under "t"; bare tickets must be wrapped first.
  static std::vector<std::string> Numbers(const JSON_Value& rows) {
    std::vector<std::string> numbers;
    for (const JSON_Value& row : rows) numbers.push_back(row["t"]["number"]);
    return numbers;
  }

  test::Handler_Fixture desk;
  std::optional<test::Test_Cache> cache;
  Handled last;
};

TEST_F(Api_Get, TicketAnswerHoldsItsKeysInOrderWithMergedTicketsPermissionsAndCommonFields) {
  const JSON_Value a = Get("/api/ticket/00-01");  // the number is converted
  EXPECT_EQ(Keys(a), test::k_ticket_answer_keys);
  EXPECT_EQ(a["result"], "ticket");
  EXPECT_EQ(a["ticket"]["number"], "0001");
  EXPECT_EQ(a["ticket"]["summary"], "White paint");
  ASSERT_EQ(a["history"].size(), 3u);
  EXPECT_EQ(a["history"][1]["who"], "bob");

  // A chain of merges, followed to its end, the three lists in step.
  EXPECT_EQ(a["merged_ticket_nums"], JSON_Value::array({"0002", "0003"}));
  // The merged tickets are bare objects, so each is wrapped as {"t": ...} to suit Numbers.
  EXPECT_EQ(Numbers(JSON_Value::array(
                {{{"t", a["merged_tickets"][0]}}, {{"t", a["merged_tickets"][1]}}})),
            (std::vector<std::string>{"0002", "0003"}));
  ASSERT_EQ(a["merged_history"].size(), 2u);
  // Two and four events, the histories of 0002 and 0003, in the order of merged_ticket_nums.
  EXPECT_EQ(a["merged_history"][0].size(), 2u);
  EXPECT_EQ(a["merged_history"][1].size(), 4u);
  EXPECT_EQ(a["merged_history"][1][3]["number"], "0003");

  EXPECT_EQ(a["acl"], "lrtueahx");
  EXPECT_EQ(a["attachment_metadata"], JSON_Value::array());
  EXPECT_EQ(a["attachment_content"], JSON_Value::array());
  // Only the property WWW has a rule. The link keeps the ticket's spelling of the key, while the
  // user's name is filled in as listingtester.
  EXPECT_EQ(a["render_pkv_hyperlinks"], JSON_Value::parse(R"([{"key": "WWW", "value": "example",
                                   "href": "https://ex.org/example?u=listingtester"}])"));
  EXPECT_EQ(a["validation"], JSON_Value::array());
  EXPECT_EQ(a["srules_t_colour"],
            JSON_Value::parse(R"([{"tag": "urgent", "fg": "red", "bg": "white",
                                   "unread": [1, 2]}])"));
  EXPECT_EQ(a["srules_pkv_colour"], JSON_Value::array());
  EXPECT_EQ(a["irules_pkv_org_date"],
            JSON_Value::array({"Deadline", "Scheduled", "Deadline", "Review"}));
  EXPECT_EQ(a["suggested_property_keys"].back(), "Initial_Risk");
  // No keys are configured, so the 12 built-in ones and Initial_Risk, taken from the value rules,
  // make 13.
  EXPECT_EQ(a["suggested_property_keys"].size(), 13u);
  EXPECT_EQ(a["suggested_property_kv"],
            JSON_Value::parse(R"([{"key": "Initial_Risk", "value": "low"},
                                  {"key": "Initial_Risk", "value": "Medium"},
                                  {"key": "Initial_Risk", "value": "HIGH"}])"));
  EXPECT_TRUE(Messages(a, "ERR").empty());

  // The end of the chain lists no merged tickets; a partial grant gives its
  // letters only.
  const JSON_Value c = Get("/api/ticket/0003");
  EXPECT_EQ(c["merged_ticket_nums"], JSON_Value::array());
  EXPECT_EQ(c["merged_tickets"], JSON_Value::array());
  EXPECT_EQ(c["merged_history"], JSON_Value::array());
  EXPECT_EQ(Get("/api/ticket/0006")["acl"], "lrt");
}

TEST_F(Api_Get, TicketsThatCannotBeShownAnswerWithoutResult) {
  // A ticket that may only be listed, a hidden one, a number that does not exist and a number that
  // is empty once its dash is dropped: the members and the last error are the same for all four.
  for (const std::string number : {"0004", "0005", "9999", "-"}) {
    SCOPED_TRACE(number);
    const JSON_Value a = Get("/api/ticket/" + number);
    EXPECT_EQ(Keys(a), std::vector<std::string>{"msgs"});
    const std::vector<std::string> errors = Messages(a, "ERR");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "ERR|Exception during operation (ERR103)");
    // The failure's own text is not added.
    for (const std::string& e : errors) EXPECT_EQ(e.find("ERR031"), std::string::npos);
  }
}

TEST_F(Api_Get, HistoryCheckCountsTheTicketAndItsMergedTickets) {
  const JSON_Value a = Get("/api/thl/0001");
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"result", "history_length", "merged_history_length",
                                               "msgs"}));
  EXPECT_EQ(a["result"], "thl");
  EXPECT_EQ(a["history_length"], 3);
  // The lengths of 0002 and 0003 stay separate and in chain order; they are not added to the
  // ticket's own 3.
  EXPECT_EQ(a["merged_history_length"], JSON_Value::array({2, 4}));
  EXPECT_EQ(Get("/api/thl/0003")["merged_history_length"], JSON_Value::array());

  // A ticket that does not exist, that may not be listed, or an empty
  // number: not selected, without an error message.
  for (const std::string number : {"9999", "0005", "-"}) {
    SCOPED_TRACE(number);
    const JSON_Value n = Get("/api/thl/" + number);
    EXPECT_EQ(Keys(n), (std::vector<std::string>{"result", "msgs"}));
    // Unlike the ticket answer for the same numbers, this one does carry a result, with the code
    // inside its text.
    EXPECT_EQ(n["result"], "error (ERR254)");
    EXPECT_TRUE(Messages(n, "ERR").empty());
  }
}

TEST_F(Api_Get, TheAttachmentNumberIsReadStrictly) {
  // Ticket 0001 has no attachments, so the command fails either way; what it
  // fails with shows how the number was read.
  struct Case {
    std::string number;
    std::string code;
  };
  // ERR640 means that the number was read and the attachment is not there, ERR954 that the text is
  // no number. A plus sign is accepted, trailing letters and a leading blank are not. 2147483648
  // is one more than the largest signed 32-bit integer.
  for (const Case& c : {Case{"1", "ERR640"}, Case{"+1", "ERR640"}, Case{"1abc", "ERR954"},
                        Case{" 1", "ERR954"}, Case{"2147483648", "ERR954"}}) {
    SCOPED_TRACE(c.number);
    auto ctx = desk.silo.Context();
    web_api::Streamed_Answer answer;
    try {
      // Called without the request handler, because the handler replaces each failure by the one
      // message checked below and the codes could not be told apart.
      web_api::Attachment_Information_Answer({"api", "gai", "0001", c.number}, *ctx, answer);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos) << e.what();
    }
    EXPECT_EQ(Messages(Get("/api/gai/0001/" + c.number)),
              std::vector<std::string>{"ERR|Exception during operation (ERR501)"});
  }
}

TEST_F(Api_Get, ListRowsHideWhatOnlyReadingShowsAndTheTokenFollowsTheRows) {
  const JSON_Value a = Get("/api/list/*/n");
  EXPECT_EQ(Keys(a), test::k_list_answer_keys);
  EXPECT_EQ(a["result"], "list");
  // 0005 is missing because its rule grants nothing, while 0004 is listed although it cannot be
  // read.
  EXPECT_EQ(Numbers(a["selected"]),
            (std::vector<std::string>{"0001", "0002", "0003", "0004", "0006"}));
  // Number and history length in turn, in row order: 0001 has three events, 0003 four. A new event
  // or another order therefore changes the token.
  EXPECT_EQ(a["selected_token"], ":0001:3:0002:2:0003:4:0004:2:0006:1:");
  EXPECT_EQ(a["invalid_count"], 0);
  EXPECT_EQ(a["srules_t_colour"][0]["unread"], JSON_Value::array({1, 2}));
  EXPECT_EQ(a["srules_pk_colour"], JSON_Value::array());

  const JSON_Value& readable = a["selected"][0];
  EXPECT_EQ(Keys(readable), (std::vector<std::string>{"t", "h_first", "h_last", "e_count",
                                                      "a_count", "h_count", "validation"}));
  EXPECT_EQ(readable["t"]["summary"], "White paint");
  EXPECT_EQ(readable["e_count"], 1);
  EXPECT_EQ(readable["h_last"]["timestamp-iso8601"], "2024-03-04 11:00:00");

  // Listed but not readable: the counts stay, the contents go.
  const JSON_Value& listed = a["selected"][3];
  EXPECT_EQ(listed["t"]["title"], "Secret plan");
  EXPECT_EQ(listed["t"]["tags"], JSON_Value::array({"secret"}));
  EXPECT_EQ(listed["t"]["summary"], "");
  EXPECT_EQ(listed["t"]["entries"], JSON_Value::array());
  EXPECT_EQ(listed["t"]["attachments"], JSON_Value::array());
  EXPECT_EQ(listed["e_count"], 1);
  EXPECT_EQ(listed["h_count"], 2);
  EXPECT_EQ(listed["h_last"]["who"], "bob");
  EXPECT_EQ(listed["h_last"]["what"], "");
  // Searches the raw body, so it also catches the text in a member that the checks above do not
  // look at. Summary, entry and change text of 0004 each contain "Hidden", its title does not.
  EXPECT_EQ(last.body().find("Hidden"), std::string::npos);
  // Keys the cache's indexes narrow give rows made from its records' bytes:
  // the same rows, read or only listed.
  EXPECT_EQ(Get("/api/list/g=secret/n")["selected"], JSON_Value::array({listed}));
  EXPECT_EQ(last.body().find("Hidden"), std::string::npos);
  EXPECT_EQ(Get("/api/list/g=garden/n")["selected"], JSON_Value::array({readable}));

  const JSON_Value t = Get("/api/slt/*/n");
  EXPECT_EQ(Keys(t), test::k_token_answer_keys);
  EXPECT_EQ(t["result"], "slt");
  // The token command must select and sort exactly as the listing does, or a comparison of the two
  // tokens would show a change where there is none.
  EXPECT_EQ(t["selected_token"], a["selected_token"]);
  // Another order, another token; nothing selected, ":".
  EXPECT_EQ(Get("/api/slt/*/!n")["selected_token"], ":0006:1:0004:2:0003:4:0002:2:0001:3:");
  const JSON_Value none = Get("/api/list/g=nosuchtag/n");
  EXPECT_EQ(none["selected"], JSON_Value::array());
  EXPECT_EQ(none["selected_token"], ":");
  EXPECT_EQ(none["ticket_relation_data"], JSON_Value::array());
}

// A listing of many rows is written while it is sent, in the same layout as
// a short one: every row in order, the members after the rows, the token.
TEST(Api_Get_Long, ManyRowsAreStreamedInTheAnswerLayout) {
  test::Handler_Fixture desk;
  // Just past the limit for streaming, so that the full listing is streamed while the half tagged
  // "odd" stays below the limit and is sent whole.
  const std::size_t count = web_api::Answer_Parts::Streamed_From + 5;
  std::string token = ":";
  for (std::size_t n = 1; n <= count; ++n) {
    char number[8];
    // Padded to four digits, as the silo's ticket numbers are; the buffer has room for seven
    // digits and the closing null.
    std::snprintf(number, sizeof number, "%04zu", n);
    desk.silo.Add({number,
                   "Ticket " + std::to_string(n),
                   Status::OPEN,
                   {n % 2 ? "odd" : "even"},
                   {{"Deadline", "2024-03-02"}},
                   {Event{"2024-03-01 09:00:00"}, Event{"2024-03-02 09:00:00"}},
                   {"An entry\nwith \"quotes\""},
                   std::string(3000, 's')});
    // Each ticket has two events, so the expected token can be put together while the tickets are
    // added.
    token += std::string(number) + ":2:";
  }
  const test::Test_Cache cache(desk.silo, true);
  const test::Handled long_one = desk.Get("/api/list/*/n");
  EXPECT_TRUE(long_one.streamed);
  const JSON_Value a = JSON_Value::parse(long_one.body());
  // Writing the parsed answer again must give the same bytes, which proves that the streamed rows
  // have the indentation and separators of an answer written in one go.
  EXPECT_EQ(api_json::To_Text(a), long_one.body());
  std::vector<std::string> keys;
  for (const auto& [key, value] : a.items()) keys.push_back(key);
  EXPECT_EQ(keys, test::k_list_answer_keys);
  ASSERT_EQ(a["selected"].size(), count);
  EXPECT_EQ(a["selected"][count - 1]["t"]["title"], "Ticket " + std::to_string(count));
  EXPECT_EQ(a["selected_token"], token);

  const test::Handled short_one = desk.Get("/api/list/g=odd/n");
  EXPECT_FALSE(short_one.streamed);
  // Odd numbers from 1 to count: for a count of 5 these are 1, 3 and 5, and (5 + 1) / 2 = 3.
  EXPECT_EQ(JSON_Value::parse(short_one.body())["selected"].size(), (count + 1) / 2);

  // Rows of a key that the indexes narrow are written from their records'
  // bytes; the answers are those of the same rows selected without the
  // indexes (every ticket is open, and none has both tags), streamed or not,
  // up to the messages, which hold durations.
  const auto rows_of = [&](const std::string& path) {
    const test::Handled answer = desk.Get(path);
    const std::string body = answer.body();
    return std::make_pair(answer.streamed, body.substr(0, body.find("\"msgs\"")));
  };
  for (const std::string order : {"n", "!t"}) {
    SCOPED_TRACE(order);
    const auto narrowed = rows_of("/api/list/s:o/" + order);
    EXPECT_TRUE(narrowed.first);
    // Plain EXPECT_TRUE, since EXPECT_EQ would print both long bodies on a failure.
    EXPECT_TRUE(narrowed == rows_of("/api/list/*/" + order));
    EXPECT_TRUE(rows_of("/api/list/g=odd/" + order) == rows_of("/api/list/!g=even/" + order));
  }
}

TEST_F(Api_Get, ListingFailuresAnswerErrorAndNameTheSegmentsOnTheConsole) {
  struct Case {
    std::string path;
    std::string answer_start;
    std::string code;
    std::string console_start;
    std::string console_code;
  };
  // The answer's message goes from the operation straight to the failure, while the console line
  // also names the path segments, counted from 1: in "/api/list/x/n", api is 1, list 2 and x 3.
  // The two texts carry different codes, so each can be traced to its place.
  const std::vector<Case> cases = {
      {"/api/list/x/n", "Exception during listing operation — ", "(ERR164)",
       "Exception during listing operation SRS(3)=“x”, SRS(4)=“n” — ", "(ERR197)"},
      {"/api/slt/*/x", "Exception during listing operation — ", "(ERR252)",
       "Exception during listing operation SRS(3)=“*”, SRS(4)=“x” — ", "(ERR253)"},
      {"/api/calendar/never/2024-03-03/*", "Exception during calendar listing operation — ",
       "(ERR464)",
       "Exception during calendar listing operation SRS(3)=“never”, SRS(4)=“2024-03-03”, "
       "SRS(5)=“*” — ",
       "(ERR466)"},
      {"/api/sct/2024-03-01/never/*", "Exception during calendar listing operation — ", "(ERR470)",
       "Exception during calendar listing operation SRS(3)=“2024-03-01”", "(ERR471)"},
      {"/api/activity/never/./bob/*", "Exception during activity listing operation — ", "(ERR465)",
       "Exception during activity listing operation SRS(3)=“never”, SRS(4)=“.”, SRS(5)=“bob”, "
       "SRS(6)=“*” — ",
       "(ERR467)"},
      {"/api/sat/never/./bob/*", "Exception during activity listing operation — ", "(ERR472)",
       "Exception during activity listing operation SRS(3)=“never”", "(ERR473)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const JSON_Value a = Get(c.path);
    EXPECT_EQ(Keys(a), (std::vector<std::string>{"result", "msgs"}));
    EXPECT_EQ(a["result"], "error");
    const std::string message = a["msgs"].back()["text"];
    EXPECT_EQ(a["msgs"].back()["mtype"], "ERR ");
    // rfind with position 0 looks at the start only, so this is a test for a prefix.
    EXPECT_EQ(message.rfind(c.answer_start, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" " + c.code)) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    const std::size_t line = last.console.find(c.console_start);
    ASSERT_NE(line, std::string::npos) << last.console;
    // Cuts out the one console line, so that the code is looked for at its end and not somewhere
    // later in the output.
    const std::string rest = last.console.substr(line, last.console.find('\n', line) - line);
    EXPECT_TRUE(rest.ends_with(" " + c.console_code)) << rest;
  }
  // The failure's text names what went wrong.
  EXPECT_NE(Get("/api/calendar/never/./*")["msgs"].back()["text"].get<std::string>().find(
                "“From time” does not match date format (ERR447)"),
            std::string::npos);
}

TEST_F(Api_Get, CalendarPutsTicketsOnTheirDaysWithTheirColumns) {
  // The two dates are written in different forms on purpose; both are accepted and come back as
  // YYYY-MM-DD.
  const JSON_Value a = Get("/api/calendar/20240301/2024-03-03/*");
  EXPECT_EQ(Keys(a), test::k_calendar_answer_keys);
  EXPECT_EQ(a["result"], "calendar");
  EXPECT_EQ(a["from_time"], "2024-03-01");
  EXPECT_EQ(a["to_time"], "2024-03-03");
  // The window covers three days, but 3 March has no ticket and gets no entry.
  ASSERT_EQ(a["dated_tickets"].size(), 2u);
  const JSON_Value& first = a["dated_tickets"][0];
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"date", "ymd_date", "selected"}));
  EXPECT_EQ(first["date"], "Fri 01 Mar 24");
  EXPECT_EQ(first["ymd_date"], "20240301");
  // 0004 falls on 1 March too, but the user may not read it.
  ASSERT_EQ(first["selected"].size(), 1u);
  EXPECT_EQ(Keys(first["selected"][0]), (std::vector<std::string>{"t", "d_column"}));
  EXPECT_EQ(first["selected"][0]["t"]["number"], "0001");
  EXPECT_EQ(first["selected"][0]["d_column"], "Scheduled");
  const JSON_Value& second = a["dated_tickets"][1];
  EXPECT_EQ(second["ymd_date"], "20240302");
  // 0001 is there for its deadline. 0006 has both Review and Scheduled on this day and still gives
  // one row, under Scheduled.
  ASSERT_EQ(second["selected"].size(), 2u);
  EXPECT_EQ(second["selected"][0]["d_column"], "DEADLINE");
  EXPECT_EQ(second["selected"][1]["t"]["number"], "0006");
  EXPECT_EQ(second["selected"][1]["d_column"], "Scheduled");
  // One ticket on two days counts twice.
  EXPECT_EQ(a["selected_token"], ":0001:3:0001:3:0006:1:");

  const JSON_Value t = Get("/api/sct/20240301/2024-03-03/*");
  EXPECT_EQ(Keys(t), test::k_token_answer_keys);
  EXPECT_EQ(t["result"], "sct");
  EXPECT_EQ(t["selected_token"], a["selected_token"]);

  const JSON_Value empty = Get("/api/calendar/2030-01-01/2030-01-31/*");
  EXPECT_EQ(empty["dated_tickets"], JSON_Value::array());
  EXPECT_EQ(empty["selected_token"], ":");
}

TEST_F(Api_Get, ActivityKeepsTheItemsOfTheWindowAndUser) {
  // The user is given in capitals although the events say bob: names are compared without regard
  // to letter case.
  const JSON_Value a = Get("/api/activity/2024-03-01/2024-03-03/BOB/*");
  EXPECT_EQ(Keys(a), test::k_activity_answer_keys);
  EXPECT_EQ(a["result"], "activity");
  // 0004 has bob's item in the window, but may not be read.
  EXPECT_EQ(Numbers(a["selected"]), (std::vector<std::string>{"0001", "0006"}));
  const JSON_Value& row = a["selected"][0];
  EXPECT_EQ(Keys(row), (std::vector<std::string>{"t", "h_full"}));
  // Only bob's event of 2 March is left in the row; the other two events of 0001 are not his.
  ASSERT_EQ(row["h_full"].size(), 1u);
  EXPECT_EQ(row["h_full"][0]["timestamp-iso8601"], "2024-03-02 10:00:00");
  EXPECT_EQ(row["h_full"][0]["change"], "tag_change");
  // The token counts the whole history, 3 for 0001, and not the single event shown in the row.
  EXPECT_EQ(a["selected_token"], ":0001:3:0006:1:");

  // An empty segment, "*" and "ANY" all stand for every user. The rows remain 0001 and 0006,
  // because the events of 0002 and 0003 lie before March.
  for (const std::string user : {"", "*", "ANY"}) {
    SCOPED_TRACE(user);
    const JSON_Value any = Get("/api/activity/2024-03-01/2024-03-03/" + user + "/*");
    ASSERT_EQ(any["selected"].size(), 2u);
    EXPECT_EQ(any["selected"][0]["h_full"].size(), 2u);  // 1 and 2 March, not 4 March
    EXPECT_EQ(Get("/api/sat/2024-03-01/2024-03-03/" + user + "/*")["selected_token"],
              any["selected_token"]);
  }
  EXPECT_EQ(Get("/api/sat/2024-03-01/2024-03-03/BOB/*")["selected_token"], a["selected_token"]);
}

TEST_F(Api_Get, FrontPageConfigurationOffersPermittedCrulesAndEverySearch) {
  const JSON_Value a = Get("/api/fpconfig");
  // May be kept for ten minutes, unlike the listing at the end of the test, which must not be
  // stored.
  EXPECT_EQ(last.header("Cache-Control"), "max-age=600");
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"crules", "searches", "msgs"}));
  // The creation rules allow bug and deny the rest, so task is left out. The name becomes the
  // selector, and tags and properties are not passed on.
  EXPECT_EQ(a["crules"], JSON_Value::parse(R"([{"selector": "bug", "description": "A bug"}])"));
  // A search without a type counts as "search", and members that are not configured become empty
  // texts. Here ${userid} is passed on as it stands, whereas hyperlinks have it filled in.
  EXPECT_EQ(a["searches"], JSON_Value::parse(R"([
      {"stype": "activity", "description": "Mine", "selector": "p=owner:=${userid}",
       "sort": "-n", "date1": "-7", "date2": "0", "username": "bob"},
      {"stype": "search", "description": "All", "selector": "*", "sort": "", "date1": "",
       "date2": "", "username": ""}])"));
  // Mainly makes a second request, so that last holds a listing's headers for the next line.
  EXPECT_EQ(Get("/api/list/*/n").empty(), false);
  EXPECT_EQ(last.header("Cache-Control"), "no-store, no-cache, max-age=0, s-maxage=0");
}

}  // namespace
}  // namespace tw
