// End-to-end tests of how tidewell and twwarden report failures: every
// message about a damaged silo file names the file (and the ticket) without
// quoting the file's bytes; a run that reported an error ends with exit
// status 1. (How the next run repairs a damaged bucket file:
// interrupted_runs_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/misc.hpp"
#include "support/cli_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const std::string k_config_extra = R"(,
  "crules": [{"name": "plain", "description": "Plain", "tags": [], "properties": []}],
  "acl_groups": {"admins": ["alice"]},
  "acl_creation": [{"name": "Makers", "group": "admins", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"}]
})";

class Failure_Reports_Test : public test::Cli_Silo_Test {
 protected:
  // A silo with tickets 0001 .. 0003 and a built search cache, made once
  // and put back as it was by every further call.
  void Make_Tickets() {
    const std::string pristine = home_.path() + "/pristine";
    if (fs::exists(pristine)) {
      fs::remove_all(silo_);
      fs::copy(pristine, silo_, fs::copy_options::recursive);
      return;
    }
    Make_Silo(k_config_extra);
    for (const char* title : {"One", "Two", "Three"})
      Quiet("tidewell", {"nt", title, "plain", "S"});
    Quiet("twwarden", {"buildcache"});
    fs::copy(silo_, pristine, fs::copy_options::recursive);
  }
  std::string Meta(const std::string& name) const { return silo_ + "/meta/" + name; }
};

std::string quoted(const std::string& text) { return "“" + text + "”"; }

