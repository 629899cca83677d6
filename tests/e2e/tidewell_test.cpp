// End-to-end tests of tidewell, twwarden and tw_vetter: the built programs
// run on silos that the tests make in a temporary HOME, and their whole
// console output is compared. Clock times ("Thu 17 Dec 26, 21:19") and
// measured durations are replaced by fixed marks before comparing.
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

using test::Box;
using test::Cache_Load;
using test::Normalised;
using test::Today;

// Checks the command-line behaviour of the three programs, mostly by tables of argument words with
// the exact text and exit status expected. State passes from one run to the next through files
// under the test's HOME, so rows of many tables depend on the rows before them. Tests on a filled
// silo start from Make_Tickets, which calls Make_Silo, and the k_row constants spell out the
// listing of exactly those tickets. The configuration text below starts with a comma and ends with
// the closing brace, so it has to follow at least one member of a still open JSON object.
const std::string k_config_extra = R"(,
  "crules": [{"name": "bug", "description": "A bug", "tags": ["bug"],
              "properties": [{"key": "Kind", "value": "defect"}]},
             {"name": "clone", "description": "Clones", "tags": [], "properties": []}],
  "acl_groups": {"admins": ["alice"]},
  "acl_creation": [{"name": "Makers", "group": "admins", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"},
                 {"name": "Others", "selector": "*", "decision": "l"}]
})";

// googletest builds a new fixture object for each test, so a test that needs a silo or tickets
// calls Make_Silo or Make_Tickets itself and can't rely on what another test left.
class Cli_Test : public test::Cli_Silo_Test {
 protected:
  // A silo made by twwarden, with creation rules and access rules: alice
  // (group admins) may do everything, everybody else may only list.
  void Make_Silo() { Cli_Silo_Test::Make_Silo(k_config_extra); }
  // Three tickets: 0002 merged into 0001, 0001 owned by bob, 0003 with a
  // deadline; the search cache (which ran for the changes) written back.
  void Make_Tickets() {
    // The silo has to come first. The order of the three nt commands then fixes the numbers 0001,
    // 0002 and 0003 that the later commands and the expected texts use.
    Make_Silo();
    Quiet("tidewell", {"nt", "First ticket", "bug", "The summary"});
    Quiet("tidewell", {"nt", "Second ticket", "bug", "S2"});
    Quiet("tidewell", {"nt", "Third ticket", "bug", "S3"});
    // The tag goes on before the merge because the expected history of 0002 lists the events in
    // that order.
    Quiet("tidewell", {"ag", "0002", "urgent"});
    // One status change writes to both tickets: 0002 gets Merged:0001 and Closed_Via:0001, while
    // 0001 gets Merged:0002. It runs before Owner is set, which is why k_row1 shows Merged ahead
    // of Owner.
    Quiet("tidewell", {"ss", "0002", "m", "0001"});
    Quiet("tidewell", {"ap", "0001", "Owner", "bob"});
    Quiet("tidewell", {"ap", "0003", "Deadline", "2030-01-15"});
    Quiet("tidewell", {"ss", "0003", "o"});
    Quiet("twwarden", {"buildcache"});
  }
  // Each command of Cases (quiet) gives from the search cache what it gives
  // with nocache from the ticket files (after nocache's warning); With_Warden,
  // twwarden, which accepts nocache and goes on using the cache, gives it too.
  void Expect_Cached_As_Files(const std::vector<std::vector<std::string>>& cases,
                              bool with_warden) {
    // The warning appears although the runs are quiet: quiet drops the banner and the VRB and INFO
    // lines, but WARN lines stay in the output.
    const std::string disabled =
        "WARN Search cache disabled.  This will likely invalidate the cache so it will need "
        "manually rebuilding or undefined behaviour may occur (WRN505)\n";
    // The words are copied, not referenced, because the option words are put in front of them. A
    // case {"lg", "*"} runs first as "quiet lg *" and then as "nocache quiet lg *".
    for (auto words : cases) {
      SCOPED_TRACE(::testing::PrintToString(words));
      words.insert(words.begin(), "quiet");
      const test::Run_Result cached = Tidewell(words);
      words.insert(words.begin(), "nocache");
      const test::Run_Result files = Tidewell(words);
      // Two empty outputs would agree without proving anything, so every case has to be one that
      // prints something.
      EXPECT_NE(cached.out, "");
      EXPECT_EQ(files.out, disabled + cached.out);
      if (with_warden) {
        // The words still begin with nocache here. The expected text is the cached one without the
        // warning, which is how the test sees that twwarden accepts the word but doesn't act on
        // it.
        EXPECT_EQ(Warden(words).out, cached.out);
      }
    }
  }
};

