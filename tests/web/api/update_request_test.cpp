// The update request parser and the operation gate as one table of cases:
// what each body sets in the request, which messages it gives, and whether
// the gate lets it run.
#include "web/api/update_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "operations/operation_table.hpp"
#include "support/listing_silo.hpp"

namespace tw {
namespace {

using Messages = std::vector<std::string>;

// Messages are compared whole, ERR code included, so new wording in the parser or the gate must be
// repeated here.
const std::string k_refused = "This operation is not allowed via the web interface (ERR065)";
const std::string k_own_call = "This operation is not handled via this API call (ERR066)";
const std::string k_unknown = "No recognised command given. (ERR144)";
// Expected in two situations: a status word that isn't recognised, whatever the operation, and a
// setstatus that ends up with no status. A setstatus with a bad word gives it once, not twice.
const std::string k_bad_status = "Couldn't determine required status (ERR107)";

// Gives each test its own silo with two tickets. Ticket 0002 is the existing target that the
// "merged" case points to, and number 99 must stay absent, because another case expects the lookup
// of it to fail.
class Update_Request : public ::testing::Test {
 protected:
  Update_Request() {
    silo.Add({"0001", "One"});
    silo.Add({"0002", "Two"});
  }

  // What one body produced, copied out so that it can be examined after the context that held it
  // is gone.
  struct Outcome {
    Messages messages;
    bool refused = false;
    Operation_Request request;
  };
  // Sends one body through the parser and then the gate, in a context made for this call, so
  // fields and messages of one case can't reach the next. The gate needs the parser's result as
  // well as the context, which fixes the order of the two calls.
  Outcome Run(const std::string& body) {
    auto ctx = silo.Context();
    const web_api::Update_Parse parse = web_api::Parse_Update_Request(body, *ctx);
    Outcome outcome;
    outcome.refused = web_api::Check_Operation_Allowed(*ctx, parse);  // true means refused
    // Messages are collected after both steps, so the list holds the parser's messages first and
    // the gate's after them. The expected lists below rely on that order. A message of another
    // level fails the test with its text shown, yet is still added to the list.
    for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) {
      EXPECT_EQ(m.D, Message_Level::ERROR) << m.G;
      outcome.messages.push_back(m.G);
    }
    // The context is local to this call, so the request is returned as a copy and not by
    // reference.
    outcome.request = ctx->Request;
    return outcome;
  }

