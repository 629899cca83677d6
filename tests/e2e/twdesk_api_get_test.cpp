// End-to-end tests of the GET commands of the web API, served by the built
// twdesk (its search cache running for its whole life) on a free loopback
// port with stub desktop programs first on PATH, talked to over HTTP with
// httplib's client and the PIN cookie from the browser stub's link.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/env_guard.hpp"
#include "core/json_writer.hpp"
#include "support/api_answer_keys.hpp"
#include "support/helper_stubs.hpp"
#include "support/listing_silo.hpp"
#include "support/run_program.hpp"
#include "support/twdesk_process.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

using test::Event;

// Start_Serving waits for this exact text, so a changed version or build number in the program's
// output fails that step in each test.
const std::string k_ready = "Server running, version 96, build 4545\n";
const std::string k_no_store = "no-store, no-cache, max-age=0, s-maxage=0";

// tester may list the tickets tagged "secret" but not read them, and do
// everything on the others.
const char* const k_config = R"(
  "acl_ticket": [{"name": "Peek", "selector": "g=secret", "decision": "l"},
                 {"name": "Everyone", "selector": "*", "decision": "lrtueahx"}],
  "acl_creation": [{"decision": "allow"}],
  "srules_t_colour": [{"tag": "garden", "fg": "green", "bg": "white", "note": "unread"}],
  "searches": [{"description": "Garden", "selector": "g=garden", "sort": "n"}])";

// The keys of an answer that reports an error, in order. Commands that exist but fail, such as thl
// for ticket 9999, answer with the same two.
const std::vector<std::string> k_unknown_keys = {"result", "msgs"};

// The constructor prepares the silo, its cache and the settings file but starts no server. Each
// test calls Start_Serving itself, so it can first add tickets and rebuild the cache. After that,
// requests go through Get, which also keeps the raw answer in last_.
class Twdesk_Api : public ::testing::Test {
 protected:
  Twdesk_Api() : silo_(k_config) {
    stubs_.Add_All();
    // Two events, of which one is bob's: the tokens count both, while the activity list for bob
    // shows one.
    silo_.Add({"0001",
               "Paint the fence",
               Status::OPEN,
               {"garden"},
               {{"Deadline", "2024-03-02"}},
               {Event{"2024-03-01 09:00:00"},
                Event{"2024-03-02 10:00:00", "bob", Change_Type::TAG_CHANGE, "Added tag"}},
               {},
               "White paint"});
    // Scheduled a day before the deadline of 0001, which puts this ticket first on the calendar
    // although its number is higher.
    silo_.Add({"0002",
               "Fix the gate",
               Status::NNEW,
               {"garden"},
               {{"Scheduled", "2024-03-01"}},
               {Event{"2024-03-01 11:00:00"}}});
    // Its date and event lie inside the window the tests ask for, so only the missing right to
    // read keeps it off the calendar.
    silo_.Add({"0003",
               "Secret plan",
               Status::OPEN,
               {"secret"},
               {{"Scheduled", "2024-03-01"}},
               {Event{"2024-03-01 12:00:00"}},
               {},
               "Top secret"});
    silo_.Build_Cache();
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before a program starts. The root path goes into the JSON unescaped and must hold no quotes
    // or backslashes.
    std::ofstream(home_.path() + "/.tidewell") << R"({"active_silo": ")" + silo_.Root() +
                                                      R"(", "known_silos": [")" + silo_.Root() +
                                                      R"("]})";
  }
  // Runs before the members are destroyed, so the silo and the home directory still exist while
  // the program shuts down. A test that never got as far as creating desk_ has nothing to stop.
  ~Twdesk_Api() override {
    if (desk_) {
      desk_->Keys("q");
      EXPECT_EQ(desk_->Finish(), 0);
    }
  }

  // Returns void because gtest's ASSERT macros need that. A failed one leaves this function early,
  // with cookie_ still empty.
  void Start_Serving() {
    // The port number is read here, before the reservation is moved into the process object that
    // takes it over.
    test::Port_Reservation ports = test::Reserve_Port_Pair();
    port_ = ports.Port();
    desk_ = std::make_unique<test::Twdesk_Process>(
        test::Program_Path("twdesk"), std::vector<std::string>{std::to_string(port_), silo_.Root()},
        Environment(), work_.path() + "/twdesk.out", test::Console::Terminal, std::move(ports));
    ASSERT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
    // The ready line does not prove that the browser stub has run yet, and the link in its first
    // call is the only source of the PIN.
    ASSERT_TRUE(test::Wait_Until([&] { return !stubs_.Calls().empty(); }));
    const std::string url = stubs_.Calls().at(0).arguments.at(0);
    // The PIN is what follows the last slash of the link: with port 8090 and a link ending in
    // "/1234" the cookie is "tidewell_8090_pin=1234".
    cookie_ = {
        {"Cookie", "tidewell_" + std::to_string(port_) + "_pin=" + url.substr(url.rfind('/') + 1)}};
  }
  // Shared by the server and the command line program, so both run as tester with the same home
  // directory and stubs.
  std::vector<std::string> Environment() const {
    return test::With_Path(test::Clean_Environment(home_.path(), "tester"), stubs_.Path());
  }

  // GET Path with the PIN cookie; the answer must be status 200 JSON that
  // parses as valid UTF-8, with "msgs" last.
  JSON_Value Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    const auto answer = client.Get(path, cookie_);
    if (!answer) {
      ADD_FAILURE() << path << ": no answer";
      return JSON_Value::object();
    }
    // Stored ahead of the checks, so headers and body stay available when one of them fails.
    last_ = *answer;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
    JSON_Value parsed;
    try {
      // A parse error becomes a test failure that shows the body, and the empty object returned
      // lets a loop over paths go on.
      parsed = JSON_Value::parse(answer->body);
    } catch (const std::exception& e) {
      ADD_FAILURE() << path << ": " << e.what() << "\n" << answer->body;
      return JSON_Value::object();
    }
    // Takes the last member, so the answer must not be empty. This relies on JSON_Value keeping
    // the order received; sorted keys would put "result" after "msgs".
    EXPECT_EQ((--parsed.end()).key(), "msgs") << path;
    return parsed;
  }
  static std::vector<std::string> Keys(const JSON_Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.items()) keys.push_back(member.key());
    return keys;
  }

  // Members are destroyed in reverse order, so desk_ goes before the silo, the directories and the
  // stubs its process uses.
  test::Helper_Stubs stubs_;
  testing::Temp_Dir home_;
  testing::Temp_Dir work_;
  test::Listing_Silo silo_;
  int port_ = 0;
  httplib::Headers cookie_;
  std::unique_ptr<test::Twdesk_Process> desk_;
  // Overwritten by each Get, so a test must look at the headers or the raw body before its next
  // request.
  httplib::Response last_;
};