// The rows match the tickets of Make_Tickets: tags come first, then properties in the order they
// were added. Each row ends with its own blank line, so rows can be joined in any order to form a
// whole listing. A change in Make_Tickets usually needs a change here.
const char* const k_row1 =
    "0001 :: New :: First ticket\n"
    "  bug  Opened_by:alice  Kind:defect  Merged:0002  Owner:bob\n"
    "Opened <when>, last update <when>\n\n";
const char* const k_row2 =
    "0002 :: Merged :: Second ticket\n"
    "  bug  urgent  Opened_by:alice  Kind:defect  Merged:0001  Closed_Via:0001\n"
    "Opened <when>, last update <when>\n\n";
const char* const k_row3 =
    "0003 :: Open :: Third ticket\n"
    "  bug  Opened_by:alice  Kind:defect  Deadline:2030-01-15\n"
    "Opened <when>, last update <when>\n\n";

// The cases share one HOME and their order matters: the two without a silo must run before the
// first one that makes it, since nothing removes it again. Both programs have to print the same
// text.
TEST_F(Cli_Test, BannerAndSiloLineUnlessQuiet) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool with_silo;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no silo",
       {"help"},
       false,
       "VRB  No user configuration, using empty default.\n" + banner_ + "INFO No silo set\n\n"},
      {"no silo, quiet", {"quiet", "help"}, false, ""},
      {"silo", {"help"}, true, "VRB  Loaded user configuration.\n" + banner_ + Working() + "\n"},
      {"silo, quiet", {"quiet", "h"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The silo is made once, at the first case that wants it; the quiet case after it finds the
    // directory and reuses it.
    if (c.with_silo && !std::filesystem::exists(silo_)) Make_Silo();
    for (const char* program : {"tidewell", "twwarden"}) {
      SCOPED_TRACE(program);
      const test::Run_Result r = Run(program, c.words);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_status, 0);
    }
  }
}

// No silo is made here, and still each command answers with ERR477 and not with a complaint about
// the missing silo. The refusal therefore comes before any look at the silo or the arguments'
// meaning.
TEST_F(Cli_Test, TidewellRefusesAdministrationCommands) {
  const std::vector<std::vector<std::string>> cases = {
      {"createsilo", home_.path() + "/other"},
      {"addsilo", home_.path()},
      {"showsilos"},
      {"buildcache"},
      {"aclcheckcrule", "bug", "alice"},
      {"act", "*", "alice"},
      {"acu", "alice", "0001"},
      {"dumptcachen"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> quiet_words = words;
    // The word quiet goes in front of the command, which leaves the error box as the whole output
    // to compare.
    quiet_words.insert(quiet_words.begin(), "quiet");
    const test::Run_Result r = Tidewell(quiet_words);
    EXPECT_EQ(r.out, Box("Admin operation requested, but not via TWwarden (ERR477)"));
    EXPECT_EQ(r.exit_status, 1);
  }
  // The refusal must also have no effect on disk: createsilo made no directory, and addsilo wrote
  // no user configuration.
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/other"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.tidewell"));
}

