// End-to-end tests of the web API's write side on the built twdesk: ticket
// updates (compared byte for byte with what tidewell writes on a twin of the
// silo), refused updates, new tickets, batches of command lines and the
// script API. The silo is made with twwarden and tidewell in a temporary
// HOME; twdesk serves it on a free loopback port with stub desktop programs
// first on PATH, and is talked to over HTTP with the PIN cookie.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_writer.hpp"
#include "support/api_answer_keys.hpp"
#include "support/cli_silo.hpp"
#include "support/helper_stubs.hpp"
#include "support/twdesk_process.hpp"
#include "web/pages/http_library.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// alice and carol may change every ticket but those tagged "locked", which
// they may only list and read; everybody may create tickets under "bug" and
// under "gone" (which no creation rule defines), nobody under "secret".
const std::string k_config_extra = R"(,
  "crules": [{"name": "bug", "description": "A bug", "tags": [], "properties": []},
             {"name": "secret", "description": "Secret", "tags": [], "properties": []}],
  "acl_creation": [{"name": "Bugs", "crule": "bug", "decision": "allow"},
                   {"name": "Gone", "crule": "gone", "decision": "allow"},
                   {"decision": "deny"}],
  "acl_ticket": [{"name": "Locked", "selector": "g=locked", "decision": "lr"},
                 {"name": "Everyone", "selector": "*", "decision": "lrtueahx"}]
})";

const std::string k_ready = "Server running, version 96, build 4545\n";
const std::string k_token = "tok-9f2c-Secret";

// History lines without their three time stamps.
std::string Without_Timestamps(const std::string& history) {
  static const std::regex stamps(
      R"("timestamp-iso8601":"[^"]*","timestamp-locale":"[^"]*","timestamp-short":"[^"]*",)");
  return std::regex_replace(history, stamps, "");
}

using test::Keys;
using test::Messages;

class Twdesk_Write : public test::Cli_Silo_Test {
 protected:
  void SetUp() override {
    stubs_.Add_All();
    Make_Silo(k_config_extra);
    Quiet("tidewell", {"nt", "Paint the fence", "bug", "White paint"});
    Quiet("tidewell", {"nt", "Fix the gate", "bug", "Hinges"});
    Quiet("tidewell", {"nt", "Locked one", "bug", "Keep out"});
    Quiet("tidewell", {"ag", "0003", "locked"});
    Quiet("tidewell", {"ae", "0001", "First coat"});
    Quiet("tidewell", {"ap", "0001", "Size", "Small"});
    misc::Write_Whole_File(home_.path() + "/plan.txt", "the plan\n");
    Quiet("tidewell", {"af", "0001", home_.path() + "/plan.txt", "The plan"});
  }
  void TearDown() override {
    if (desk_) {
      desk_->Keys("q");
      EXPECT_EQ(desk_->Finish(), 0);
    }
  }

  // Starts twdesk on the silo as User and waits until it serves.
  void Start(const std::string& user = "alice") {
    test::Port_Reservation ports = test::Reserve_Port_Pair();
    port_ = ports.Port();
    const std::vector<std::string> environment =
        test::With_Path(test::Clean_Environment(home_.path(), user), stubs_.Path());
    desk_ = std::make_unique<test::Twdesk_Process>(
        test::Program_Path("twdesk"), std::vector<std::string>{std::to_string(port_), silo_},
        environment, home_.path() + "/twdesk.out", test::Console::Terminal, std::move(ports));
    ASSERT_TRUE(desk_->Wait_For(k_ready)) << desk_->Output();
    const std::string out = desk_->Output();
    const std::size_t at = out.find("PIN is ") + 7;
    cookie_ = {{"Cookie", "tidewell_" + std::to_string(port_) + "_pin=" + out.substr(at, 6)}};
  }
  // Makes the running twdesk read the silo configuration again.
  void Reload() {
    const std::size_t seen = desk_->Output().size();
    desk_->Keys("s");
    ASSERT_TRUE(test::Wait_Until([&] {
      return desk_->Output().find("Triggering silo reload by user request…", seen) !=
             std::string::npos;
    }));
  }

  httplib::Result Post(const std::string& path, const std::string& body, bool with_pin = true) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);  // a ticket of 64 MiB, under the sanitizers
    return client.Post(path, with_pin ? cookie_ : httplib::Headers{}, body, "application/json");
  }
  // The answer of an admitted POST under /api/, after the frame's checks.
  JSON_Value Api(const std::string& path, const std::string& body) {
    const auto result = Post(path, body);
    EXPECT_TRUE(result);
    if (!result) return JSON_Value::object();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(result->get_header_value("Cache-Control"),
              "no-store, no-cache, max-age=0, s-maxage=0");
    JSON_Value answer = JSON_Value::parse(result->body);
    EXPECT_EQ((--answer.end()).key(), "msgs");
    return answer;
  }
  JSON_Value Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    const auto result = client.Get(path, cookie_);
    EXPECT_TRUE(result && result->status == 200);
    return result ? JSON_Value::parse(result->body) : JSON_Value::object();
  }

  // What the console showed since Mark.
  std::string Console_Since(std::size_t mark) const { return desk_->Output().substr(mark); }

  std::string Ticket_File(const std::string& root, const std::string& number) const {
    return misc::Read_Whole_File(root + "/data/tickets/" + number + ".json");
  }
  std::string History_File(const std::string& root, const std::string& number) const {
    return Without_Timestamps(misc::Read_Whole_File(root + "/data/history/" + number + ".json"));
  }

  test::Helper_Stubs stubs_;
  int port_ = 0;
  httplib::Headers cookie_;
  std::unique_ptr<test::Twdesk_Process> desk_;
};