TEST_F(Failure_Reports_Test, DamagedFilesAreNamedInTheirMessages) {
  // Bytes that must never reach a message.
  const std::string raw = "\xFF\xFE@@raw@@";
  struct Case {
    const char* name;
    std::function<std::string()> damage;  // damages a file, returns what the message must hold
    std::vector<std::string> words;
    std::string start;  // the message's own text, kept in front of the file's name
    int status = 1;
    std::string after = "\n";  // what follows the name
  };
  const auto in_state_file = [&] {
    return "; in the silo state file " + quoted(Meta("state.json")) +
           ", which numbering needs: write it anew as the manual's “Silo state” says, with "
           "previous_ticket_number no lower than the highest ticket number in data/tickets "
           "(ERR606)";
  };
  // Ticket 0002's file in `folder` made one byte larger than a silo file may be.
  const auto oversized = [&](const char* folder) {
    misc::Write_Whole_File_Binary(Data(folder, "0002"), std::string((64u << 20) + 1, ' '));
    return quoted(Data(folder, "0002")) +
           " holds 67108865 bytes, more than the 67108864 it may: it was not read (ERR627)";
  };
  const std::vector<Case> cases = {
      {"ticket not JSON",
       [&] {
         misc::Write_Whole_File_Binary(Data("tickets", "0002"), "{\"title\": " + raw);
         return "; in ticket “0002”, file " + quoted(Data("tickets", "0002"));
       },
       {"showticket", "0002"},
       "JSON_PARSE_ERROR: <data>: parse error at line 1, column "},
      {"ticket with an unknown status",
       [&] {
         std::string text = misc::Read_Whole_File(Data("tickets", "0002"));
         text.replace(text.find("\"New\""), 5, "\"Bogus\"");
         misc::Write_Whole_File(Data("tickets", "0002"), text);
         return "; in ticket “0002”, file " + quoted(Data("tickets", "0002"));
       },
       {"showticket", "0002"},
       "CONSTRAINT_ERROR: Error parsing ticket, received status text “Bogus” (ERR029)"},
      {"ticket lacking a member",
       [&] {
         std::string text = misc::Read_Whole_File(Data("tickets", "0002"));
         text.replace(text.find("\"title\""), 7, "\"titel\"");
         misc::Write_Whole_File(Data("tickets", "0002"), text);
         return "; in ticket “0002”, file " + quoted(Data("tickets", "0002"));
       },
       {"showticket", "0002"},
       "EXCEPTION: [json.exception.out_of_range.403] key 'title' not found"},
      {"history line not JSON",
       [&] {
         const std::string history = misc::Read_Whole_File(Data("history", "0002"));
         misc::Write_Whole_File_Binary(Data("history", "0002"), history + raw + "\n");
         const auto lines = std::count(history.begin(), history.end(), '\n');
         return "; in the history of ticket “0002”, line " + std::to_string(lines + 1) +
                " of file " + quoted(Data("history", "0002"));
       },
       {"showticket", "0002"},
       "The line is no history item: it is not whole JSON from byte 1 on (a line cut short, or "
       "changed by hand) (ERR663)",
       1,
       "; repair that line, or remove it\n"},
      {"state not JSON",
       [&] {
         misc::Write_Whole_File_Binary(Meta("state.json"), "{\"tickets_issued\": " + raw);
         return in_state_file();
       },
       {"newticket", "Four", "plain", "S"},
       "JSON_PARSE_ERROR: <data>: parse error at line 1, column "},
      {"state left empty",
       [&] {
         misc::Write_Whole_File_Binary(Meta("state.json"), "");
         return in_state_file();
       },
       {"newticket", "Four", "plain", "S"},
       "JSON_PARSE_ERROR: <data>: parse error at line 1, column 1: "},
      {"ticket larger than a ticket may be",
       [&] { return oversized("tickets"); },
       {"showticket", "0002"},
       "RANGE_ERROR: The ticket file "},
      {"history larger than a history may be",
       [&] { return oversized("history"); },
       {"showticket", "0002"},
       "RANGE_ERROR: The history file "},
      {"state missing",
       [&] {
         fs::remove(Meta("state.json"));
         return in_state_file();
       },
       {"newticket", "Four", "plain", "S"},
       "NAME_ERROR: The file is missing"},
      {"configuration not JSON",
       [&] {
         misc::Write_Whole_File_Binary(Meta("config.json"), "{" + raw);
         return "; in the configuration file " + quoted(Meta("config.json"));
       },
       {"counttickets", "*"},
       "JSON_PARSE_ERROR: <data>: parse error at line 1, column 2: syntax error while parsing "
       "object key - invalid literal; expected string literal"},
      {"lock state not numbers",
       [&] {
         misc::Write_Whole_File_Binary(Meta("lock_state"), " 1\nid\n" + raw + "\n 0\n 0\n");
         return " in " + quoted(Meta("lock_state")) + " (ERR269)";
       },
       {"counttickets", "*"},
       "PROGRAM_ERROR: Lock_And_Load_State got exception CONSTRAINT_ERROR: Damaged lock state "
       "file: timestamp is not a number (ERR670)"},
      {"server configuration of the wrong kind",
       [&] {
         misc::Write_Whole_File(Meta("serverconfig.json"), R"({"use_request_headers": "yes"})");
         return "; in the server configuration file " + quoted(Meta("serverconfig.json"));
       },
       {"counttickets", "*"},
       "EXCEPTION: [json.exception.type_error.302] type must be boolean, but is string"},
      // Repaired at once from the ticket files, so only a warning.
      {"bucket of other bytes",
       [&] {
         misc::Write_Whole_File_Binary(Meta("cache1_10"), raw + raw);  // the bucket of 0001
         return quoted(Meta("cache1_10"));
       },
       {"listticketnumbers", "*", "n"},
       "WARN Cache file ",
       0,
       " is damaged: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make_Tickets();
    const std::string where = c.damage();
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "quiet");
    const test::Run_Result r = Tidewell(words);
    const std::size_t start = r.out.find(c.start);
    ASSERT_NE(start, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(where + c.after, start), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("@@raw@@"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_status, c.status) << r.out;
  }
}

// Exit status 1 after an ERROR message (a refused or failed operation), also
// when the operation went on; warnings leave it 0.
TEST_F(Failure_Reports_Test, ErrorMessagesSetTheExitStatus) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string program;
    std::vector<std::string> words;
    std::string shows;  // a text of the output
    int status;
    std::function<void()> check;  // what the operation did, reported error or not
    std::vector<std::string> env = {};
    int file_blocks = 0;  // a file size limit (512-byte blocks) for the run
  };
  const auto damage_history = [&] {
    const std::string history = misc::Read_Whole_File(Data("history", "0001"));
    misc::Write_Whole_File(Data("history", "0001"), history + "not json\n");
  };
  // Ticket F shares the bucket of the next new ticket, 0004, and makes it too
  // big for the file size limit of the run, as a full disk would.
  const auto big_bucket = [&] {
    Quiet("tidewell", {"importticket", "F", "Big", "plain", std::string(50000, 'x')});
  };
  const auto has = [&](const std::string& number, const std::string& text) {
    return [=, this] {
      EXPECT_NE(misc::Read_Whole_File(Data("tickets", number)).find(text), std::string::npos);
    };
  };
  const std::vector<Case> cases = {
      {"change",
       [] {},
       "tidewell",
       {"quiet", "addtag", "0001", "fine"},
       "",
       0,
       has("0001", "fine")},
      {"warning", [] {}, "tidewell", {"quiet", "addtag", "0001", "new"}, "WARN Tag", 0, {}},
      {"warning of nocache",
       [] {},
       "tidewell",
       {"nocache", "quiet", "counttickets", "*"},
       "(WRN505)",
       0,
       {}},
      {"unknown creation rule",
       [] {},
       "tidewell",
       {"quiet", "newticket", "T", "nosuchrule", "S"},
       "(ERR122)",
       1,
       {}},
      {"the same in twwarden",
       [] {},
       "twwarden",
       {"quiet", "newticket", "T", "nosuchrule", "S"},
       "(ERR122)",
       1,
       {}},
      {"error kept off the console",
       [] {},
       "tidewell",
       {"newticket", "T", "nosuchrule", "S"},
       "Tidewell ticketing system",
       1,
       {},
       {"TW_MESSAGELEVEL=RESPONSE"}},
      // A saved change is a success, whatever its cache record says.
      {"tag written, cache not updated",
       damage_history,
       "tidewell",
       {"quiet", "addtag", "0001", "more"},
       "WARN Ticket “0001” is saved, but its search cache record could not be made: ",
       0,
       has("0001", "\"more\"")},
      // The change stands and is listed as pending, so the next command
      // brings the cache up to date: a warning that says so.
      {"ticket written, writeback failed",
       big_bucket,
       "tidewell",
       {"quiet", "newticket", "Four", "plain", "S"},
       "WARN Ticket “0004” is saved, but the search cache could not be written: ",
       0,
       [=, this] {
         has("0004", "Four")();
         const test::Run_Result listing = Tidewell({"quiet", "ltn", "*", "n"});
         EXPECT_EQ(listing.exit_status, 0) << listing.out;
         EXPECT_NE(listing.out.find("0004\n"), std::string::npos) << listing.out;
       },
       {},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make_Tickets();
    Quiet("tidewell", {"addtag", "0001", "new"});
    c.damage();
    test::Run_Result r;
    if (c.file_blocks == 0) {
      r = Run(c.program, c.words, "alice", c.env);
    } else {
      test::Run_Spec spec;
      spec.program = "/bin/sh";
      spec.arguments = {
          "-c", "trap '' XFSZ; ulimit -f " + std::to_string(c.file_blocks) + "; exec \"$0\" \"$@\"",
          test::Program_Path(c.program)};
      spec.arguments.insert(spec.arguments.end(), c.words.begin(), c.words.end());
      spec.directory = home_.path();
      spec.environment = test::Clean_Environment(home_.path(), "alice", c.env);
      r = test::Run_Program(spec);
    }
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    EXPECT_EQ(test::Holds_Box(r.out), c.status == 1 && c.env.empty()) << r.out;
    EXPECT_EQ(r.exit_status, c.status) << r.out;
    if (c.check) c.check();
  }
}

}  // namespace
}  // namespace tw