// Pairs paths with the right number of segments with ones that have too few or too many. A
// trailing slash counts as one more, empty segment, and names are case-sensitive.
TEST_F(Twdesk_Api, EachCommandAnswersOnlyItsOwnSegmentCount) {
  Start_Serving();
  struct Case {
    std::string path;
    std::optional<std::string> result;  // nothing: no "result" key
    std::vector<std::string> keys;
  };
  const std::string window = "/2024-03-01/2024-03-03";
  const std::vector<Case> cases = {
      {"/api/ticket/0001", "ticket", test::k_ticket_answer_keys},
      {"/api/ticket/00-01", "ticket", test::k_ticket_answer_keys},
      {"/api/ticket/9999", std::nullopt, {"msgs"}},
      {"/api/ticket", "error (ERR049)", k_unknown_keys},
      {"/api/ticket/0001/extra", "error (ERR049)", k_unknown_keys},
      {"/api/Ticket/0001", "error (ERR049)", k_unknown_keys},
      {"/api/list/*/n", "list", test::k_list_answer_keys},
      {"/api/list/*", "error (ERR049)", k_unknown_keys},
      {"/api/list/*/n/", "error (ERR049)", k_unknown_keys},
      {"/api/List/*/n", "error (ERR049)", k_unknown_keys},
      {"/api/list/x/n", "error", k_unknown_keys},
      {"/api/fpconfig", std::nullopt, {"crules", "searches", "msgs"}},
      {"/api/fpconfig/", "error (ERR049)", k_unknown_keys},
      {"/api/fpconfig/x", "error (ERR049)", k_unknown_keys},
      {"/api/thl/0001", "thl", {"result", "history_length", "merged_history_length", "msgs"}},
      {"/api/thl/9999", "error (ERR254)", k_unknown_keys},
      {"/api/thl/0001/x", "error (ERR049)", k_unknown_keys},
      {"/api/slt/*/n", "slt", test::k_token_answer_keys},
      {"/api/slt/*", "error (ERR049)", k_unknown_keys},
      {"/api/calendar" + window + "/*", "calendar", test::k_calendar_answer_keys},
      {"/api/calendar" + window, "error (ERR049)", k_unknown_keys},
      {"/api/sct" + window + "/*", "sct", test::k_token_answer_keys},
      {"/api/sct" + window + "/*/x", "error (ERR049)", k_unknown_keys},
      {"/api/activity" + window + "//*", "activity", test::k_activity_answer_keys},  // empty user
      {"/api/activity" + window + "/*", "error (ERR049)", k_unknown_keys},
      {"/api/sat" + window + "/bob/*", "sat", test::k_token_answer_keys},
      {"/api/sat" + window + "/bob", "error (ERR049)", k_unknown_keys},
      {"/api/gai/0001/1", std::nullopt, {"msgs"}},
      {"/api/gai/0001", "error (ERR049)", k_unknown_keys},
      {"/api/", "error (ERR049)", k_unknown_keys},
      {"/api/nosuch/1", "error (ERR049)", k_unknown_keys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const JSON_Value a = Get(c.path);
    EXPECT_EQ(Keys(a), c.keys);
    // When no result is expected, the comparison of keys above has already shown that "result" is
    // absent.
    if (c.result) {
      EXPECT_EQ(a.value("result", ""), *c.result);
    }
    // Only the exact fpconfig path may be cached, for 600 seconds; its variants with an extra
    // segment are errors and get the no-store header.
    EXPECT_EQ(last_.get_header_value("Cache-Control"),
              c.path == "/api/fpconfig" ? "max-age=600" : k_no_store);
  }
}

TEST_F(Twdesk_Api, TokensFollowTheSiloAndAnotherProcessesChanges) {
  Start_Serving();
  const JSON_Value list = Get("/api/list/*/n");
  // A token lists each ticket number with its history length: 0001 has two events, the others one
  // each.
  EXPECT_EQ(list["selected_token"], ":0001:2:0002:1:0003:1:");
  EXPECT_EQ(Get("/api/slt/*/n")["selected_token"], list["selected_token"]);
  EXPECT_EQ(list["srules_t_colour"],
            JSON_Value::parse(R"([{"tag": "garden", "fg": "green", "bg": "white",
                                   "note": "unread"}])"));
  // The secret ticket is listed, without what reading it would show.
  const JSON_Value& secret = list["selected"][2];
  EXPECT_EQ(secret["t"]["title"], "Secret plan");
  EXPECT_EQ(secret["t"]["summary"], "");
  EXPECT_EQ(list["selected"][0]["t"]["summary"], "White paint");
  EXPECT_EQ(last_.body.find("Top secret"), std::string::npos);

  // Calendar and activity need reading: the secret ticket is on neither.
  const JSON_Value calendar = Get("/api/calendar/2024-03-01/2024-03-03/*");
  // Ordered by date, not number: 0002 falls on 1 March and 0001 on 2 March.
  EXPECT_EQ(calendar["selected_token"], ":0002:1:0001:2:");
  EXPECT_EQ(calendar["dated_tickets"][0]["selected"][0]["d_column"], "Scheduled");
  EXPECT_EQ(calendar["dated_tickets"][1]["selected"][0]["d_column"], "DEADLINE");
  EXPECT_EQ(Get("/api/sct/2024-03-01/2024-03-03/*")["selected_token"], calendar["selected_token"]);
  const JSON_Value activity = Get("/api/activity/2024-03-01/2024-03-03/bob/*");
  EXPECT_EQ(activity["selected_token"], ":0001:2:");
  // Only bob's event is listed, though the token above still gives the full history length, 2.
  EXPECT_EQ(activity["selected"][0]["h_full"].size(), 1u);
  EXPECT_EQ(Get("/api/sat/2024-03-01/2024-03-03/bob/*")["selected_token"],
            activity["selected_token"]);

  // Another process adds a history item to 0001.
  test::Run_Spec add_tag;
  add_tag.program = test::Program_Path("tidewell");
  add_tag.arguments = {"quiet", "addtag", "0001", "fresh"};
  add_tag.environment = Environment();
  const test::Run_Result added = test::Run_Program(add_tag);
  ASSERT_EQ(added.exit_status, 0) << added.out << added.err;
  ASSERT_EQ(added.out.find("=!="), std::string::npos) << added.out;  // no failure shown
  // The list checks the cache against the silo first and sees it; the
  // token command, which skips that check, then sees it too.
  std::string token;
  // Polls until the token differs from the first one, so token holds the last answer when the wait
  // ends.
  ASSERT_TRUE(test::Wait_Until([&] {
    token = Get("/api/list/*/n")["selected_token"];
    return token != list["selected_token"];
  }));
  // The added tag is one more history item, so the count for 0001 goes from 2 to 3 and the rest
  // stay.
  EXPECT_EQ(token, ":0001:3:0002:1:0003:1:");
  EXPECT_EQ(Get("/api/slt/*/n")["selected_token"], token);
  EXPECT_EQ(Get("/api/thl/0001")["history_length"], 3);
}