TEST_F(Twdesk_Write, EachAllowedUpdateWritesWhatTheCommandLineWritesAndAnswersTheTicket) {
  // A twin of the silo, on which tidewell makes the same changes.
  const std::string twin = home_.path() + "/twin";
  fs::copy(silo_, twin, fs::copy_options::recursive);
  Quiet("twwarden", {"as", twin});
  Quiet("twwarden", {"sas", twin});
  Start();
  std::vector<std::string> ticket_keys = Keys(Get("/api/ticket/0001"));
  std::erase_if(ticket_keys, [](const std::string& k) { return k.starts_with("merged_"); });

  struct Case {
    std::string body;
    std::vector<std::string> words;  // the same change for tidewell
    std::vector<std::string> tickets = {"0001"};
  };
  const std::vector<Case> cases = {
      {R"({"operation": "settitle", "number": "0001", "title": "Paint the barn"})",
       {"st", "0001", "Paint the barn"}},
      {R"({"operation": "setsummary", "number": "0001", "summary": "Red paint\nTwo coats"})",
       {"su", "0001", "Red paint\nTwo coats"}},
      {R"({"operation": "setstatus", "number": "0001", "status": "Waiting"})", {"ss", "0001", "w"}},
      {R"({"operation": "addtag", "number": "0001", "tag": "urgent"})", {"ag", "0001", "urgent"}},
      {R"({"operation": "removetag", "number": "0001", "tag": "urgent"})",
       {"rg", "0001", "urgent"}},
      {R"({"operation": "addentry", "number": "0001", "comment": "Second coat\non Monday"})",
       {"ae", "0001", "Second coat\non Monday"}},
      {R"({"operation": "removeentry", "number": "0001", "entry_num": 2})", {"re", "0001", "2"}},
      {R"({"operation": "removefile", "number": "0001", "file_num": 1})", {"rf", "0001", "1"}},
      {R"({"operation": "addproperty", "number": "0001", "key": "Colour", "value": "White"})",
       {"ap", "0001", "Colour", "White"}},
      {R"({"operation": "changeproperty", "number": "0001", "key": "Size", "old_value": "Small",
           "new_value": "Large"})",
       {"cp", "0001", "Size", "Small", "Large"}},
      {R"({"operation": "removepropertykv", "number": "0001", "key": "Colour", "value": "White"})",
       {"rkv", "0001", "Colour", "White"}},
      {R"({"operation": "addproperty", "number": "0002", "key": "Relates_To", "value": "0001"})",
       {"ap", "0002", "Relates_To", "0001"},
       {"0001", "0002"}},
      {R"({"operation": "setstatus", "number": "0002", "status": "Duplicate",
           "other_ticket": "0001"})",
       {"ss", "0002", "du", "0001"},
       {"0001", "0002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JSON_Value answer = Api("/api/update", c.body);
    EXPECT_EQ(Keys(answer), ticket_keys);
    EXPECT_EQ(answer.value("result", ""), "ticket");
    EXPECT_EQ(answer["ticket"]["number"], c.words.at(1));
    EXPECT_EQ(answer["acl"], "lrtueahx");
    for (const std::string& m : Messages(answer)) EXPECT_FALSE(m.starts_with("ERR ")) << m;
    // The answer shows the ticket as it now is on disk.
    EXPECT_EQ(json_writer::To_Pretty(answer["ticket"]) + "\n", Ticket_File(silo_, c.words.at(1)));

    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "nocache");
    ASSERT_EQ(Tidewell(words).exit_status, 0);
    for (const std::string& number : c.tickets) {
      EXPECT_EQ(Ticket_File(silo_, number), Ticket_File(twin, number)) << number;
      EXPECT_EQ(History_File(silo_, number), History_File(twin, number)) << number;
    }
  }
  // The history lines name the web user.
  EXPECT_NE(History_File(silo_, "0001").find(R"("change":"title_change","who":"alice")"),
            std::string::npos);
}