  test::Listing_Silo silo;
};

// Drives the real operation table rather than a list of its own, so an operation added there can't
// go untested. All values are supplied each time, which leaves the operation itself as the reason
// for a refusal.
TEST_F(Update_Request, EveryCommandWordGetsItsVerdict) {
  // Every value an operation could need, all valid.
  const std::string values =
      R"("number": "0001", "title": "T", "summary": "S", "status": "open", "tag": "t",
         "comment": "c", "filename": "f", "file_num": 1, "entry_num": 1, "key": "k",
         "value": "v", "old_value": "o", "new_value": "n")";
  // "" : allowed.
  const std::map<std::string, std::string> verdicts = {
      {"createsilo", k_refused},
      {"addsilo", k_refused},
      {"removesilo", k_refused},
      {"setactivesilo", k_refused},
      {"dumptcachen", k_refused},
      {"buildcache", k_refused},
      {"aclcheckcrule", k_refused},
      {"aclchecktickets", k_refused},
      {"aclcheckusertickets", k_refused},
      {"showsilos", k_refused},
      {"newticket", k_own_call},
      {"importticket", k_refused},
      {"cloneticket", k_refused},
      {"settitle", ""},
      {"setsummary", ""},
      {"setstatus", ""},
      {"addtag", ""},
      {"removetag", ""},
      {"addentry", ""},
      {"copyfile", k_refused},
      {"removefile", ""},
      {"showticket", k_own_call},
      {"removeentry", ""},
      {"sendemail", "This operation is not implemented via the web interface (ERR071)"},
      {"addproperty", ""},
      {"changeproperty", ""},
      {"removepropertykv", ""},
      {"removepropertyk", k_refused},
      {"selecttickets", k_own_call},
      {"listticketnumbers", k_refused},
      {"counttickets", k_refused},
      {"listtags", k_refused},
      {"listpropertiesk", k_refused},
      {"listpropertieskv", k_refused},
      {"showactivity", k_refused},
      {"showcalendar", k_refused},
      {"help", k_refused},
  };
  // Counts the rows that were tried, for the comparison with the verdict map after the loop.
  std::size_t named = 0;
  for (const operations::Operation_Row& row : operations::Operation_Table()) {
    // A row without a long name has no word that a body could give, so there is nothing to send
    // for it.
    if (row.Long_Name.empty()) continue;
    ++named;
    const std::string word(row.Long_Name);
    SCOPED_TRACE(word);
    // For settitle this builds {"operation": "settitle", "number": "0001", "title": "T", ...},
    // with the same values following each word.
    const Outcome o = Run(R"({"operation": ")" + word + "\", " + values + "}");
    // The parser sets the operation even when the gate then refuses it, so this holds for refused
    // words too.
    EXPECT_EQ(o.request.Operation, row.Op);
    // A table row with no entry in the map makes at() throw, which fails the test: a new operation
    // needs a decision here about whether the web interface may run it.
    const std::string& verdict = verdicts.at(word);
    EXPECT_EQ(o.refused, !verdict.empty());
    // The refusal has to be the sole message. A parser complaint about one of the supplied values
    // would lengthen the list and fail here.
    EXPECT_EQ(o.messages, verdict.empty() ? Messages{} : Messages{verdict});
  }
  // Catches the opposite gap to at(): a map entry whose word has left the operation table. With
  // one such entry, named is one less than the size of the map.
  EXPECT_EQ(named, verdicts.size());
}