TEST_F(Cli_Test, WardenManagesTheSiloList) {
  Make_Silo();
  const std::string other = home_.path() + "/other";
  // The directory is there before the steps run, so the closing createsilo meets an existing path
  // and has to refuse it.
  std::filesystem::create_directory(other);
  struct Step {
    std::vector<std::string> words;
    std::string out;
  };
  // Each step works on the list the previous ones left. Adding a silo doesn't make it active; sas
  // moves the mark, and an unknown path leaves it where it was. Removing the active silo doesn't
  // promote the remaining one, so the list then ends with "No active silos."
  const std::vector<Step> steps = {
      {{"ds"}, silo_ + " (active)\n"},
      {{"as", other}, ""},
      {{"showsilos"}, silo_ + " (active)\n" + other + "\n"},
      {{"sas", other}, ""},
      {{"ds"}, silo_ + "\n" + other + " (active)\n"},
      {{"sas", home_.path() + "/unknown"},
       "WARN Can't set active silo “" + home_.path() +
           "/unknown” as it's not known in this configuration.\n"},
      {{"rs", other}, "WARN Removing active silo.  You'll need to set an active silo.\n"},
      {{"ds"}, silo_ + "\nNo active silos.\n"},
      {{"createsilo", other}, Box("“" + other + "” already exists!")},
  };
  for (const Step& step : steps) Quiet("twwarden", step.words, step.out);

  // The same silo can be added again because the steps removed it. This run is not quiet, and it
  // reports "No silo set" because the removal left no active silo.
  const test::Run_Result r = Warden({"as", other});
  EXPECT_EQ(r.out, "VRB  Loaded user configuration.\n" + banner_ + "INFO No silo set\n" +
                       "VRB  User configuration already loaded.\n" + "INFO Added silo “" + other +
                       "” to user configuration.\n" + "VRB  Saved user configuration.\n\n");
}

TEST_F(Cli_Test, ListingsCountsAndValueLists) {
  Make_Tickets();
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  // An exclamation mark reverses a sort: "!t" puts "Second ticket" before "First ticket", giving
  // 0002 and then 0001. Blanks around a selector are accepted, and the key owner finds the
  // property Owner. A selector that matches nothing prints nothing in lt, but a line with 0 in ct.
  // Merged has two values, since the merge wrote one on each ticket.
  const std::vector<Case> cases = {
      {{"lt", "*", ""}, std::string(k_row1) + k_row2 + k_row3},
      {{"lt", "all", "!n"}, std::string(k_row3) + k_row2 + k_row1},
      {{"lt", "  g:urgent  ", "n"}, k_row2},
      {{"lt", "s:o", "t"}, k_row3},
      {{"lt", "p=owner:=bob", ""}, k_row1},
      {{"lt", "t:nothing-like-this", ""}, ""},
      {{"ltn", "*", "t"}, "0001\n0002\n0003\n"},
      {{"ltn", "g:urgent: or p=owner:=bob", "!t"}, "0002\n0001\n"},
      {{"ct", "*", "s:o", "g:urgent", "t:zzz"},
       "Selector * matched  3\nSelector s:o matched  1\nSelector g:urgent matched  1\n"
       "Selector t:zzz matched  0\n"},
      {{"lg", "*"}, "bug\nurgent\n"},
      {{"lk", "*"}, "Closed_Via\nDeadline\nKind\nMerged\nOpened_by\nOwner\n"},
      {{"lkv", "*", "Merged"}, "0001\n0002\n"},
  };
  for (const Case& c : cases) Quiet("tidewell", c.words, c.out);

  // Bob may list every ticket, as the access rules say.
  const test::Run_Result bob = Tidewell({"quiet", "ltn", "*", "n"}, "bob");
  EXPECT_EQ(bob.out, "0001\n0002\n0003\n");
}

TEST_F(Cli_Test, ListingsAreTheSameWithAndWithoutTheSearchCache) {
  Make_Tickets();
  // Keep these cases to commands that only read. Each is run three times and the outputs are
  // compared, so a command that changed a ticket would make the later runs differ from the first.
  Expect_Cached_As_Files(
      {
          {"lt", "*", "!n"},
          {"lt", "g:bug", "t"},
          {"ltn", "s:n", "n"},
          {"ct", "*", "s:m"},
          {"lg", "*"},
          {"lk", "s:o"},
          {"lkv", "*", "Kind"},
      },
      true);
}