// Texts whose ends the ticket reader makes blanks (from the tabs there) are
// listed as the ticket shows them.
TEST_F(Twdesk_Api, ListRowsShowTheTicketsTextsWithTheirEdgeBlanks) {
  test::Sample edged{"0004",
                     "\tEdged\t",
                     Status::OPEN,
                     {"\tops", "ops\t", "a \t b"},
                     {{"\tOwner", "bob\t"}},
                     {Event{"2024-03-01 09:00:00", "\tcarol"}}};
  edged.Raw_Texts = true;
  silo_.Add(edged);
  // The cache built by the constructor does not hold 0004, so it is built again before the server
  // starts.
  silo_.Build_Cache();
  Start_Serving();
  const JSON_Value ticket = Get("/api/ticket/0004");
  const JSON_Value list = Get("/api/list/n=0004/n");
  ASSERT_EQ(list["selected"].size(), 1u);
  const JSON_Value& row = list["selected"][0];
  EXPECT_EQ(ticket["ticket"]["title"], " Edged ");
  // A tab at either end becomes one blank, while the run of blank, tab, blank inside the third tag
  // shrinks to a single blank.
  EXPECT_EQ(ticket["ticket"]["tags"], JSON_Value::parse(R"([" ops", "ops ", "a b"])"));
  EXPECT_EQ(ticket["history"][0]["who"], " carol");
  // Compares the two answers with each other, which also covers the property whose name and value
  // have tabs at their ends.
  for (const char* member : {"title", "tags", "properties"}) {
    EXPECT_EQ(row["t"][member], ticket["ticket"][member]) << member;
  }
  EXPECT_EQ(row["h_first"]["who"], ticket["history"][0]["who"]);
}