TEST_F(Twdesk_Write, RefusedUpdatesLeaveTheFilesAndAnswerTheTicketWithTheRefusal) {
  Start();
  const auto before = Snapshot();
  const std::string denied = "PERMISSION_DENIED: ";
  struct Case {
    std::string body;
    Lines messages;
    bool ticket_shown = true;
  };
  const std::vector<Case> cases = {
      // Refused by the gate.
      {R"({"operation": "newticket", "number": "0001", "title": "Another"})",
       {"ERR |This operation is not handled via this API call (ERR066)"}},
      {R"({"operation": "removepropertyk", "number": "0001", "key": "Size"})",
       {"ERR |This operation is not allowed via the web interface (ERR065)"}},
      {R"({"operation": "removefile", "number": "0001"})",
       {"ERR |You must give the number of the attachment (ERR980)"}},
      // Refused by the dispatcher with a message.
      {R"({"operation": "changeproperty", "number": "0001", "key": "Merged", "old_value": "a",
           "new_value": "b"})",
       {"ERR |Change this property via set_status (ERR167)"}},
      // Refused by the access rules with an exception, which leaves the
      // exclusive lock with the request until the ticket is shown.
      {R"({"operation": "addtag", "number": "0003", "tag": "mine"})",
       {"ERR |ACL: permission denied", "ERR |Exception during operation (ERR100), " + denied,
        "WARN|Attempting to get read lock, but already have an exclusive lock (WRN182)"}},
      // No ticket to show: an unknown operation reads no number, and the
      // refusal is the whole answer.
      {R"({"operation": "AddTag", "number": "0001", "tag": "mine"})",
       {"ERR |No recognised command given. (ERR144)",
        "ERR |This operation is not allowed via the web interface (ERR065)"},
       false},
      {R"({"operation": "newticket"})",
       {"ERR |This operation is not handled via this API call (ERR066)"},
       false},
      // A change of no ticket: the exclusive lock it leaves goes back with
      // the request, nothing showing the ticket in between.
      {R"({"operation": "addtag", "number": "0009", "tag": "mine"})",
       {"ERR |Exception during operation (ERR100), CONSTRAINT_ERROR: Ticket “0009” does not "
        "appear to exist in this silo (ERR031)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JSON_Value answer = Api("/api/update", c.body);
    EXPECT_EQ(Messages(answer), c.messages);
    EXPECT_EQ(answer.contains("result"), c.ticket_shown);
    if (c.ticket_shown) {
      EXPECT_EQ(answer["result"], "ticket");
      EXPECT_EQ(json_writer::To_Pretty(answer["ticket"]) + "\n",
                Ticket_File(silo_, answer["ticket"]["number"]));
    } else {
      EXPECT_EQ(Keys(answer), std::vector<std::string>{"msgs"});
    }
  }
  EXPECT_EQ(Snapshot(), before);
  // The lock the refused change left was given back: a change goes through.
  EXPECT_EQ(
      Messages(Api("/api/update", R"({"operation": "addtag", "number": "0002", "tag": "t"})")),
      Lines{});
  EXPECT_EQ(desk_->Output().find("(ERR365)"), std::string::npos) << desk_->Output();

  // An update body that is not JSON gets the request handler's failure answer.
  const auto broken = Post("/api/update", R"({"operation": "addtag", "number": "0002")");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 501);
  EXPECT_EQ(broken->body, "<p>ERR373</p>");
}