// A ticket file's text that begins or ends with a tab (or with a control
// byte beside a blank) gives a text with a blank at that end; the search
// cache keeps it through the bucket files, so that listing from them gives
// what listing from the ticket files gives.
TEST_F(Cli_Test, TheSearchCacheKeepsBlanksAtTheEndsOfTexts) {
  Make_Silo();
  Quiet("tidewell", {"nt", "First ticket", "bug", "S1"});
  Quiet("tidewell", {"nt", "Second ticket", "bug", "S2"});
  // This rewrites the ticket file directly, not through a command, because the texts wanted here
  // have to reach the file with their tabs and control bytes unchanged.
  const auto edit = [&](const std::string& number,
                        const std::function<void(nlohmann::ordered_json&)>& change) {
    auto ticket = nlohmann::ordered_json::parse(misc::Read_Whole_File(Data("tickets", number)));
    change(ticket);
    misc::Write_Whole_File(Data("tickets", number), ticket.dump(2));
  };
  edit("0001", [](nlohmann::ordered_json& t) {
    // A run of tabs and blanks is shown as one blank, also at the ends, so this title becomes "
    // First ticket ".
    t["title"] = "\tFirst  \t ticket\t";
    // The backtick, the control byte and the accented letter are dropped while blanks stay, so the
    // three tags are shown as " ops", "xy " and "caf".
    t["tags"] = {"\tops", "x`y \x01", "caf\u00e9"};
    t["properties"].push_back({{"key", "\tOwner"}, {"value", "bob\t"}});
  });
  // A plain "ops" on the second ticket lets the two exact selectors below tell it from " ops" on
  // the first.
  edit("0002", [](nlohmann::ordered_json& t) { t["tags"] = {"ops"}; });
  // The files were changed behind the cache's back, so it must be rebuilt before any listing can
  // find the new texts.
  Quiet("twwarden", {"buildcache"});
  Quiet("tidewell", {"ltn", "g=ops:", "n"}, "0002\n");
  Quiet("tidewell", {"ltn", "g= ops:", "n"}, "0001\n");
  // Items are separated by two blanks, so a wider gap shows a blank that belongs to a text: three
  // before "ops" are the separator and the tag's own leading blank, and three between "xy" and
  // "caf" include the trailing one of "xy ".
  Quiet("tidewell", {"lt", "n=0001", ""},
        "0001 :: New ::  First ticket \n"
        "   ops  xy   caf  Opened_by:alice  Kind:defect   Owner:bob \n"
        "Opened <when>, last update <when>\n\n");

  Expect_Cached_As_Files(
      {
          {"ltn", "g=ops:", "n"},
          {"ltn", "g= ops:", "n"},
          {"lt", "*", "n"},
          {"lt", "g:ops", "!t"},
          {"ct", "g= ops", "g=ops", "g=xy "},
          {"lg", "*"},
          {"lk", "*"},
      },
      false);
}

TEST_F(Cli_Test, ShowsTicketsWithTheirHistory) {
  Make_Tickets();
  // Both histories start with the same events. The summary is stored as entry 1, so an entry added
  // later gets number 2.
  const std::string created =
      "<when>  alice  Ticket created with crule “bug”\n"
      "<when>  alice  Entry  1  >>  >>  >>\n"
      "Initial summary:\n";
  // The merge leaves one line in the history of the ticket merged into, naming 0002. The ticket
  // that was merged gets two, first for the added properties and then for the status.
  Quiet("tidewell", {"dt", "0001"},
        "0001 :: New :: First ticket\n\nThe summary\n\nTags:  bug\n"
        "Properties:  Opened_by:alice  Kind:defect  Merged:0002  Owner:bob\n\n" +
            created + "The summary\n<<  <<  <<  <<  <<  <<\n" +
            "<when>  alice  Added Merged due to status change on ticket “0002”\n"
            "<when>  alice  Added property “Owner”:“bob”\n");
  Quiet("tidewell", {"dt", "0002"},
        "0002 :: Merged :: Second ticket\n\nS2\n\nTags:  bug  urgent\n"
        "Properties:  Opened_by:alice  Kind:defect  Merged:0001  Closed_Via:0001\n\n" +
            created + "S2\n<<  <<  <<  <<  <<  <<\n" +
            "<when>  alice  Added tag “urgent”\n"
            "<when>  alice  Added Merged and Closed_Via to 0001 due to status change\n"
            "<when>  alice  Changed status from “New” to “Merged”\n");
}