TEST_F(Update_Request, BodiesGiveTheirFieldsMessagesAndVerdicts) {
  // Start of the message for an empty title or number, which is reported as PROGRAM_ERROR. The
  // range cases write their text out because they are reported as RANGE_ERROR. In both, the inner
  // error keeps its own code and ERR102 is added behind it.
  const std::string eol = "Exception during parameter parsing, PROGRAM_ERROR: ";
  // One body and what it must lead to. The default check does nothing, so a row can end after its
  // verdict when the messages already say enough, and the loop can call check without testing it.
  struct Case {
    std::string body;
    Messages messages;
    bool refused;
    std::function<void(const Operation_Request&)> check = [](const Operation_Request&) {};
  };
  // Where reading fails, the list shows the stages in turn: the key that failed, the exception
  // with its cause, then what the gate misses as a result. For file_num 0 that is ERR160, then
  // ERR987 inside ERR102, then ERR980.
  const std::vector<Case> cases = {
      // The word exactly: no letter case, separators or abbreviations.
      {R"({"operation": "SetStatus", "number": "0001", "status": "open"})",
       {k_unknown, k_refused},
       true,
       [](const Operation_Request& r) {
         // The unknown word leaves NO_OP behind, and the gate refuses that as well, which is why
         // these rows expect two messages.
         EXPECT_EQ(r.Operation, Operation::NO_OP);
         EXPECT_TRUE(r.Number.empty());  // nothing is read after an unknown word
       }},
      {R"({"operation": "set_status"})", {k_unknown, k_refused}, true},
      {R"({"operation": "ss"})", {k_unknown, k_refused}, true},
      {R"({"operation": ""})", {k_unknown, k_refused}, true},
      // Conversions.
      {R"({"operation": "addtag", "number": "ab-12", "tag": "  two   words "})",
       {},
       false,
       [](const Operation_Request& r) {
         // The number loses its separator and goes to upper case, while the tag loses its outer
         // spaces and has the inner run cut to one. The summary in the next row gets no such
         // treatment: its spaces and line break must come through unchanged.
         EXPECT_EQ(r.Number.str(), "AB12");
         EXPECT_EQ(r.Tag.str(), "two words");
       }},
      {R"({"operation": "setsummary", "number": "1", "summary": "  two\n lines "})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_EQ(r.Summary.str(), "  two\n lines "); }},
      {R"({"operation": "setstatus", "number": "1", "status": "Abandoned"})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_EQ(r.Status, Status::GAVEUP); }},
      {R"({"operation": "setstatus", "number": "1", "status": "DEFERRED"})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_EQ(r.Status, Status::DEFERRED); }},
      {R"({"operation": "removefile", "number": "1", "file_num": 2147483647})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_EQ(r.File_Num, 2147483647); }},
      // Keys of another JSON type, or null, are ignored: the gate then finds
      // the value missing.
      {R"({"operation": "settitle", "number": "1", "title": 7})",
       {"You must give a title when updating (ERR068)"},
       true},
      {R"({"operation": "addtag", "number": "1", "tag": null})",
       {"You must give a non-empty tag (ERR069)"},
       true},
      {R"({"operation": "addentry", "number": "1", "comment": ["c"]})",
       {"You must give a non-empty comment (ERR070)"},
       true},
      {R"({"operation": "removefile", "number": "1", "file_num": "3"})",
       {"You must give the number of the attachment (ERR980)"},
       true,
       [](const Operation_Request& r) { EXPECT_EQ(r.File_Num, Operation_Request{}.File_Num); }},
      {R"({"operation": "removefile", "number": "1", "file_num": 2.0})",
       {"You must give the number of the attachment (ERR980)"},
       true},
      {R"({"operation": "removeentry", "number": "1", "entry_num": true})",
       {"You must give the number of the entry (ERR981)"},
       true},
      {R"({"operation": "setstatus", "number": "1", "status": 3})", {k_bad_status}, true},
      {R"({"operation": "settitle", "number": 1, "title": "T"})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_TRUE(r.Number.empty()); }},
      // Whole numbers out of range stop the reading; the gate then finds
      // the number missing.
      {R"({"operation": "removefile", "number": "1", "file_num": 0})",
       {"Exception while parsing Positive payload for key “file_num” (ERR160)",
        "Exception during parameter parsing, RANGE_ERROR: A whole number from 1 to 2147483647 "
        "is needed (ERR987) (ERR102)",
        "You must give the number of the attachment (ERR980)"},
       true},
      {R"({"operation": "removeentry", "number": "1", "entry_num": 2147483648})",
       {"Exception while parsing Positive payload for key “entry_num” (ERR160)",
        "Exception during parameter parsing, RANGE_ERROR: A whole number from 1 to 2147483647 "
        "is needed (ERR987) (ERR102)",
        "You must give the number of the entry (ERR981)"},
       true},
      {R"({"operation": "removeentry", "number": "1", "entry_num": -3})",
       {"Exception while parsing Positive payload for key “entry_num” (ERR160)",
        "Exception during parameter parsing, RANGE_ERROR: A whole number from 1 to 2147483647 "
        "is needed (ERR987) (ERR102)",
        "You must give the number of the entry (ERR981)"},
       true},
      // A reader failure stops the reading: "tag" after "title" is not read.
      {R"({"operation": "addtag", "number": "1", "title": " ", "tag": "x"})",
       {"Exception while parsing OLS payload for key “title” (ERR159)",
        eol + "Empty OLS type is not allowed (ERR097) (ERR102)",
        "You must give a non-empty tag (ERR069)"},
       true,
       [](const Operation_Request& r) { EXPECT_TRUE(r.Tag.empty()); }},
      {R"({"operation": "settitle", "number": "1", "title": ""})",
       {"Exception while parsing OLS payload for key “title” (ERR159)",
        eol + "Empty OLS type is not allowed (ERR097) (ERR102)",
        "You must give a title when updating (ERR068)"},
       true},
      {R"({"operation": "addtag", "number": "-", "tag": "x"})",
       {"Exception while parsing TNS payload for key “number” (ERR158)",
        eol + "Empty TNS type is not allowed (ERR096) (ERR102)",
        "You must give a non-empty tag (ERR069)"},
       true},
      // An unknown status does not: "tag" after it is read.
      {R"({"operation": "addtag", "number": "1", "status": "d", "tag": "x"})",
       {k_bad_status},
       true,
       [](const Operation_Request& r) { EXPECT_EQ(r.Tag.str(), "x"); }},
      {R"({"operation": "setstatus", "number": "1", "status": ""})", {k_bad_status}, true},
      // Values an allowed operation needs.
      {R"({"operation": "setstatus", "number": "1"})", {k_bad_status}, true},
      {R"({"operation": "removefile", "number": "1"})",
       {"You must give the number of the attachment (ERR980)"},
       true},
      {R"({"operation": "removeentry", "number": "1"})",
       {"You must give the number of the entry (ERR981)"},
       true},
      {R"({"operation": "addproperty", "number": "1", "key": "k"})",
       {"You must give both non-empty key and value (ERR072)"},
       true},
      {R"({"operation": "removepropertykv", "number": "1", "value": "v"})",
       {"You must give both non-empty key and value (ERR072)"},
       true},
      {R"({"operation": "changeproperty", "number": "1", "key": "k", "old_value": "o"})",
       {"You must give both non-empty key, old value and new value (ERR152)"},
       true},
      {R"({"operation": "setstatus", "number": "1", "status": "Merged"})",
       {"Duplicate and Merged require an existing ticket.  I can't find a ticket with number "
        "“” (ERR145)"},
       true},
      {R"({"operation": "setstatus", "number": "1", "status": "du", "other_ticket": "99"})",
       {"Duplicate and Merged require an existing ticket.  I can't find a ticket with number "
        "“99” (ERR145)"},
       true},
      {R"({"operation": "setstatus", "number": "1", "status": "merged", "other_ticket": "0002"})",
       {},
       false,
       [](const Operation_Request& r) { EXPECT_EQ(r.Other_Ticket.str(), "0002"); }},
      // Keys the parser does not read, and the request's other fields, stay.
      {R"({"operation": "setsummary", "number": "1", "batch_input": "x", "crule": "bug"})",
       {},
       false,
       [](const Operation_Request& r) {
         // The crule key reaches the request although the operation is setsummary, and Via keeps
         // the value it had, since the body has no say in it. The row also shows that setsummary
         // passes the gate without a summary, where settitle needs its title.
         EXPECT_EQ(r.Crule.str(), "bug");
         EXPECT_EQ(r.Via, Interface_Kind::CLI);
         EXPECT_TRUE(r.Search_Key.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome o = Run(c.body);
    // The lists are compared as a whole, so a missing, additional or swapped message fails the
    // case.
    EXPECT_EQ(o.messages, c.messages);
    EXPECT_EQ(o.refused, c.refused);
    c.check(o.request);
  }
}

// A body that yields no operation as text ends in an exception, not in a stored message and a
// refusal. The bodies cover a missing key, a number in its place, an array, JSON cut off inside a
// string, plain text and nothing at all.
TEST_F(Update_Request, BodiesWithoutATextOperationRaiseWithoutQuotingTheBody) {
  const std::vector<std::string> bodies = {"{}",
                                           R"({"operation": 5})",
                                           R"(["settitle"])",
                                           R"({"title": "secret words"})",
                                           R"({"operation": "settitle", "title": "secret words)",
                                           "secret words",
                                           ""};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // A new context for each body, so that the message check at the end of the loop sees this
    // body's messages alone.
    auto ctx = silo.Context();
    try {
      web_api::Parse_Update_Request(body, *ctx);
      // Reached when the parser returns normally. ADD_FAILURE records the failure without leaving
      // the loop, so the remaining bodies are still tried. An exception of a type other than
      // Coded_Error isn't caught here and fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const Coded_Error& e) {
      // The marker word stands in the bodies with user text, one of them malformed, so an error
      // that quotes its input at the point of failure is noticed.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    // The exception is the whole report: a stored message as well would tell the caller of the
    // same failure twice.
    EXPECT_TRUE(ctx->Message_Handler->Take_Messages().empty());
  }
}

}  // namespace
}  // namespace tw
