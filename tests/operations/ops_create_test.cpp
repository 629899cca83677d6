/*
 * Checks ticket creation end to end: new tickets, imports and clones are run against a temporary
 * silo, and the resulting files, state, messages and notices are compared with exact expected
 * values. Most tests seed the numbering state, fill in the request through new_ticket, call Run or
 * Run_Failure, and then read the silo back. Refusals are judged by comparing snapshots taken
 * before and after, with the state file checked apart where it may change. Two tests put a failing
 * file system in place to fix the order of the steps: the state is saved first, then the number is
 * told, then the ticket files are written.
 */
#include "operations/ops_create.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/file_system.hpp"
#include "core/misc.hpp"
#include "operations/ops_numbering.hpp"
#include "support/failing_file_system.hpp"
#include "support/ops_silo.hpp"

namespace tw::operations {
namespace {

namespace fs = std::filesystem;
using test::Ops_Silo;
using Lines = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// Fills in a valid request for a new ticket and returns a reference to the one the silo holds, so
// a test can still change fields before it calls Run.
Operation_Request& new_ticket(Ops_Silo& silo, const std::string& crule = "bug") {
  Operation_Request& r = silo.Request(Operation::NEW_TICKET);
  r.Title = To_OLS("Printer jams");
  r.Summary = To_MLS("Paper stuck.");
  r.Crule = To_OLS(crule);
  return r;
}

// The exact bytes the program writes to state.json, without spaces and with a final newline. For
// example, (6, 42) gives {"tickets_issued":6,"previous_ticket_number":42}.
std::string compact_state(long long issued, long long previous) {
  return "{\"tickets_issued\":" + std::to_string(issued) +
         ",\"previous_ticket_number\":" + std::to_string(previous) + "}\n";
}

TEST(Ops_Create, New_Ticket_From_A_Crule_Has_Exact_Files) {
  Ops_Silo silo;
  // The crule is found whatever its letter case, while the history line below keeps the spelling
  // of the request.
  Operation_Request& r = new_ticket(silo, "BUG");
  // Requested tags go after those of the crule and duplicates are kept, so "bug" stands both first
  // and last in the file.
  r.New_Tags = {To_OLS("extra"), To_OLS("bug")};
  // The ${userid} in a requested value is replaced, giving kim-ops. The ${value} and ${x} texts in
  // the expected file stay as they are.
  r.New_Properties = {{To_OLS("Team"), To_OLS("${userid}-ops")}};
  silo.Run();
  EXPECT_EQ(silo.ctx.Response.New_Number.str(), "0001");
  EXPECT_EQ(silo.Messages(), Lines{"INFO|New ticket is 0001"});
  EXPECT_EQ(silo.State(), compact_state(1, 1));
  EXPECT_EQ(silo.Notices, Lines{"0001"});
  EXPECT_EQ(misc::Read_Whole_File(silo.path("data/tickets/0001.json")), R"({
  "number": "0001",
  "title": "Printer jams",
  "summary": "Paper stuck.",
  "status": "New",
  "tags": [
    "bug",
    "kim",
    "for-${value}",
    "extra",
    "bug"
  ],
  "entries": [
    {
      "text": "Initial summary:\nPaper stuck.",
      "entry_number": 1,
      "who": "kim",
      "hidden": false
    }
  ],
  "properties": [
    {
      "key": "Opened_by",
      "value": "kim"
    },
    {
      "key": "Owner",
      "value": "kim"
    },
    {
      "key": "Cost",
      "value": "${x}"
    },
    {
      "key": "acl_ug",
      "value": "kim:a"
    },
    {
      "key": "acl_ug",
      "value": "kim:b"
    },
    {
      "key": "Team",
      "value": "kim-ops"
    }
  ],
  "attachments": [
  ]
}
)");
  // The three timestamps differ from run to run, so they are collapsed to TS before the exact
  // comparison. The pattern also fixes their order and their place at the start of each line.
  const std::string history = std::regex_replace(
      misc::Read_Whole_File(silo.path("data/history/0001.json")),
      std::regex(
          R"("timestamp-iso8601":"[^"]*","timestamp-locale":"[^"]*","timestamp-short":"[^"]*",)"),
      "TS,");
  EXPECT_EQ(history,
            "{TS,\"number\":\"0001\",\"change\":\"created\",\"who\":\"kim\",\"what\":\"Ticket "
            "created with crule \\u201CBUG\\u201D\"}\n"
            "{TS,\"number\":\"0001\",\"change\":\"add_entry\",\"who\":\"kim\",\"what\":\"Add "
            "entry number  1\",\"num2\":1}\n");
}

TEST(Ops_Create, Numeric_Numbers) {
  // With nothing issued yet, numbering begins at the configured start, even when that is 0;
  // otherwise it goes on from the previous number, so 41 leads to 42, written 0042 at width 4. The
  // width is a minimum and never cuts: 1000 stays whole at width 2, and 99999 is followed by
  // 100000 at width 1.
  struct Case {
    long long start;
    int width;
    long long issued, previous;  // state before
    Lines numbers;               // of successive creations
    std::string state_after;
  } cases[] = {
      {0, 4, 0, 0, {"0000", "0001"}, compact_state(2, 1)},
      {1000, 2, 0, 0, {"1000", "1001"}, compact_state(2, 1001)},
      {1, 4, 5, 41, {"0042"}, compact_state(6, 42)},
      {1, 1, 9, 99999, {"100000"}, compact_state(10, 100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers.front());
    Ops_Silo silo([&](Json& config) {
      config["starting_ticket_number"] = c.start;
      config["minimum_ticket_width"] = c.width;
    });
    // Written after the silo is configured and before the first creation; the later creations of a
    // case go on from the state the earlier ones left.
    silo.Put_State(c.issued, c.previous);
    Lines numbers;
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      new_ticket(silo);
      silo.Run();
      numbers.push_back(silo.ctx.Response.New_Number.str());
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(silo.State(), c.state_after);
  }
}

TEST(Ops_Create, Numeric_Numbering_Stops_At_The_64_Bit_Limit) {
  Ops_Silo silo;
  // This is the largest signed 64-bit value, so the next number cannot be represented. The
  // creation has to fail before it writes, which the equal snapshots show.
  silo.Put_State(3, 9223372036854775807LL);
  const auto before = silo.Snapshot();
  new_ticket(silo);
  EXPECT_EQ(silo.Run_Failure(), "Ticket numbering has left the 64-bit range (ERR745)");
  EXPECT_EQ(silo.Snapshot(), before);
}

TEST(Ops_Create, LCG_Numbers_And_Their_Limit) {
  // Builds a configuration step for a given modulus. The next number is (21 * previous + 7) mod
  // modulus, and the pattern AA turns its 8 bits into two letters of four bits each, with A for 0:
  // 64 is 0100 0000 and reads EA.
  auto lcg = [](std::int64_t modulus) {
    return [modulus](Json& config) {
      config["ticket_numbering"] = "LCG";
      config["ticket_number_modulus"] = modulus;
      config["ticket_number_increment"] = 7;
      config["ticket_number_multiplier"] = 21;
      config["ticket_pattern"] = "AA";
      config["ticket_bit_length"] = 8;
    };
  };
  {
    Ops_Silo silo(lcg(100));
    silo.Put_State(1, 10);
    new_ticket(silo);
    silo.Run();
    // (21 * 10 + 7) mod 100 = 17 = 0001 0001
    EXPECT_EQ(silo.ctx.Response.New_Number.str(), "BB");
    EXPECT_EQ(silo.State(), compact_state(2, 17));
    EXPECT_EQ(silo.Messages(), Lines{"INFO|New ticket is BB"});

    // Going back to previous number 10 makes the sequence produce 17 again, whose files now exist.
    // With 90 issued the warning threshold for modulus 100 is reached, so the warning comes once
    // for each number tried. The skipped number counts as issued too, which takes the count from
    // 90 to 92.
    silo.Put_State(90, 10);
    new_ticket(silo);
    silo.Run();
    // 17 is taken by now: the next number of the sequence, (21 * 17 + 7) mod 100 = 64.
    EXPECT_EQ(silo.Messages(),
              (Lines{"WARN|Running out of ticket numbers! (WRN379)",
                     "WARN|Files already exist for ticket “BB”, skipping to the next number "
                     "(WRN744)",
                     "WARN|Running out of ticket numbers! (WRN379)", "INFO|New ticket is EA"}));
    EXPECT_EQ(silo.State(), compact_state(92, 64));
  }
  // As many tickets are issued as the modulus allows, and a modulus of 0 allows none at all. This
  // refusal is a message and not an exception, hence Run and not Run_Failure, and nothing on disk
  // changes.
  for (std::int64_t modulus : {100, 0}) {
    SCOPED_TRACE(modulus);
    Ops_Silo silo(lcg(modulus));
    silo.Put_State(modulus, 3);
    const auto before = silo.Snapshot();
    new_ticket(silo);
    silo.Run();
    EXPECT_EQ(silo.Messages(), Lines{"ERR |Run out of ticket numbers! (ERR378)"});
    EXPECT_EQ(silo.Snapshot(), before);
    EXPECT_TRUE(silo.ctx.Response.New_Number.empty());
  }
  {
    // No state is put here, so the test does not fix which number comes first; it requires only
    // that the number lies in 0 to 99 and that one ticket is counted.
    Ops_Silo silo(lcg(100));
    new_ticket(silo);
    silo.Run();
    EXPECT_EQ(silo.ctx.Tickets_Issued, 1);
    EXPECT_GE(silo.ctx.Previous_Ticket_Number, 0);
    EXPECT_LT(silo.ctx.Previous_Ticket_Number, 100);
  }
  // The expected values fit nine tenths of the modulus rounded to the nearest whole number, with
  // halves going up: 7 gives 6.3 and so 6, while 5 gives 4.5 and so 5.
  struct Threshold {
    std::int64_t modulus, threshold;
  } thresholds[] = {{100, 90}, {7, 6}, {10, 9}, {1, 1}, {0, 0}, {5, 5}};
  for (const Threshold& t : thresholds) {
    EXPECT_EQ(LCG_Warning_Threshold(t.modulus), t.threshold) << t.modulus;
  }
}

TEST(Ops_Create, Taken_Numbers_Are_Skipped) {
  Ops_Silo silo;
  const Ticket old = silo.Add("0001", "Restored from a backup");
  // An attachments directory alone is enough to make a number taken, just as the ticket file of
  // 0001 is. Both skipped numbers count as issued, so the state ends at 3 and 3.
  fs::create_directories(silo.path("data/attachments/0002"));
  const std::string old_file = misc::Read_Whole_File(silo.path("data/tickets/0001.json"));
  new_ticket(silo);
  silo.Run();
  EXPECT_EQ(silo.ctx.Response.New_Number.str(), "0003");
  EXPECT_EQ(silo.Messages(),
            (Lines{"WARN|Files already exist for ticket “0001”, skipping to the next number "
                   "(WRN744)",
                   "WARN|Files already exist for ticket “0002”, skipping to the next number "
                   "(WRN744)",
                   "INFO|New ticket is 0003"}));
  EXPECT_EQ(silo.State(), compact_state(3, 3));
  EXPECT_EQ(misc::Read_Whole_File(silo.path("data/tickets/0001.json")), old_file);
  // Skipping leaves the existing ticket alone: its file is unchanged and no history is started for
  // it.
  EXPECT_TRUE(silo.History("0001").empty());
}

TEST(Ops_Create, Import_Keeps_The_Numbering_State) {
  Ops_Silo silo;
  // The spaces make this text differ from what compact_state returns, so a rewrite of the file
  // shows even though both values stay the same.
  misc::Write_Whole_File(silo.path("meta/state.json"),
                         "{ \"tickets_issued\": 3, \"previous_ticket_number\": 5 }");
  Operation_Request& r = new_ticket(silo, "plain");
  r.Operation = Operation::IMPORT_TICKET;
  // The number is given in lower case, but the ticket is stored and looked up as AB77.
  r.Number = To_TNS("ab77");
  silo.Run();
  EXPECT_TRUE(silo.Messages().empty());
  EXPECT_TRUE(silo.ctx.Response.New_Number.empty());
  EXPECT_EQ(silo.State(), compact_state(3, 5));  // rewritten, same values
  EXPECT_EQ(silo.Properties("AB77"), Lines{"Opened_by=kim"});
  EXPECT_EQ(silo.History("AB77"), (Lines{"created|kim|Ticket created with crule “plain”|0",
                                         "add_entry|kim|Add entry number  1|1"}));
}

TEST(Ops_Create, Refused_Creations_Write_Nothing_But_What_They_Say) {
  // Each case changes a valid request or plants files through set. The failure text is what
  // Run_Failure returns, and it is empty when the refusal comes only as messages. The last field
  // tells whether state.json is written again with its old values, as happens when an import is
  // refused because files exist.
  struct Case {
    const char* name;
    std::function<void(Ops_Silo&, Operation_Request&)> set;
    std::string failure;
    Lines messages;
    bool state_rewritten;
  } cases[] = {
      {"unknown crule",
       [](Ops_Silo&, Operation_Request& r) { r.Crule = To_OLS("nope"); },
       "",
       {"ERR |Didn't match the creation rule! (ERR122)"},
       false},
      {"import onto a ticket file",
       [](Ops_Silo& s, Operation_Request& r) {
         r.Operation = Operation::IMPORT_TICKET;
         r.Number = To_TNS("X1");
         misc::Write_Whole_File(s.path("data/tickets/X1.json"), "old");
       },
       "",
       {"ERR |Files already exist for ticket “X1” (ERR021)"},
       true},
      {"import onto a history file",
       [](Ops_Silo& s, Operation_Request& r) {
         r.Operation = Operation::IMPORT_TICKET;
         r.Number = To_TNS("X1");
         // One file or directory of the ticket is enough to refuse an import; the cases around
         // this one do the same with a ticket file and with attachments. Unlike a new ticket, an
         // import cannot move on to another number.
         misc::Write_Whole_File(s.path("data/history/X1.json"), "old");
       },
       "",
       {"ERR |Files already exist for ticket “X1” (ERR021)"},
       true},
      {"import onto attachments",
       [](Ops_Silo& s, Operation_Request& r) {
         r.Operation = Operation::IMPORT_TICKET;
         r.Number = To_TNS("X1");
         fs::create_directories(s.path("data/attachments/X1"));
       },
       "",
       {"ERR |Files already exist for ticket “X1” (ERR021)"},
       true},
      {"import of a number without a cache bucket",
       [](Ops_Silo&, Operation_Request& r) {
         r.Operation = Operation::IMPORT_TICKET;
         r.Number = To_TNS("9999999999999999999999999999ZZ");
       },
       "Ticket number “9999999999999999999999999999ZZ” is too long for this silo's search "
       "cache (ERR743)",
       {},
       false},
      {"import without a number",
       [](Ops_Silo&, Operation_Request& r) { r.Operation = Operation::IMPORT_TICKET; },
       "Empty TNS type is not allowed (ERR096)",
       {},
       false},
      {"clone of a missing ticket",
       [](Ops_Silo&, Operation_Request& r) {
         r.Operation = Operation::CLONE_TICKET;
         r.Other_Ticket = To_TNS("Z9");
       },
       "Ticket “Z9” does not appear to exist in this silo (ERR031)",
       {},
       false},
      {"clone without read permission",
       [](Ops_Silo& s, Operation_Request& r) {
         // The ticket is added before the user is switched, so it is only the clone request that
         // runs as lister.
         s.Add("S");
         s.User("lister");
         r.Operation = Operation::CLONE_TICKET;
         r.Other_Ticket = To_TNS("S");
       },
       "PERMISSION_DENIED",
       {},
       false},
      {"read-only silo",
       [](Ops_Silo& s, Operation_Request&) { misc::Write_Whole_File(s.path("meta/readonly"), ""); },
       "Attempting operation that will create ticket in silo, but silo is read-only (ERR392)",
       {"INFO|This silo is read-only. (WRN430)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    misc::Write_Whole_File(silo.path("meta/state.json"),
                           "{ \"tickets_issued\": 3, \"previous_ticket_number\": 5 }");
    Operation_Request& r = new_ticket(silo);
    c.set(silo, r);
    // Taken after set has run, so that files planted by a case belong to the expected contents and
    // do not show up as changes.
    const auto before = silo.Snapshot();
    EXPECT_EQ(silo.Run_Failure(), c.failure);
    Lines messages = silo.Messages();
    // ACL messages are dropped because the table does not list them; the cases are compared on
    // their remaining messages only.
    std::erase_if(messages, [](const std::string& m) { return m.starts_with("ERR |ACL"); });
    EXPECT_EQ(messages, c.messages);
    auto after = silo.Snapshot();
    EXPECT_EQ(after["meta/state.json"],
              c.state_rewritten ? compact_state(3, 5) : before.at("meta/state.json"));
    // The state file has been checked on its own above. Putting the old text back lets one
    // comparison cover all the other files.
    after["meta/state.json"] = before.at("meta/state.json");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(silo.Notices.empty());
    EXPECT_TRUE(silo.ctx.Response.New_Number.empty());
  }
}

// A ticket that cannot be stored (a summary typed in a Latin-1 terminal)
// is refused before any of its files is written: only state.json changes,
// and the number is free for a later import; the failure of a new ticket
// says that its number is used up.
TEST(Ops_Create, Unstorable_Tickets_Leave_No_Files) {
  // The two operations differ in the state they leave: a new ticket has already used up its
  // number, moving 3 and 5 to 4 and 6, while an import keeps the old values.
  struct Case {
    const char* name;
    Operation op;
    Lines messages;
    std::string state;
    std::string failure;
  } cases[] = {
      {"new ticket",
       Operation::NEW_TICKET,
       {"INFO|New ticket is 0006"},
       compact_state(4, 6),
       "Text is not valid UTF-8 at byte 3 (ERR610); in ticket “0006”, which was not saved: its "
       "number is used up, and the next new ticket takes the one after it"},
      {"import",
       Operation::IMPORT_TICKET,
       {},
       compact_state(3, 5),
       "Text is not valid UTF-8 at byte 3 (ERR610)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops_Silo silo;
    silo.Put_State(3, 5);
    Operation_Request& r = new_ticket(silo);
    r.Operation = c.op;
    // The import takes this number from the request. The new ticket arrives at the same one by
    // counting on from 5, so the checks below can look for 0006 in both cases.
    r.Number = To_TNS("0006");
    // The byte E9 is a Latin-1 letter. In UTF-8 it would open a three-byte sequence, and the space
    // after it cannot continue one, so decoding fails at offset 3, counted from 0 after C, a and
    // f.
    r.Summary = To_MLS("Caf\xE9 au lait");
    auto before = silo.Snapshot();
    EXPECT_EQ(silo.Run_Failure(), c.failure);
    EXPECT_EQ(silo.Messages(), c.messages);
    auto after = silo.Snapshot();
    EXPECT_EQ(after["meta/state.json"], c.state);
    after["meta/state.json"] = before["meta/state.json"];
    EXPECT_EQ(after, before);
    EXPECT_TRUE(silo.Notices.empty());

    // A valid import under the same number must now succeed. Any ticket, history or attachment
    // file left by the failed attempt would make it fail with ERR021.
    new_ticket(silo, "plain").Operation = Operation::IMPORT_TICKET;
    silo.ctx.Request.Number = To_TNS("0006");
    silo.Run();
    EXPECT_EQ(silo.Messages(), Lines{});
    EXPECT_EQ(silo.Get("0006").SUMMARY.str(), "Paper stuck.");
    EXPECT_EQ(silo.History("0006").size(), 2u);
  }
}

// A new ticket's number is told only once the state file holds it: a
// creator that fails or is killed before then told nobody the number that
// the next creator will take.
TEST(Ops_Create, The_Number_Is_Told_Once_The_State_Holds_It) {
  Ops_Silo silo;
  silo.Put_State(3, 5);
  new_ticket(silo);
  test::Failing_File_System failing(silo.path("meta"));
  // Makes the first rename under meta fail as if the disk were full. The checks below confirm that
  // the last call seen was the one for state.json.
  failing.Fail(1, ENOSPC, file_system::Call_Kind::RENAME);
  {
    // The failing file system is in force only inside these braces, so the later checks and the
    // second creation use the ordinary one.
    const file_system::Scoped_File_System scope(failing);
    EXPECT_NE(silo.Run_Failure(), "");
  }
  // Without this check the test could pass on a failure that has nothing to do with the injected
  // one.
  ASSERT_TRUE(failing.Failed());
  EXPECT_NE(failing.Calls().back().Path.find("state.json"), std::string::npos)
      << failing.Calls().back().Path;
  for (const std::string& message : silo.Messages()) {
    EXPECT_EQ(message.find("New ticket is"), std::string::npos) << message;
  }
  EXPECT_EQ(silo.Snapshot()["meta/state.json"], compact_state(3, 5));
  // Told when it is kept.
  new_ticket(silo);
  silo.Run();
  EXPECT_EQ(silo.Messages(), Lines{"INFO|New ticket is 0006"});
  EXPECT_EQ(silo.Snapshot()["meta/state.json"], compact_state(4, 6));
}

// A disk that fills up after the state holds the new number: nothing of
// the ticket is saved, and the failure names the number it used up.
TEST(Ops_Create, A_Ticket_Not_Saved_Names_The_Number_It_Used_Up) {
  Ops_Silo silo;
  silo.Put_State(3, 5);
  new_ticket(silo);
  // Only paths under data fail here, so state.json under meta is still written and moves on to 4
  // and 6. Since no kind of call is named, the first call there fails whatever it is.
  test::Failing_File_System failing(silo.path("data"));
  failing.Fail(1, ENOSPC);
  std::string failure;
  {
    const file_system::Scoped_File_System scope(failing);
    failure = silo.Run_Failure();
  }
  ASSERT_TRUE(failing.Failed());
  // Searched for as a part of the message, because the text of the underlying file error comes
  // before it.
  EXPECT_NE(failure.find("; in ticket “0006”, which was not saved: its number is used up, and "
                         "the next new ticket takes the one after it"),
            std::string::npos)
      << failure;
  EXPECT_EQ(silo.Snapshot()["meta/state.json"], compact_state(4, 6));
  EXPECT_FALSE(std::filesystem::exists(silo.path("data/tickets/0006.json")));
}

TEST(Ops_Create, Clone_Links_Source_And_Related_Tickets) {
  Ops_Silo silo;
  // Shows which properties a clone takes over. Merged, Closed and Cloned_To are dropped and
  // Opened_by becomes the cloning user, while Owner and the relations are copied. Ticket X exists
  // and is linked twice, once through a lower-case x; Y does not exist, so its relation is copied
  // but gets no link back.
  Ticket source = silo.Make("S", "Source", Status::DONE,
                            {{"Opened_by", "ann"},
                             {"Merged", "Q"},
                             {"Closed", "2024-05-01 Wed 14:30"},
                             {"Cloned_To", "P"},
                             {"requires", "x"},
                             {"Relates_To", "Y"},
                             {"Owner", "ann"},
                             {"Subticket_Of", "X"}});
  source.TAGS = {To_OLS("red"), To_OLS("red")};
  source.ENTRIES = {{To_MLS("old entry"), 1, To_OLS("ann"), false}};
  silo.Put(source);
  silo.Add("X");
  // At each notice: was the clone written yet, and how far had the state gone?
  Lines seen;
  // Records the state of the disk at the moment of each notice. The expected order is X twice,
  // once for each link back, then the source S, and the clone last. The state is saved before the
  // first notice, and the clone's own file is there only by the final one.
  operations::Set_Change_Observer_For_Testing([&](const TNS& n) {
    seen.push_back(n.str() + (fs::exists(silo.path("data/tickets/0001.json")) ? " +clone" : "") +
                   (silo.State() == compact_state(1, 1) ? " +state" : ""));
  });
  Operation_Request& r = silo.Request(Operation::CLONE_TICKET);
  r.Other_Ticket = To_TNS("S");
  r.Crule = To_OLS("clone");
  // This tag must not appear on the clone, whose tags come from the source alone, with the
  // repeated "red" kept.
  r.New_Tags = {To_OLS("ignored")};
  silo.Run();

  EXPECT_EQ(silo.ctx.Response.New_Number.str(), "0001");
  EXPECT_EQ(silo.Messages(),
            (Lines{"INFO|New ticket is 0001",
                   "WARN|Skipping relation Relates_To=Y because the referenced ticket does not "
                   "appear to exist (WRN499)"}));
  const Ticket clone = silo.Get("0001");
  EXPECT_EQ(clone.TITLE.str(), "Source");
  EXPECT_EQ(clone.STATUS, Status::NNEW);
  EXPECT_EQ(clone.TAGS, source.TAGS);
  ASSERT_EQ(clone.ENTRIES.size(), 1u);
  // The source's summary becomes the text of the clone's single entry; the source's own entries
  // are not copied.
  EXPECT_EQ(clone.ENTRIES[0].TEXT.str(), "Cloned summary:\nSummary of S");
  EXPECT_EQ(silo.Properties("0001"), (Lines{"Opened_by=kim", "requires=x", "Relates_To=Y",
                                            "Owner=ann", "Subticket_Of=X", "Cloned_From=S"}));
  EXPECT_EQ(silo.Properties("X"), (Lines{"Required_By=0001", "Superticket_Of=0001"}));
  EXPECT_EQ(silo.Properties("S").back(), "Cloned_To=0001");
  EXPECT_EQ(silo.History("0001"), (Lines{"created|kim|Ticket created with crule “clone”|0",
                                         "add_entry|kim|Add entry number  1|1"}));
  EXPECT_EQ(silo.History("S"), Lines{"property_change|kim|Added property “Cloned_To”:“0001”|0"});
  EXPECT_EQ(silo.History("X"),
            (Lines{"property_change|kim|Added property “Required_By”:“0001”|0",
                   "property_change|kim|Added property “Superticket_Of”:“0001”|0"}));
  EXPECT_EQ(seen, (Lines{"X +state", "X +state", "S +state", "0001 +clone +state"}));
}

TEST(Ops_Create, Frame_Checks) {
  Ops_Silo silo;
  // An operation that creates no ticket is a calling error, so Create_Ticket throws and names both
  // the operation and the interface.
  silo.Request(Operation::ADD_TAG).Via = Interface_Kind::WEB;
  try {
    Create_Ticket(silo.ctx);
    ADD_FAILURE();
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "In Create_Ticket with operation ADD_TAG and interface WEB (ERR020)");
  }
  new_ticket(silo);
  // A missing silo, by contrast, is only reported as a message and the call returns normally. The
  // flag is set back before the messages are read.
  silo.ctx.Silo_Set = false;
  Create_Ticket(silo.ctx);
  silo.ctx.Silo_Set = true;
  EXPECT_EQ(silo.Messages(), Lines{"ERR |Need an active silo! (ERR121)"});
}

}  // namespace
}  // namespace tw::operations