TEST_F(Cli_Test, CalendarAndActivity) {
  Make_Tickets();
  // The deadline 2030-01-15 lies inside January, so its day and ticket are listed. February holds
  // none, and just the range line remains.
  Quiet("tidewell", {"dc", "2030-01-01", "2030-01-31", "*"},
        "Date range: 2030-01-01 to 2030-01-31\n\nTue 15 Jan 30\n\n"
        "DEADLINE   0003 :: Open :: Third ticket\n\n");
  Quiet("tidewell", {"dc", "2030-02-01", "2030-02-28", "*"},
        "Date range: 2030-02-01 to 2030-02-28\n\n");

  const std::string today = Today();
  // The range is the single day on which the tickets were made. The selector picks 0001 by its
  // owner bob, while the name alice picks the changes she made to it.
  const test::Run_Result r = Tidewell({"quiet", "da", today, today, "alice", "p=owner:=bob"});
  EXPECT_EQ(Normalised(r.out),
            "Date range: " + today + " to " + today +
                "\n\n\n0001 :: New :: First ticket\n"
                "<when>  alice  Ticket created with crule “bug”\n"
                "<when>  alice  Entry  1  >>  >>  >>\nInitial summary:\nThe summary\n"
                "<<  <<  <<  <<  <<  <<\n"
                "<when>  alice  Added Merged due to status change on ticket “0002”\n"
                "<when>  alice  Added property “Owner”:“bob”\n\n");
  // Carol changed nothing, so even a selector for all tickets leaves only the range line.
  Quiet("tidewell", {"da", today, today, "carol", "*"},
        "Date range: " + today + " to " + today + "\n\n");
}

TEST_F(Cli_Test, WardenChecksAccessRules) {
  Make_Tickets();
  const std::string head = "VRB  Loaded user configuration.\n" + banner_ + Working();
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  // The selector in the first case takes 0002 by its tag and 0003 by its status, and each is then
  // checked for both users. A permission that isn't held shows as an underscore, so bob's single l
  // gives "l_______". For creation no rule allows bob, and the report names "-default-" in place
  // of a rule.
  const std::vector<Case> cases = {
      {{"act", "g:urgent: or s:o", "alice", "bob"},
       head + "INFO Loaded silo configuration\n" + Cache_Load(true, 3) +
           "INFO Loaded silo configuration\n"
           "VRB  Considered 3 tickets in <t> seconds.\n"
           "INFO Found  2 tickets matching search selector.\n"
           "INFO Ticket 0002 \nINFO   alice lrtueahx. Admins\nINFO   bob l_______. Others\n"
           "INFO Ticket 0003 \nINFO   alice lrtueahx. Admins\nINFO   bob l_______. Others\n\n"},
      {{"acu", "bob", "0003", "0009"},
       head + "INFO Loaded silo configuration\n" + Cache_Load(true, 3) +
           "INFO Loaded silo configuration\n"
           "INFO Ticket 0003 l_______. Others\n"
           "WARN Ticket “0009” does not appear to exist in this silo (WRN780)\n\n"},
      {{"acc", "bug", "alice", "bob"},
       head +
           "INFO Loaded silo configuration\n"
           "INFO   alice allowed Makers\n" +
           Box("ACL: permission denied") + "INFO   bob DENIED -default-\n\n"},
      {{"acc", "nosuchrule", "alice"},
       head + "INFO Loaded silo configuration\n" + Box("Didn't match the creation rule! (ERR480)") +
           "\n"},
  };
  // The expected status is derived from the expected text. The first two cases hold no box and end
  // with 0, even with the warning about ticket 0009; the two acc cases hold one and end with 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const test::Run_Result r = Warden(c.words);
    EXPECT_EQ(Normalised(r.out), c.out);
    // A check that reports a denial ends with status 1.
    EXPECT_EQ(r.exit_status, test::Holds_Box(c.out) ? 1 : 0);
  }
}