// An update that would take the ticket file past the 64 MiB a reader takes
// is answered as not saved, every file as it was; the ticket is still
// shown, and an update that stays under the bound is saved.
TEST_F(Twdesk_Write, AnUpdatePastTheFileBoundIsAnsweredAsNotSaved) {
  Fill_Ticket("0002", 3000);
  Start();
  const auto before = Snapshot();
  const JSON_Value refused = Api("/api/update", R"({"operation": "addentry", "number": "0002",
      "comment": ")" + std::string(5000, 'y') + R"("})");
  const Lines messages = Messages(refused);
  // The refusal alone, in its own words: no exception, no failure kind.
  ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
  EXPECT_TRUE(messages[0].starts_with(
                  "ERR |The change of ticket “0002” is not saved: its ticket file would hold ") &&
              messages[0].ends_with(" bytes, more than the 67108864 it may (ERR655)"))
      << messages[0];
  EXPECT_EQ(refused["result"], "ticket");
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_EQ(Get("/api/ticket/0002")["result"], "ticket");
  const JSON_Value saved =
      Api("/api/update", R"({"operation": "addentry", "number": "0002", "comment": "short"})");
  EXPECT_EQ(Messages(saved), Lines{});
  EXPECT_NE(Ticket_File(silo_, "0002").find("\"short\""), std::string::npos);
}

// An update saved on a ticket whose history holds a damaged line before its
// end is answered as saved, with the warning that names the file and line.
TEST_F(Twdesk_Write, AnUpdateSavedBesideADamagedHistoryLineIsAnsweredAsSaved) {
  Start();
  const std::string history = silo_ + "/data/history/0002.json";
  std::string text = misc::Read_Whole_File(history);
  text.insert(text.find('\n') + 1, "{\"garbled\n");
  misc::Write_Whole_File_Binary(history, text);
  const JSON_Value saved =
      Api("/api/update", R"({"operation": "addentry", "number": "0002", "comment": "kept"})");
  const Lines messages = Messages(saved);
  const bool said = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.starts_with(
               "WARN|The change of ticket “0002” is saved, but the ticket cannot be "
               "shown: ") &&
           m.find("line 2 of file “" + history + "”") != std::string::npos &&
           m.ends_with("(WRN664)");
  });
  EXPECT_TRUE(said) << ::testing::PrintToString(messages);
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("ERR217"), std::string::npos) << m;
    EXPECT_EQ(m.find("_ERROR"), std::string::npos) << m;
  }
  EXPECT_NE(Ticket_File(silo_, "0002").find("\"kept\""), std::string::npos);
  // The ticket's own page names the file and the line too, as the command
  // line does, and says what to do.
  const Lines shown = Messages(Get("/api/ticket/0002"));
  const bool named = std::any_of(shown.begin(), shown.end(), [&](const std::string& m) {
    return m.starts_with("ERR |The line is no history item: ") &&
           m.find("line 2 of file “" + history + "”") != std::string::npos &&
           m.ends_with("; repair that line, or remove it");
  });
  EXPECT_TRUE(named) << ::testing::PrintToString(shown);
}