TEST_F(Twdesk_Api, AnswersAreUtf8JsonAlsoForSegmentsThatAreNot) {
  Start_Serving();
  // The failure text holds typographic quotes, written as characters.
  const JSON_Value bad_date = Get("/api/calendar/never/2024-03-03/*");
  EXPECT_EQ(bad_date["result"], "error");
  // Searched in the raw body, because parsing would turn escaped quotes into the same characters
  // and hide the difference.
  EXPECT_NE(last_.body.find("“From time” does not match date format (ERR447)"), std::string::npos);
  EXPECT_TRUE(desk_->Wait_For("Exception during calendar listing operation SRS(3)=“never”"));

  // Segments of bytes that are not UTF-8 reach the commands as they are.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/api/list/%FF%FE/n", "error"},       {"/api/slt/*/%FF", "error"},
      {"/api/calendar/%C0%AF/./*", "error"}, {"/api/thl/%FF", "error (ERR254)"},
      {"/api/ticket/%E2%80", std::nullopt},
  };
  // The bytes are malformed in different ways: FF and FE never occur in UTF-8, C0 AF is an
  // overlong form, and E2 80 is a three-byte character cut short.
  for (const auto& [path, result] : cases) {
    SCOPED_TRACE(path);
    const JSON_Value a = Get(path);  // parses, so the text is valid UTF-8
    EXPECT_EQ(a.contains("result"), result.has_value());
    if (result) {
      EXPECT_EQ(a["result"], *result);
    }
  }
}

}  // namespace
}  // namespace tw