TEST_F(Cli_Test, FailuresStopTheRunWithStatusOne) {
  Make_Tickets();
  // An exception's own message stands between these two texts. A refused permission prints a box
  // without them, though its status is also 1.
  const std::string stopping = "\n\nStopping with exception!\n";
  const std::string stopped = "\nStopped with exception.\n";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string user;
    std::string out;
    int status;
  };
  // An empty user is the case without USER. With only quiet and nocache no command word is left,
  // and that is reported before the cache warning could appear. Bob owns 0001 but is still refused
  // dt, because his rule grants nothing beyond listing. Removing a tag that isn't there is just a
  // warning, so that run ends with 0.
  const std::vector<Case> cases = {
      {"no USER",
       {"quiet", "lt", "*", ""},
       "",
       stopping + "PROGRAM_ERROR: No USER environment variable! (ERR002)\n" + stopped,
       1},
      {"only option words",
       {"quiet", "nocache"},
       "alice",
       stopping + "TOO_FEW_ARGUMENTS: (ERR005)\n" + stopped,
       1},
      {"missing ticket",
       {"quiet", "dt", "0042"},
       "alice",
       stopping +
           "CONSTRAINT_ERROR: Ticket “0042” does not appear to exist in this silo (ERR031)\n" +
           stopped,
       1},
      {"bad sort rule",
       {"quiet", "lt", "*", "-n"},
       "alice",
       Box("Can't parse sort selector (ERR142)") + stopping + "SEARCH_PARSE_ERROR: (ERR043)\n" +
           stopped,
       1},
      {"refused permission",
       {"quiet", "dt", "0001"},
       "bob",
       Box("ACL: permission denied") + "\n\n",
       1},
      {"refused creation",
       {"quiet", "nt", "Title", "bug", "S"},
       "bob",
       Box("ACL: permission denied") + "\n\n",
       1},
      {"error reported as a message",
       {"quiet", "rg", "0001", "missing"},
       "alice",
       "WARN Tag “missing” isn't on this ticket, ignoring.\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Run_Result r = Tidewell(c.words, c.user);
    EXPECT_EQ(Normalised(r.out), c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.status);
  }
  // Three tickets exist, so 0004 is the number bob's refused creation would have taken.
  EXPECT_FALSE(std::filesystem::exists(silo_ + "/data/tickets/0004.json"));

  // A bad override is reported before anything else.
  const test::Run_Result r =
      Run("tidewell", {"quiet", "h"}, "alice", {"TW_USERCONFIG=" + home_.path() + "/absent"});
  // The text between the two marks isn't compared here, just that the output starts with the first
  // and contains the second.
  EXPECT_EQ(r.out.substr(0, stopping.size()), stopping);
  EXPECT_NE(r.out.find("Stopped with exception."), std::string::npos);
  EXPECT_EQ(r.exit_status, 1);
}