TEST_F(Twdesk_Write, NewTicketsAreCreatedOrRefusedWithTheirMessages) {
  Start();
  struct Case {
    std::string body;
    std::string new_number;  // "-": no new_number
    Lines messages;
  };
  const std::vector<Case> cases = {
      {R"({"title": "  New   one ", "crule": "bug", "summary": "Some\ntext", "operation": null})",
       "0004",
       {"INFO|New ticket is 0004"}},
      {R"({"crule": "bug"})",
       "-",
       {"ERR |You must give a title for a new ticket (ERR067)",
        "ERR |Error during ticket creation (ERR098)"}},
      {R"({"title": 7, "crule": "bug"})",
       "-",
       {"ERR |You must give a title for a new ticket (ERR067)",
        "ERR |Error during ticket creation (ERR098)"}},
      {R"({"title": "   ", "crule": "bug"})",
       "-",
       {"ERR |Exception during ticket creation (ERR099)"}},
      // A creation rule the user may not use.
      {R"({"title": "Hidden", "crule": "secret"})",
       "-",
       {"ERR |ACL: permission denied", "ERR |Exception during ticket creation (ERR099)"}},
      // One the access rules allow but no creation rule defines: the
      // dispatcher refuses with a message, and the number is empty.
      {R"({"title": "Ghost", "crule": "gone"})",
       "",
       {"ERR |Didn't match the creation rule! (ERR122)"}},
      {R"({"title": "Broken", "crule": "bug")",
       "-",
       {"ERR |Exception during ticket creation (ERR099)"}},
      {R"(["title", "List"])", "-", {"ERR |Exception during ticket creation (ERR099)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JSON_Value answer = Api("/api/newticket", c.body);
    EXPECT_FALSE(answer.contains("result"));
    EXPECT_EQ(answer.contains("new_number"), c.new_number != "-");
    if (c.new_number != "-") {
      EXPECT_EQ(answer["new_number"], c.new_number);
    }
    EXPECT_EQ(Messages(answer), c.messages);
  }
  const auto made = nlohmann::json::parse(Ticket_File(silo_, "0004"));
  EXPECT_EQ(made["title"], "New one");
  EXPECT_EQ(made["summary"], "Some\ntext");
  EXPECT_NE(History_File(silo_, "0004")
                .find(R"("who":"alice","what":"Ticket created with crule \u201Cbug\u201D")"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(silo_ + "/data/tickets/0005.json"));
}

// The text of a batch answer with clock times and durations made fixed.
std::string Batch_Result(const JSON_Value& answer) {
  return test::Normalised(answer.at("batch_result").get<std::string>());
}

TEST_F(Twdesk_Write, BatchLinesRunAsTheWebUserAndAnswerTheirOutput) {
  Start("carol");
  const JSON_Value answer = Api("/api/batch", JSON_Value{{"batch_input",
                                                          "  ag 0002 blue\r\n"
                                                          "ss 0002\r open\n"
                                                          "\n"
                                                          "   \n"
                                                          "lt g=blue n\n"
                                                          "af 0001 " +
                                                              home_.path() +
                                                              "/plan.txt c\n"
                                                              "as /tmp/elsewhere\n"
                                                              "ag 0002\n"
                                                              "frobnicate\n"
                                                              "st 0002 \"Fix the blue gate\""}}
                                                  .dump());
  EXPECT_EQ(Keys(answer), (std::vector<std::string>{"result", "batch_result", "msgs"}));
  EXPECT_EQ(answer["result"], "batch");
  EXPECT_EQ(Messages(answer), Lines{});
  const std::string plan = home_.path() + "/plan.txt";
  EXPECT_EQ(Batch_Result(answer),
            "Command: “ag 0002 blue”\n"
            "INFO === === Command: “ag 0002 blue” === ===\n"
            "\n\n\n"
            "Command: “ss 0002 open”\n"
            "INFO === === Command: “ss 0002 open” === ===\n"
            "\n\n\n"
            "Command: “lt g=blue n”\n"
            "INFO === === Command: “lt g=blue n” === ===\n"
            "VRB  Considered 3 tickets in <t> seconds.\n"
            "VRB  Sorting 1 ticket took <t> seconds.\n"
            "INFO Found one ticket matching search selector.\n"
            "\n"
            "0002 :: Open :: Fix the gate\n"
            "  blue  Opened_by:alice\n"
            "Opened <when>, last update <when>\n"
            "\n\n\n"
            "Command: “af 0001 " +
                plan +
                " c”\n"
                "Refusing this operation via via batch interface (WRN287).\n"
                "No_op is set (WRN289).\n"
                "Command: “as /tmp/elsewhere”\n"
                "No_op is set (WRN289).\n"
                "Command: “ag 0002”\n"
                "No_op is set (WRN289).\n"
                "Command: “frobnicate”\n"
                "INFO === === Command: “frobnicate” === ===\n"
                "\n =!= =!= =!= \nNo recognised command given. (ERR106)\n =!= =!= =!= \n\n"
                "\n\n\n"
                "Command: “st 0002 \"Fix the blue gate\"”\n"
                "INFO === === Command: “st 0002 \"Fix the blue gate\"” === ===\n"
                "\n\n\n");
  const auto gate = nlohmann::json::parse(Ticket_File(silo_, "0002"));
  EXPECT_EQ(gate["title"], "Fix the blue gate");
  EXPECT_EQ(gate["status"], "Open");
  EXPECT_EQ(gate["tags"], nlohmann::json::array({"blue"}));
  // Every change was made as the web user, and the refused line read no file.
  const std::string history = History_File(silo_, "0002");
  for (const char* change : {"tag_change", "status_change", "title_change"}) {
    EXPECT_NE(history.find(std::string(R"("change":")") + change + R"(","who":"carol")"),
              std::string::npos)
        << change;
  }
  EXPECT_EQ(nlohmann::json::parse(Ticket_File(silo_, "0001"))["attachments"].size(), 1u);
}

TEST_F(Twdesk_Write, BatchFailuresDropTheOutputAndAclBatchChoosesWhoMayRunBatches) {
  Start("carol");
  const auto batch = [&](const std::string& input) {
    return Api("/api/batch", JSON_Value{{"batch_input", input}}.dump());
  };
  // Nothing but empty lines: an empty output.
  JSON_Value answer = batch("\n \r\n   ");
  EXPECT_EQ(answer["result"], "batch");
  EXPECT_EQ(answer["batch_result"], "");

  // Input that is not text runs nothing.
  answer = Api("/api/batch", R"({"batch_input": ["ag 0002 x"]})");
  EXPECT_EQ(Keys(answer), std::vector<std::string>{"msgs"});
  EXPECT_EQ(Messages(answer), Lines{"ERR |Missing batch input data! (ERR282)"});

  // A line that cannot be split ends the batch: the lines before it made
  // their changes, the output is dropped, the lines after it do not run.
  std::size_t mark = desk_->Output().size();
  answer = batch("ag 0002 green\nag 0002 \"half\nag 0002 never");
  EXPECT_EQ(Keys(answer), std::vector<std::string>{"msgs"});
  EXPECT_EQ(Messages(answer), Lines{"ERR |Exception during operation (ERR278)"});
  EXPECT_NE(Console_Since(mark).find("\n =!= =!= =!= \nException during operation (ERR279): "
                                     "PARSE_ERROR: Can't parse this line "),
            std::string::npos)
      << Console_Since(mark);
  EXPECT_EQ(nlohmann::json::parse(Ticket_File(silo_, "0002"))["tags"],
            nlohmann::json::array({"green"}));

  // So does a line the access rules refuse the user.
  const std::string locked = Ticket_File(silo_, "0003");
  answer = batch("ag 0003 mine");
  EXPECT_EQ(Keys(answer), std::vector<std::string>{"msgs"});
  EXPECT_EQ(Messages(answer), Lines{"ERR |Exception during operation (ERR278)"});
  EXPECT_EQ(Ticket_File(silo_, "0003"), locked);

  // acl_batch present and empty: nobody; naming the user in other letter
  // case: the user.
  Edit_Config(
      [](nlohmann::ordered_json& config) { config["acl_batch"] = nlohmann::json::array(); });
  Reload();
  mark = desk_->Output().size();
  answer = batch("ag 0002 denied");
  EXPECT_EQ(Keys(answer), std::vector<std::string>{"msgs"});
  EXPECT_EQ(Messages(answer), (Lines{"ERR |ACL: permission denied for batch API",
                                     "ERR |Exception during operation (ERR278)"}));
  EXPECT_NE(Console_Since(mark).find(" =!= =!= =!= \nACL: permission denied for batch API\n"),
            std::string::npos);
  EXPECT_NE(Console_Since(mark).find("Exception during operation (ERR279): PERMISSION_DENIED: \n"),
            std::string::npos);
  Edit_Config([](nlohmann::ordered_json& config) { config["acl_batch"] = {"bob", "CAROL"}; });
  Reload();
  answer = batch("ag 0002 admitted");
  EXPECT_EQ(answer["result"], "batch");
  EXPECT_EQ(nlohmann::json::parse(Ticket_File(silo_, "0002"))["tags"],
            nlohmann::json::array({"green", "admitted"}));
}

TEST_F(Twdesk_Write, ScriptCallsCheckBodyTokenCommandAndContentsInThisOrder) {
  misc::Write_Whole_File(silo_ + "/meta/serverconfig.json",
                         R"({"ex_auth_tokens": ["other-token", ")" + k_token + R"(", ""]})");
  Start();
  const std::string token = R"("auth_token": ")" + k_token + R"(", )";
  const std::string refused = "";  // an empty text/html answer
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;   // the body; JSON when the status is 200
    std::string console;  // what the console shows for it
  };
  const std::vector<Case> cases = {
      {"/exapi/newticket", "{", 501, "<p>ERR373</p>", "JSON_PARSE_ERROR: <data>: parse error"},
      {"/exapi/newticket", R"({"title": "T"})", 401, refused,
       "WARN EXAPI request without auth_token (WRN434)\n"},
      {"/exapi/newticket", R"({"auth_token": 7, "title": "T"})", 401, refused,
       "WARN EXAPI request auth_token isn't string (WRN439)\n"},
      {"/exapi/newticket", R"({"auth_token": "TOK-9F2C-SECRET", "title": "T"})", 401, refused,
       "WARN EXAPI request auth_token isn't one of the 3 configured tokens (WRN440)\n"},
      // An empty token is configured, but admits nobody.
      {"/exapi/update", R"({"auth_token": "", "operation": "addtag"})", 401, refused, "(WRN440)"},
      // The token before the command.
      {"/exapi/nothing", R"({"auth_token": "wrong"})", 401, refused, "(WRN440)"},
      // Only the outer object's member counts, the last of two.
      {"/exapi/newticket", R"({"x": {)" + token + R"("y": 1}, "title": "T"})", 401, refused,
       "(WRN434)"},
      {"/exapi/newticket", "[{" + token + R"("title": "T"}])", 401, refused, "(WRN434)"},
      {"/exapi/newticket", "{" + token + R"("auth_token": ["x"], "title": "T"})", 401, refused,
       "(WRN439)"},
      // A body whose value would cost far more than its text.
      {"/exapi/update",
       "{" + token + R"("operation": "addtag", "number": "0001", "tag": "t", "x": [)" +
           [] {
             std::string ones;
             for (int i = 0; i < 20000; ++i) ones += i == 0 ? "1" : ",1";
             return ones;
           }() +
           "]}",
       400, refused, "(ERR619)"},
      {"/exapi/NewTicket", "{" + token + R"("title": "T", "crule": "bug"})", 400, refused,
       "WARN Bad EXAPI request: didn't match operation (ERR435)\n"},
      {"/exapi/newticket", "{" + token + R"("crule": "bug"})", 400, refused,
       "WARN Bad EXAPI request: no title (ERR436)\n"},
      {"/exapi/newticket", "{" + token + R"("title": "", "crule": "bug"})", 400, refused,
       "WARN Bad EXAPI request: Exception during ticket creation (ERR438)\n"},
      {"/exapi/newticket", "{" + token + R"("title": "T", "crule": "bug", "tags": "a b"})", 400,
       refused, "(ERR438)"},
      {"/exapi/newticket", "{" + token + R"("title": "T", "crule": "secret"})", 400, refused,
       "(ERR438)"},
      // Refused by the dispatcher with a message: nothing was created.
      {"/exapi/newticket", "{" + token + R"("title": "T", "crule": "gone"})", 400, refused,
       "WARN Bad EXAPI request: no ticket was created (WRN982)\n"},
      {"/exapi/newticket",
       "{" + token +
           R"("title": "From a script", "crule": "bug", "summary": "Line one\nLine two",
              "tags": ["two   words"], "properties": [{"key": "Size", "value": "M"}]})",
       200, "{\n  \"new_number\": \"0004\"\n}", ""},
      {"/exapi/update", "{" + token + R"("operation": "addtag", "number": "0004", "tag": "t"})",
       200, "{\n  \"result\": \"ok\"\n}", ""},
      {"/exapi/update", "{" + token + R"("operation": "newticket", "title": "T"})", 400, refused,
       ""},
      {"/exapi/update", "{" + token + R"("number": "0004"})", 400, refused,
       "WARN Bad EXAPI request: Exception during ticket update (ERR491)CONSTRAINT_ERROR: The "
       "update request has no text “operation” (ERR986)\n"},
      // The operation raised: the access rules refuse the locked ticket.
      {"/exapi/update", "{" + token + R"("operation": "addtag", "number": "0003", "tag": "t"})",
       200, "{\n  \"result\": \"nope\"\n}",
       "\n =!= =!= =!= \nBad EXAPI request: Exception during operation (ERR490), "
       "PERMISSION_DENIED: \n =!= =!= =!= \n"},
      // The operation refused with a message.
      {"/exapi/update",
       "{" + token +
           R"("operation": "changeproperty", "number": "0004", "key": "Merged",
              "old_value": "a", "new_value": "b"})",
       200, "{\n  \"result\": \"nope\"\n}",
       "WARN Bad EXAPI request: the operation reported an error (WRN983)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 200));
    const std::size_t mark = desk_->Output().size();
    const auto result = Post(c.path, c.body, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.answer);
    if (c.status == 200) {
      EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(result->get_header_value("Cache-Control"),
                "no-store, no-cache, max-age=0, s-maxage=0");
    } else {
      EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
    }
    EXPECT_NE(Console_Since(mark).find(c.console), std::string::npos) << Console_Since(mark);
  }

  const auto made = nlohmann::json::parse(Ticket_File(silo_, "0004"));
  EXPECT_EQ(made["title"], "From a script");
  EXPECT_EQ(made["tags"], nlohmann::json::array({"two words", "t"}));
  EXPECT_EQ(made["properties"][1], (nlohmann::json{{"key", "Size"}, {"value", "M"}}));
  const std::string history = History_File(silo_, "0004");
  EXPECT_NE(history.find(R"("change":"created","who":"-EXAPI-")"), std::string::npos) << history;
  EXPECT_NE(history.find(R"("change":"tag_change","who":"-EXAPI-")"), std::string::npos);
  EXPECT_FALSE(fs::exists(silo_ + "/data/tickets/0005.json"));

  // The token, and the wrong ones offered, are never shown: not on the
  // console, not in the silo's logs (the answers were compared whole).
  desk_->Keys("q");
  EXPECT_EQ(desk_->Finish(), 0);
  std::string logs;
  for (const auto& entry : fs::directory_iterator(silo_ + "/logs")) {
    logs += misc::Read_Whole_File(entry.path().string());
  }
  desk_.reset();
  const std::string console = misc::Read_Whole_File(home_.path() + "/twdesk.out");
  EXPECT_EQ(misc::To_Lower(console).find("9f2c"), std::string::npos);
  EXPECT_EQ(misc::To_Lower(logs).find("9f2c"), std::string::npos);
}

}  // namespace
}  // namespace tw