// A summary typed in a Latin-1 terminal cannot be stored: the creation
// fails before it writes any file of the ticket, so the number stays free
// for an import (a new ticket's number stays used).
TEST_F(Cli_Test, RefusedCreationsLeaveNoFiles) {
  Make_Silo();
  // Byte 0xE9 would start a three-byte UTF-8 sequence, but a blank follows it, so the text is
  // invalid there. Counted from zero it is byte 3, after C, a and f, which is the position in the
  // message.
  const std::string latin1 = "Caf\xE9 au lait";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string number;
    std::string after;  // what the failure adds
  };
  // A new ticket draws its number from the silo before it fails, so its message adds that the
  // number is used up. An import brings its own number, X9, and has nothing to add.
  const std::vector<Case> cases = {
      {"newticket",
       {"quiet", "nt", "Menu", "bug", latin1},
       "0001",
       "; in ticket “0001”, which was not saved: its number is used up, and the next new ticket "
       "takes the one after it"},
      {"importticket", {"quiet", "it", "X9", "Menu", "bug", latin1}, "X9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Run_Result r = Tidewell(c.words);
    EXPECT_EQ(r.out,
              "\n\nStopping with exception!\nCONSTRAINT_ERROR: Text is not valid UTF-8 at byte "
              "3 (ERR610)" +
                  c.after + "\n\nStopped with exception.\n");
    EXPECT_EQ(r.exit_status, 1);
    // The ticket, its history and its attachments are stored separately, so each place is checked
    // for remains.
    for (const std::string& file : {"tickets/" + c.number + ".json",
                                    "history/" + c.number + ".json", "attachments/" + c.number}) {
      EXPECT_FALSE(std::filesystem::exists(silo_ + "/data/" + file)) << file;
    }
    // Importing under the very number that failed proves that nothing left behind blocks it. The
    // history shown next must hold a single creation, with no trace of the failed attempt.
    Quiet("tidewell", {"it", c.number, "Menu", "bug", "Cafe au lait"});
    Quiet("tidewell", {"dt", c.number},
          c.number + " :: New :: Menu\n\nCafe au lait\n\nTags:  bug\n" +
              "Properties:  Opened_by:alice  Kind:defect\n\n" +
              "<when>  alice  Ticket created with crule “bug”\n"
              "<when>  alice  Entry  1  >>  >>  >>\nInitial summary:\nCafe au lait\n"
              "<<  <<  <<  <<  <<  <<\n");
  }
  // The failed newticket used its number.
  Quiet("tidewell", {"nt", "Tea", "bug", "Green"});
  // The title in 0002.json shows that the next new ticket got number 2: the failed one used up 1,
  // and neither import moved the count.
  EXPECT_EQ(
      nlohmann::json::parse(misc::Read_Whole_File(silo_ + "/data/tickets/0002.json"))["title"],
      "Tea");
}

// Make_Silo is deliberately not called here, so the three runs show which part of the program is
// the first to miss the silo.
TEST_F(Cli_Test, NoSiloIsReportedByTheOperation) {
  // The search cache, started before the listing, needs a silo.
  const test::Run_Result cached = Tidewell({"quiet", "lt", "*", ""});
  EXPECT_EQ(cached.out,
            "\n\nStopping with exception!\nPROGRAM_ERROR: Current silo isn't set (ERR201)\n\n"
            "Stopped with exception.\n");
  EXPECT_EQ(cached.exit_status, 1);
  // Without it, the silo lock that the listing needs fails the same way.
  const test::Run_Result files = Tidewell({"quiet", "nocache", "lt", "*", ""});
  // Just the stop and the status are checked for this run, not the wording of the error.
  EXPECT_NE(files.out.find("\n\nStopping with exception!\n"), std::string::npos);
  EXPECT_EQ(files.exit_status, 1);
  // An operation without a silo lock reports it itself.
  const test::Run_Result warden = Warden({"quiet", "acc", "bug", "alice"});
  EXPECT_EQ(warden.out, Box("Need an active silo! (ERR481)"));
  EXPECT_EQ(warden.exit_status, 1);
}

TEST_F(Cli_Test, ChangeCommandsEndToEnd) {
  Make_Silo();
  const std::string file = home_.path() + "/notes.txt";
  misc::Write_Whole_File(file, "hello");
  struct Step {
    std::vector<std::string> words;
    std::string out;
  };
  // The order matters: cp can replace High only after ap has set it, and af needs the file written
  // above. The second identical ag warns and leaves the tag on the ticket once.
  const std::vector<Step> steps = {
      {{"nt", "Printer jam", "bug", "Paper stuck"}, ""},
      {{"nt", "Printer broken", "bug", "Smoke"}, ""},
      {{"st", "0001", "Printer jammed"}, ""},
      {{"ag", "0001", "hardware"}, ""},
      {{"ag", "0001", "hardware"}, "WARN Tag “hardware” is already on this ticket, ignoring.\n"},
      {{"ap", "0001", "Priority", "High"}, ""},
      {{"cp", "0001", "Priority", "High", "Low"}, ""},
      {{"ae", "0001", "Looked at it"}, ""},
      {{"af", "0001", file, "The notes"}, ""},
      {{"ss", "0002", "du", "0001"}, ""},
      {{"ltn", "*", "n"}, "0001\n0002\n"},
  };
  for (const Step& step : steps) Quiet("tidewell", step.words, step.out);

  // Ticket 0001 has two entries, the summary and the one added by ae. Its Priority shows the
  // replaced value Low. Marking 0002 as a duplicate puts a Duplicate property on both tickets, but
  // closes just 0002, so 0001 stays New. Ticket 0002 has no attachment and only its summary, and
  // its row has no line of counts.
  Quiet("tidewell", {"lt", "*", "n"},
        "0001 :: New :: Printer jammed\n"
        "  bug  hardware  Opened_by:alice  Kind:defect  Priority:Low  Duplicate:0002\n"
        "Opened <when>, last update <when>\n"
        "Attachments  1, entries  2\n\n"
        "0002 :: Duplicate :: Printer broken\n"
        "  bug  Opened_by:alice  Kind:defect  Duplicate:0001  Closed_Via:0001\n"
        "Opened <when>, last update <when>\n\n");
  EXPECT_TRUE(std::filesystem::exists(silo_ + "/data/attachments/0001"));
  const std::string history = misc::Read_Whole_File(silo_ + "/data/history/0001.json");
  // Fixed pieces of the history texts are searched for, one for each kind of change made to 0001
  // by its own commands. The two blanks before the numbers are part of the text.
  for (const char* what : {"Changed title", "Added tag", "Replaced property value",
                           "Add entry number  2", "Add attachment number  1"}) {
    EXPECT_NE(history.find(what), std::string::npos) << what;
  }
}

TEST_F(Cli_Test, VetterReportsTheFirstError) {
  const std::string good = home_.path() + "/good.json";
  misc::Write_Whole_File(good, R"({"ticket_numbering": "NUMERIC", "ticket_number_prefix": "",
    "starting_ticket_number": 1, "minimum_ticket_width": 4, "ticket_number_modulus": 0,
    "ticket_number_increment": 0, "ticket_number_multiplier": 0, "ticket_pattern": "",
    "ticket_bit_length": 0})");
  const std::string bad_numbering = home_.path() + "/numbering.json";
  // The other settings are absent too, yet the report names just the numbering, the first thing
  // that fails.
  misc::Write_Whole_File(bad_numbering, R"({"ticket_numbering": "ROMAN"})");
  const std::string not_json = home_.path() + "/not.json";
  // The parser takes the n at column 3 as the start of null and stops at the o in column 4, which
  // is the position in the expected message.
  misc::Write_Whole_File(not_json, "{ nope");
  struct Case {
    std::vector<std::string> words;
    std::string out_prefix;
    bool exact;
    int status;
  };
  // tw_vetter takes a file path and no command word, and needs no silo. A second argument is
  // ignored, while no argument at all is an error of its own.
  const std::vector<Case> cases = {
      {{good}, "No errors reported.\n", true, 0},
      {{good, "ignored"}, "No errors reported.\n", true, 0},
      {{}, "Got exception, CONSTRAINT_ERROR: No configuration file given (ERR781)\n\n", true, 1},
      {{bad_numbering},
       "Got exception, CONSTRAINT_ERROR: Can't determine ticket numbering from metadata. "
       "(ERR026); in the configuration file “" +
           bad_numbering + "”\n\n",
       true,
       1},
      // The parser's report without the piece of the file it stopped at.
      {{not_json},
       "Got exception, JSON_PARSE_ERROR: <data>: parse error at line 1, column 4: syntax error "
       "while parsing object key - invalid literal; expected string literal; in the "
       "configuration file “" +
           not_json + "”\n\n",
       true,
       1},
      {{home_.path() + "/absent.json"}, "Got exception, ", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const test::Run_Result r = Run("tw_vetter", c.words);
    // For the file that doesn't exist, only the start of the report and at least one line end are
    // required; the rest of the message is left open.
    if (c.exact) {
      EXPECT_EQ(r.out, c.out_prefix);
    } else {
      EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') >= 1, true);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.status);
  }
}

}  // namespace
}  // namespace tw
