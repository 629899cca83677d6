// End-to-end tests of the ticket-changing commands of tidewell: creation
// (numbered, imported, cloned), the changes of one ticket, attachments,
// status changes, properties and relations, many creators at once on one
// silo, and refused changes, which must leave every file as it was. The built
// programs run on silos made in a temporary HOME; whole console outputs, exit
// statuses and the resulting files are compared.
//
// Runs that show INFO and VERBOSE lines use "nocache", so that their output
// holds the operation's own messages and not the search cache's loading.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/encoder.hpp"
#include "core/misc.hpp"
#include "support/cli_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Box;
using test::Cache_Load;
using test::Normalised;
using Lines = std::vector<std::string>;

// Creation rules with substitutions; alice (admins) may do everything, bob
// (viewers) may list and read, everybody else may only list; alice and carol
// may create tickets.
const std::string k_config_extra = R"(,
  "crules": [{"name": "bug", "description": "A bug", "tags": ["bug", "${userid}"],
              "properties": [{"key": "Owner", "value": "${userid}"},
                             {"key": "Team", "value": "${userid}-${value}"}],
              "acl_ug_groups": ["devs", "ops"]},
             {"name": "plain", "description": "Plain", "tags": [], "properties": []}],
  "unique_property_keys": ["Size"],
  "acl_groups": {"admins": ["alice"], "viewers": ["bob"], "makers": ["alice", "carol"]},
  "acl_creation": [{"name": "Makers", "group": "makers", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"},
                 {"name": "Viewers", "group": "viewers", "selector": "*", "decision": "lr"},
                 {"name": "Others", "selector": "*", "decision": "l"}]
})";

const std::string k_nocache_warning =
    "WARN Search cache disabled.  This will likely invalidate the cache so it will need "
    "manually rebuilding or undefined behaviour may occur (WRN505)\n";

const std::string k_stopping = "\n\nStopping with exception!\n";
const std::string k_stopped = "\nStopped with exception.\n";
const std::string k_denied = Box("ACL: permission denied") + "\n\n";
const std::string k_not_a_date = Box("Can't determine prefix in relative date (ERR497)");

// The history timestamps of a history file replaced by TS.
std::string Without_Timestamps(const std::string& history) {
  static const std::regex stamps(
      R"("timestamp-iso8601":"[^"]*","timestamp-locale":"[^"]*","timestamp-short":"[^"]*",)");
  return std::regex_replace(history, stamps, "TS,");
}

// A closing time ("2024-05-01 Wed 14:30") replaced by <closed>.
std::vector<std::string> Without_Closing_Times(std::vector<std::string> lines) {
  static const std::regex closed(R"(\d{4}-\d\d-\d\d [A-Z][a-z]{2} \d\d:\d\d)");
  for (std::string& line : lines) line = std::regex_replace(line, closed, "<closed>");
  return lines;
}

// The files completed (closed after writing, or renamed into place) in the
// silo's meta, data/tickets and data/history folders since the recorder was
// made, in the order the kernel saw them, as "tickets/0001.json". Temporary
// files (names beginning with a dot) and meta files other than state.json and
// cachepending are left out; a file completed several times in a row counts
// once. Throws
// std::runtime_error when the folders cannot be watched.
class Write_Recorder {
 public:
  explicit Write_Recorder(const std::string& silo) : fd_(::inotify_init1(IN_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
    for (const char* dir : {"meta", "data/tickets", "data/history"}) {
      const int wd =
          ::inotify_add_watch(fd_, (silo + "/" + dir).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
      if (wd < 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("cannot watch ") + dir);
      }
      folders_[wd] = fs::path(dir).filename().string();
    }
  }
  ~Write_Recorder() { ::close(fd_); }
  Write_Recorder(const Write_Recorder&) = delete;
  Write_Recorder& operator=(const Write_Recorder&) = delete;

  Lines Writes() {
    Lines writes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        const std::string name = event->len > 0 ? event->name : "";
        const std::string folder = folders_[event->wd];
        if (name.empty() || name[0] == '.') continue;
        if (folder == "meta" && name != "state.json" && name != "cachepending") continue;
        const std::string file = folder + "/" + name;
        if (writes.empty() || writes.back() != file) writes.push_back(file);
      }
    }
    return writes;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

class Ticket_Changes_Test : public test::Cli_Silo_Test {
 protected:
  void Make_Silo() { Cli_Silo_Test::Make_Silo(k_config_extra); }
  // A new silo in place of the old one, which the user configuration knows.
  void Remake_Silo() {
    fs::remove_all(silo_);
    Cli_Silo_Test::Make_Silo(k_config_extra,
                             "WARN User configuration already includes silo “" + silo_ + "”\n");
  }
  // A new silo, in place of the one made before when there is one.
  void Fresh_Silo() {
    if (fs::exists(silo_)) {
      Remake_Silo();
    } else {
      Make_Silo();
    }
  }
  // Tickets with crule "plain", titled T1, T2, ...: 0001 upwards in a new silo.
  void Make_Tickets(int count) {
    for (int i = 1; i <= count; ++i) {
      Quiet("tidewell", {"nt", "T" + std::to_string(i), "plain", "S" + std::to_string(i)});
    }
  }
  // What a run with nocache prints before its operation's own messages.
  std::string Nocache_Head() const {
    return k_nocache_warning + Head() + "INFO Loaded silo configuration\n";
  }
  // Runs tidewell with nocache and without quiet; expects Expected after
  // Nocache_Head, no standard error and status 1 exactly when Expected holds
  // an ERROR box.
  void Loud(std::vector<std::string> words, const std::string& expected) {
    words.insert(words.begin(), "nocache");
    SCOPED_TRACE(::testing::PrintToString(words));
    const test::Run_Result r = Tidewell(words);
    EXPECT_EQ(Normalised(r.out), Nocache_Head() + expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, test::Holds_Box(expected) ? 1 : 0);
  }
  using Words = std::vector<std::string>;
  // Runs Processes programs at once, each running tidewell_fast_locks Each
  // times in a row with the words that Words_Of(process, run) gives; every
  // run must succeed and print nothing.
  void Run_Quietly_At_Once(int processes, int each,
                           const std::function<Words(int, int)>& words_of) {
    std::vector<std::vector<test::Run_Result>> results(processes);
    std::vector<std::thread> threads;
    for (int p = 0; p < processes; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < each; ++i) {
          results[p].push_back(Run("tidewell_fast_locks", words_of(p, i)));
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& runs : results) {
      for (const test::Run_Result& r : runs) {
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
      }
    }
  }
  // A file of Contents in the folder "in" of HOME; returns its path.
  std::string Source(const std::string& name, const std::string& contents) {
    fs::create_directories(home_.path() + "/in");
    const std::string path = home_.path() + "/in/" + name;
    misc::Write_Whole_File_Binary(path, contents);
    return path;
  }
};

TEST_F(Ticket_Changes_Test, NewTicketIsAnnouncedAndWrittenExactly) {
  Make_Silo();
  const test::Run_Result r = Tidewell({"nt", "Printer jams", "BUG", "Paper stuck."});
  EXPECT_EQ(Normalised(r.out), Head() + "INFO Loaded silo configuration\n" + Cache_Load(false, 0) +
                                   "INFO New ticket is 0001\n\n"
                                   "INFO Reading cache file  11 of  17…\n"
                                   "INFO Cache writeback for 0001\n"
                                   "VRB  Cache update took <t> seconds.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);

  EXPECT_EQ(misc::Read_Whole_File(silo_ + "/meta/state.json"),
            "{\"tickets_issued\":1,\"previous_ticket_number\":1}\n");
  EXPECT_EQ(misc::Read_Whole_File(Data("tickets", "0001")), R"({
  "number": "0001",
  "title": "Printer jams",
  "summary": "Paper stuck.",
  "status": "New",
  "tags": [
    "bug",
    "alice"
  ],
  "entries": [
    {
      "text": "Initial summary:\nPaper stuck.",
      "entry_number": 1,
      "who": "alice",
      "hidden": false
    }
  ],
  "properties": [
    {
      "key": "Opened_by",
      "value": "alice"
    },
    {
      "key": "Owner",
      "value": "alice"
    },
    {
      "key": "Team",
      "value": "alice-${value}"
    },
    {
      "key": "acl_ug",
      "value": "alice:devs"
    },
    {
      "key": "acl_ug",
      "value": "alice:ops"
    }
  ],
  "attachments": [
  ]
}
)");
  EXPECT_EQ(Without_Timestamps(misc::Read_Whole_File(Data("history", "0001"))),
            "{TS,\"number\":\"0001\",\"change\":\"created\",\"who\":\"alice\",\"what\":\"Ticket "
            "created with crule \\u201CBUG\\u201D\"}\n"
            "{TS,\"number\":\"0001\",\"change\":\"add_entry\",\"who\":\"alice\",\"what\":\"Add "
            "entry number  1\",\"num2\":1}\n");
  EXPECT_FALSE(fs::exists(Data("attachments", "0001")));

  // The new ticket is in the search cache that the run wrote back.
  Quiet("tidewell", {"ltn", "*", "n"}, "0001\n");
}

TEST_F(Ticket_Changes_Test, NumbersFollowTheConfiguredScheme) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> config;
    int creations;
    // The number that the state after a creation stands for.
    std::function<std::string(long long previous)> number;
    // The warning lines of the Nth creation (from 1).
    std::function<std::string(int)> warnings;
  };
  const std::vector<Case> cases = {
      {"numeric, wider than the minimum",
       [](auto& c) {
         c["starting_ticket_number"] = 998;
         c["minimum_ticket_width"] = 2;
       },
       3, [](long long previous) { return std::to_string(previous); },
       [](int) { return std::string(); }},
      // x -> x + 3 mod 7 visits all seven values; from the seventh on (six
      // issued = 90 % of seven, rounded) the creation warns.
      {"LCG",
       [](auto& c) {
         c["ticket_numbering"] = "LCG";
         c["ticket_number_modulus"] = 7;
         c["ticket_number_increment"] = 3;
         c["ticket_number_multiplier"] = 1;
         c["ticket_pattern"] = "AN";
         c["ticket_bit_length"] = 7;
       },
       7, [](long long previous) { return encoder::Encode(previous, 7, "AN"); },
       [](int n) {
         return std::string(n == 7 ? "WARN Running out of ticket numbers! (WRN379)\n" : "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh_Silo();
    Edit_Config(c.config);
    std::set<std::string> numbers;
    for (int n = 1; n <= c.creations; ++n) {
      const test::Run_Result r = Tidewell({"nocache", "nt", "Ticket", "plain", "S"});
      const auto state = nlohmann::json::parse(misc::Read_Whole_File(silo_ + "/meta/state.json"));
      EXPECT_EQ(state.at("tickets_issued").get<long long>(), n);
      const std::string number = c.number(state.at("previous_ticket_number").get<long long>());
      EXPECT_EQ(r.out, Nocache_Head() + c.warnings(n) + "INFO New ticket is " + number + "\n\n");
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_TRUE(fs::exists(Data("tickets", number))) << number;
      numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), std::size_t(c.creations));
  }
  // The LCG numbers are used up: the next creation is refused and changes nothing.
  const auto before = Snapshot();
  Quiet("tidewell", {"nt", "One too many", "plain", "S"},
        Box("Run out of ticket numbers! (ERR378)"));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Ticket_Changes_Test, ImportAndCloneLinkBothTickets) {
  Make_Silo();
  Quiet("tidewell", {"nt", "Source", "bug", "The source"});
  Quiet("tidewell", {"nt", "Target", "plain", "S2"});
  Quiet("tidewell", {"ap", "0001", "Requires", "0002"});
  Quiet("tidewell", {"forcedangerous", "ap", "0001", "Relates_To", "Z9"},
        "WARN Dangerous operation forced overriding special_prop.\n");
  Quiet("tidewell", {"ss", "0001", "c"});
  Quiet("tidewell", {"ae", "0001", "An entry that stays behind"});

  // An import takes the given number and leaves the numbering where it was.
  const std::string state = misc::Read_Whole_File(silo_ + "/meta/state.json");
  Quiet("tidewell", {"it", "x77", "Imported", "bug", "From elsewhere"});
  EXPECT_EQ(misc::Read_Whole_File(silo_ + "/meta/state.json"), state);
  EXPECT_EQ(Properties("X77"), (Lines{"Opened_by=alice", "Owner=alice", "Team=alice-${value}",
                                      "acl_ug=alice:devs", "acl_ug=alice:ops"}));
  EXPECT_EQ(History("X77"), (Lines{"created|alice|Ticket created with crule “bug”|0",
                                   "add_entry|alice|Add entry number  1|1"}));
  // An import onto an existing ticket's files is refused.
  const auto before = Snapshot();
  Quiet("tidewell", {"it", "0002", "Again", "plain", "S"},
        Box("Files already exist for ticket “0002” (ERR021)"));
  EXPECT_EQ(Snapshot(), before);

  Loud({"cl", "0001"},
       "INFO New ticket is 0003\n"
       "WARN Skipping relation Relates_To=Z9 because the referenced ticket does "
       "not appear to exist (WRN499)\n\n");
  EXPECT_EQ(Properties("0003"),
            (Lines{"Opened_by=alice", "Owner=alice", "Team=alice-${value}", "acl_ug=alice:devs",
                   "acl_ug=alice:ops", "Requires=0002", "Relates_To=Z9", "Cloned_From=0001"}));
  EXPECT_EQ(History("0003"), (Lines{"created|alice|Ticket created with crule “clone”|0",
                                    "add_entry|alice|Add entry number  1|1"}));
  const auto clone = nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", "0003")));
  EXPECT_EQ(clone.at("title"), "Source");
  EXPECT_EQ(clone.at("status"), "New");
  EXPECT_EQ(clone.at("tags"), (nlohmann::json{"bug", "alice"}));
  EXPECT_EQ(clone.at("entries"), nlohmann::json::parse(R"([{"text": "Cloned summary:\nThe source",
      "entry_number": 1, "who": "alice", "hidden": false}])"));
  EXPECT_EQ(Properties("0001").back(), "Cloned_To=0003");
  EXPECT_EQ(History("0001").back(), "property_change|alice|Added property “Cloned_To”:“0003”|0");
  EXPECT_EQ(Properties("0002"), (Lines{"Opened_by=alice", "Required_By=0001", "Required_By=0003"}));
  EXPECT_EQ(History("0002").back(), "property_change|alice|Added property “Required_By”:“0003”|0");
  // The clone ran without the search cache, which is rebuilt to list it.
  Quiet("twwarden", {"buildcache"});
  Quiet("tidewell", {"ltn", "*", "n"}, "0001\n0002\n0003\nX77\n");
}

// Every ticket's history lines are appended right after its file is written,
// so that a failed write leaves no history of a change that was not stored.
TEST_F(Ticket_Changes_Test, WritesComeInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Lines writes;
  };
  const std::vector<Case> cases = {
      // Each ticket is noted as changed before its files change; a new
      // ticket's history is written whole before its ticket file.
      {"new ticket",
       {"nt", "New", "plain", "S"},
       {"meta/state.json", "meta/cachepending", "history/0004.json", "tickets/0004.json"}},
      {"relation",
       {"ap", "0001", "Relates_To", "0002"},
       {"meta/cachepending", "tickets/0002.json", "history/0002.json", "meta/cachepending",
        "tickets/0001.json", "history/0001.json"}},
      // Related ticket, source, then the clone.
      {"clone",
       {"cl", "0001"},
       {"meta/state.json", "meta/cachepending", "tickets/0002.json", "history/0002.json",
        "meta/cachepending", "tickets/0001.json", "history/0001.json", "meta/cachepending",
        "history/0005.json", "tickets/0005.json"}},
      // 0003 is merged into 0001 below: the old partner, the new partner,
      // then the ticket.
      {"relink",
       {"ss", "0003", "du", "0002"},
       {"meta/cachepending", "tickets/0001.json", "history/0001.json", "meta/cachepending",
        "tickets/0002.json", "history/0002.json", "meta/cachepending", "tickets/0003.json",
        "history/0003.json"}},
  };
  Make_Silo();
  Make_Tickets(3);
  Quiet("tidewell", {"ss", "0003", "m", "0001"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write_Recorder recorder(silo_);
    Quiet("tidewell", c.words);
    EXPECT_EQ(recorder.Writes(), c.writes);
  }
}

TEST_F(Ticket_Changes_Test, OneTicketChangesAndTheirHistory) {
  Make_Silo();
  Make_Tickets(1);
  struct Step {
    std::vector<std::string> words;
    std::string out;
    std::string history;  // the line added, or none
  };
  const std::vector<Step> steps = {
      {{"st", "0001", "Paper jams"},
       "",
       "title_change|alice|Changed title from “T1” to “Paper jams”|0"},
      {{"st", "0001", "Paper jams"},
       "",
       "title_change|alice|Changed title from “Paper jams” to “Paper jams”|0"},
      {{"su", "0001", "Two\nlines"},
       "",
       "summary_change|alice|Changed summary from “S1” to “Two\nlines”|0"},
      {{"ag", "0001", "Red"}, "", "tag_change|alice|Added tag “Red”|0"},
      {{"ag", "0001", "red"}, "WARN Tag “red” is already on this ticket, ignoring.\n", ""},
      {{"ag", "0001", "blue"}, "", "tag_change|alice|Added tag “blue”|0"},
      {{"rg", "0001", "RED"}, "", "tag_change|alice|Removed tag “RED”|0"},
      {{"rg", "0001", "red"}, "WARN Tag “red” isn't on this ticket, ignoring.\n", ""},
      {{"ae", "0001", "Looked at it"}, "", "add_entry|alice|Add entry number  2|2"},
      {{"ae", "0001", ""}, "", "add_entry|alice|Add entry number  3|3"},
      {{"re", "0001", "2"}, "", "hide_entry|alice|Hide entry number  2|2"},
      {{"re", "0001", "2"}, "WARN This entry is already hidden.\n", ""},
      {{"re", "0001", "4"}, Box("No such entry for this ticket (ERR126)"), ""},
  };
  Lines history = History("0001");
  for (const Step& step : steps) {
    Quiet("tidewell", step.words, step.out);
    if (!step.history.empty()) history.push_back(step.history);
    EXPECT_EQ(History("0001"), history);
  }
  const auto ticket = nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", "0001")));
  EXPECT_EQ(ticket.at("title"), "Paper jams");
  EXPECT_EQ(ticket.at("summary"), "Two\nlines");
  EXPECT_EQ(ticket.at("tags"), nlohmann::json{"blue"});
  EXPECT_EQ(ticket.at("entries"), nlohmann::json::parse(R"([
      {"text": "Initial summary:\nS1", "entry_number": 1, "who": "alice", "hidden": false},
      {"text": "Looked at it", "entry_number": 2, "who": "alice", "hidden": true},
      {"text": "", "entry_number": 3, "who": "alice", "hidden": false}])"));
  Quiet("tidewell", {"lt", "*", ""},
        "0001 :: New :: Paper jams\n  blue  Opened_by:alice\n"
        "Opened <when>, last update <when>\nAttachments  0, entries  2\n\n");
}

TEST_F(Ticket_Changes_Test, AttachmentsByCopyWithDuplicatesAndHiding) {
  Make_Silo();
  Make_Tickets(1);
  const std::string report = Source("My Report (final).pdf", "report");
  const std::string same = Source("same.txt", "report");
  const std::string other = Source("other.txt", "r3p0rt");
  const std::string stored = Data("attachments", "0001") + "/";
  const std::string hash_same = "VRB  Hash new attachment “" + same + "”…\n";
  const std::string hash_stored =
      "VRB  Hash an existing attachment “" + stored + "0001__My_Report_final.pdf”…\n";
  const std::string duplicate = "WARN Skipping file “" + same +
                                "” for attachment because it is a duplicate of attachment "
                                "number  1 (by SHA256 and length) (WRN338)\n\n";
  struct Step {
    std::vector<std::string> words;
    std::string out;
    bool changes;
  };
  const std::vector<Step> steps = {
      {{"af", "0001", report, "The report"},
       "INFO Added attachment number  1 “0001__My_Report_final.pdf”\n\n",
       true},
      {{"af", "0001", same, "Same again"}, hash_same + hash_stored + duplicate, false},
      {{"af", "0001", other, ""},
       "VRB  Hash new attachment “" + other + "”…\n" + hash_stored +
           "INFO Added attachment number  2 “0002__other.txt”\n\n",
       true},
      {{"rf", "0001", "1"}, "\n", true},
      {{"rf", "0001", "1"}, "WARN This attachment is already hidden.\n\n", false},
      // Hidden attachments still count as duplicates.
      {{"af", "0001", same, "Same again"}, hash_same + hash_stored + duplicate, false},
      {{"rf", "0001", "3"}, Box("No such attachment for this ticket (ERR125)") + "\n", false},
      {{"af", "0001", home_.path() + "/in", "A folder"},
       Box("File “" + home_.path() +
           "/in” for attachment doesn't exist or isn't an ordinary file (ERR124)") +
           "\n",
       false},
  };
  for (const Step& step : steps) {
    const auto before = Snapshot();
    Loud(step.words, step.out);
    EXPECT_EQ(Snapshot() != before, step.changes);
  }

  const auto ticket = nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", "0001")));
  EXPECT_EQ(ticket.at("attachments"), nlohmann::json::parse(R"([
      {"original_filename": "My Report (final).pdf",
       "stored_basename": "0001__My_Report_final.pdf", "attachment_number": 1, "who": "alice",
       "comment": "The report", "hidden": true},
      {"original_filename": "other.txt", "stored_basename": "0002__other.txt",
       "attachment_number": 2, "who": "alice", "comment": "", "hidden": false}])"));
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(stored)) {
    files[entry.path().filename().string()] = misc::Read_Whole_File(entry.path());
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"0001__My_Report_final.pdf", "report"},
                                                       {"0002__other.txt", "r3p0rt"}}));
  for (const std::string& source : {report, same, other}) EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(History("0001"), (Lines{"created|alice|Ticket created with crule “plain”|0",
                                    "add_entry|alice|Add entry number  1|1",
                                    "add_attachment|alice|Add attachment number  1|1",
                                    "add_attachment|alice|Add attachment number  2|2",
                                    "hide_attachment|alice|Hide attachment number  1|1"}));
}

TEST_F(Ticket_Changes_Test, StatusChangesLinkAndUnlinkPartners) {
  Make_Silo();
  Make_Tickets(4);
  Quiet("tidewell", {"ap", "0004", "Deadline_Repeats", "+1w"});
  Quiet("tidewell", {"ap", "0004", "Deadline", "2030-01-01"});
  const std::string opened = "Opened_by=alice";
  struct Step {
    std::vector<std::string> words;
    std::string out;
    Lines first, second, third;  // properties of 0001, 0002, 0003 afterwards
  };
  const std::vector<Step> steps = {
      {{"ss", "0002", "m", "0001"},
       "",
       {opened, "Merged=0002"},
       {opened, "Merged=0001", "Closed_Via=0001"},
       {opened}},
      {{"ss", "0002", "merged", "0003"},
       "WARN Current and requested status are the same, changing nothing.\n",
       {opened, "Merged=0002"},
       {opened, "Merged=0001", "Closed_Via=0001"},
       {opened}},
      {{"ss", "0002", "du", "0003"},
       "",
       {opened},
       {opened, "Duplicate=0003", "Closed_Via=0003"},
       {opened, "Duplicate=0002"}},
      {{"ss", "0002", "o"}, "", {opened}, {opened}, {opened}},
      {{"ss", "0002", "cancelled"}, "", {opened}, {opened, "Closed=<closed>"}, {opened}},
      {{"ss", "0002", "a"}, "", {opened}, {opened, "Closed=<closed>"}, {opened}},
      {{"ss", "0002", "m", "0001"},
       "",
       {opened, "Merged=0002"},
       {opened, "Merged=0001", "Closed_Via=0001"},
       {opened}},
  };
  std::string closed;
  for (const Step& step : steps) {
    Quiet("tidewell", step.words, step.out);
    EXPECT_EQ(Without_Closing_Times(Properties("0001")), step.first);
    EXPECT_EQ(Without_Closing_Times(Properties("0002")), step.second);
    EXPECT_EQ(Without_Closing_Times(Properties("0003")), step.third);
    if (Properties("0002").back().starts_with("Closed=")) {
      if (closed.empty()) closed = Properties("0002").back();
      EXPECT_EQ(Properties("0002").back(), closed);  // the first closing time stays
    }
  }
  EXPECT_TRUE(closed.starts_with("Closed=" + test::Today() + " ")) << closed;
  const std::string closed_value = closed.substr(7);
  EXPECT_EQ(
      History("0002"),
      (Lines{"created|alice|Ticket created with crule “plain”|0",
             "add_entry|alice|Add entry number  1|1",
             "property_change|alice|Added Merged and Closed_Via to 0001 due to status change|0",
             "status_change|alice|Changed status from “New” to “Merged”|0",
             "property_change|alice|Removed Merged and Closed_Via to 0001 due to status "
             "change|0",
             "property_change|alice|Added Duplicate and Closed_Via to 0003 due to status "
             "change|0",
             "status_change|alice|Changed status from “Merged” to “Duplicate”|0",
             "property_change|alice|Removed Duplicate and Closed_Via to 0003 due to status "
             "change|0",
             "status_change|alice|Changed status from “Duplicate” to “Open”|0",
             "status_change|alice|Changed status from “Open” to “Cancelled”|0",
             "property_change|alice|Added property “Closed”:“" + closed_value + "”|0",
             "status_change|alice|Changed status from “Cancelled” to “Abandoned”|0",
             "property_change|alice|Added Merged and Closed_Via to 0001 due to status change|0",
             "status_change|alice|Changed status from “Abandoned” to “Merged”|0",
             "property_change|alice|Removed property “Closed”:“" + closed_value + "”|0"}));
  const Lines first = History("0001");
  EXPECT_EQ(Lines(first.begin() + 2, first.end()),
            (Lines{"property_change|alice|Added Merged due to status change on ticket “0002”|0",
                   "property_change|alice|Removed Merged due to status change on ticket “0002”|0",
                   "property_change|alice|Added Merged due to status change on ticket “0002”|0"}));
  Quiet("tidewell", {"lt", "*", "n"},
        "0001 :: New :: T1\n  Opened_by:alice  Merged:0002\nOpened <when>, last update <when>\n\n"
        "0002 :: Merged :: T2\n  Opened_by:alice  Merged:0001  Closed_Via:0001\n"
        "Opened <when>, last update <when>\n\n"
        "0003 :: New :: T3\n  Opened_by:alice\nOpened <when>, last update <when>\n\n"
        "0004 :: New :: T4\n  Opened_by:alice  Deadline_Repeats:+1w  Deadline:2030-01-01\n"
        "Opened <when>, last update <when>\n\n");

  // Closing a repeating ticket reopens it and moves its deadline on.
  Loud({"ss", "0004", "done"},
       "INFO Re-opening this ticket due to _Repeats property.\n"
       "INFO Changed property Deadline from 2030-01-01 to 2030-01-08 due to _Repeats rule\n\n");
  EXPECT_EQ(Properties("0004"), (Lines{opened, "Deadline_Repeats=+1w", "Deadline=2030-01-08"}));
  const Lines fourth = History("0004");
  EXPECT_EQ(Lines(fourth.end() - 4, fourth.end()),
            (Lines{"status_change|alice|Changed status from “New” to “Done”|0",
                   "status_change|alice|Auto-changed status to “Open” due to _Repeats property|0",
                   "status_change|alice|Auto-change “Deadline” due to _Repeats property|0",
                   "property_change|alice|Replaced property value for key “Deadline”, was "
                   "“2030-01-01”, now “2030-01-08”|0"}));
  Quiet("tidewell", {"nocache", "ltn", "s:o", "n"}, k_nocache_warning + "0004\n");
}

TEST_F(Ticket_Changes_Test, PropertiesAndRelationsOnBothTickets) {
  Make_Silo();
  Make_Tickets(3);
  const std::string opened = "Opened_by=alice";
  struct Step {
    std::vector<std::string> words;
    std::string out;
    Lines first, second, third;  // properties of 0001, 0002, 0003 afterwards
  };
  const std::string present = "WARN Key/value already present, ignoring (WRN156)\n";
  const std::vector<Step> steps = {
      {{"ap", "0001", "relates_to", "0002"},
       "",
       {opened, "Relates_To=0002"},
       {opened, "Relates_To=0001"},
       {opened}},
      {{"ap", "0001", "RELATES_TO", "0002"},
       present + present,
       {opened, "Relates_To=0002"},
       {opened, "Relates_To=0001"},
       {opened}},
      {{"ap", "0001", "Requires", "0003"},
       "",
       {opened, "Relates_To=0002", "Requires=0003"},
       {opened, "Relates_To=0001"},
       {opened, "Required_By=0001"}},
      {{"cp", "0001", "Relates_To", "0002", "0003"},
       "",
       {opened, "Requires=0003", "Relates_To=0003"},
       {opened},
       {opened, "Required_By=0001", "Relates_To=0001"}},
      {{"rk", "0001", "requires"},
       "",
       {opened, "Relates_To=0003"},
       {opened},
       {opened, "Relates_To=0001"}},
      {{"rkv", "0001", "Relates_To", "0003"}, "", {opened}, {opened}, {opened}},
      {{"rkv", "0001", "Relates_To", "0003"},
       "WARN Key/value not present, ignoring (WRN157)\n"
       "WARN Key/value not present, ignoring (WRN157)\n",
       {opened},
       {opened},
       {opened}},
      {{"ap", "0001", "Size", "L"}, "", {opened, "Size=L"}, {opened}, {opened}},
      {{"ap", "0001", "size", "XL"}, "", {opened, "Size=XL"}, {opened}, {opened}},
      {{"ap", "0001", "SIZE", "xl"},
       "WARN Key/value already present, ignoring (WRN153)\n",
       {opened, "Size=XL"},
       {opened},
       {opened}},
      {{"ap", "0001", "scheduled", "20300501"},
       "",
       {opened, "Size=XL", "Scheduled=2030-05-01"},
       {opened},
       {opened}},
      {{"ap", "0001", "Scheduled", "soon"},
       k_not_a_date +
           Box("The value's format doesn't match the requirements for this special key (ERR129)"),
       {opened, "Size=XL", "Scheduled=2030-05-01"},
       {opened},
       {opened}},
  };
  for (const Step& step : steps) {
    Quiet("tidewell", step.words, step.out);
    EXPECT_EQ(Properties("0001"), step.first);
    EXPECT_EQ(Properties("0002"), step.second);
    EXPECT_EQ(Properties("0003"), step.third);
  }
  const Lines first = History("0001");
  EXPECT_EQ(Lines(first.begin() + 2, first.end()),
            (Lines{"property_change|alice|Added property “Relates_To”:“0002”|0",
                   "property_change|alice|Added property “Requires”:“0003”|0",
                   "property_change|alice|Removed property “Relates_To”:“0002”|0",
                   "property_change|alice|Added property “Relates_To”:“0003”|0",
                   "property_change|alice|Removed property “Requires”:“0003”|0",
                   "property_change|alice|Removed property “Relates_To”:“0003”|0",
                   "property_change|alice|Added property “Size”:“L”|0",
                   "property_change|alice|Replaced property value for key “Size”, was “L”, now "
                   "“XL”|0",
                   "property_change|alice|Added property “Scheduled”:“2030-05-01”|0"}));
  const Lines third = History("0003");
  EXPECT_EQ(Lines(third.begin() + 2, third.end()),
            (Lines{"property_change|alice|Added property “Required_By”:“0001”|0",
                   "property_change|alice|Added property “Relates_To”:“0001”|0",
                   "property_change|alice|Removed property “Required_By”:“0001”|0",
                   "property_change|alice|Removed property “Relates_To”:“0001”|0"}));
}

TEST_F(Ticket_Changes_Test, ForcedangerousOnlyForAddingPlainPairs) {
  Make_Silo();
  Make_Tickets(2);
  const std::string opened = "Opened_by=alice";
  const std::string status_keys = Box("Change this property via set_status (ERR128)");
  const std::string no_change = Box("This property can't be changed directly (ERR220)");
  struct Case {
    std::vector<std::string> words;
    std::string out;
    Lines first;  // properties of 0001 afterwards
  };
  const std::vector<Case> cases = {
      {{"ap", "0001", "Merged", "0002"}, status_keys, {opened}},
      {{"ap", "0001", "closed", "today"}, status_keys, {opened}},
      {{"ap", "0001", "Cloned_From", "0002"}, no_change, {opened}},
      {{"forcedangerous", "ap", "0001", "Merged", "0002"},
       "WARN Dangerous operation forced overriding use_status and special_prop.\n",
       {opened, "Merged=0002"}},
      {{"forcedangerous", "ap", "0001", "Cloned_To", "0002"},
       "WARN Dangerous operation forced overriding special_prop.\n" + no_change,
       {opened, "Merged=0002"}},
      {{"forcedangerous", "ap", "0001", "requires", "0002"},
       "WARN Dangerous operation forced overriding special_prop.\n",
       {opened, "Merged=0002", "Requires=0002"}},
      {{"forcedangerous", "ap", "0001", "Owner", "bob"},
       "",
       {opened, "Merged=0002", "Requires=0002", "Owner=bob"}},
      {{"forcedangerous", "rkv", "0001", "Merged", "0002"},
       Box("Change this property via set_status (ERR130)"),
       {opened, "Merged=0002", "Requires=0002", "Owner=bob"}},
      {{"FORCE-DANGEROUS", "rk", "0001", "Opened"},
       Box("This property can't be changed directly (ERR222)"),
       {opened, "Merged=0002", "Requires=0002", "Owner=bob"}},
  };
  for (const Case& c : cases) {
    Quiet("tidewell", c.words, c.out);
    EXPECT_EQ(Properties("0001"), c.first);
    EXPECT_EQ(Properties("0002"), Lines{opened});  // forced pairs touch no second ticket
  }
}

TEST_F(Ticket_Changes_Test, ConcurrentCreatorsGetDistinctNumbers) {
  constexpr int k_processes = 8;
  constexpr int k_each = 25;
  Make_Silo();
  Make_Tickets(2);
  Run_Quietly_At_Once(k_processes, k_each, [](int p, int i) {
    return Words{"fast",  "quiet", "nt", "By " + std::to_string(p) + " " + std::to_string(i),
                 "plain", "S"};
  });

  constexpr int k_total = 2 + k_processes * k_each;
  EXPECT_EQ(misc::Read_Whole_File(silo_ + "/meta/state.json"),
            "{\"tickets_issued\":" + std::to_string(k_total) +
                ",\"previous_ticket_number\":" + std::to_string(k_total) + "}\n");
  std::string numbers;
  std::set<std::string> titles;
  for (int n = 1; n <= k_total; ++n) {
    const std::string number = misc::Pad(std::to_string(n), 4, true, '0');
    numbers += number + "\n";
    const auto ticket = nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", number)));
    titles.insert(ticket.at("title").get<std::string>());
    EXPECT_EQ(History(number).size(), 2u) << number;
  }
  EXPECT_EQ(titles.size(), std::size_t(k_total));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(silo_ + "/data/tickets"), fs::directory_iterator()),
      k_total);
  Quiet("tidewell", {"ltn", "*", "n"}, numbers);
  Quiet("tidewell", {"nocache", "ltn", "*", "n"}, k_nocache_warning + numbers);
}

// Changes of one ticket from several processes at once, each reading the
// configuration under a reader lock that then gives way to its exclusive
// lock: every change lands in the ticket file, the history and the bucket
// files, and the silo is left unlocked.
TEST_F(Ticket_Changes_Test, ConcurrentChangesOfOneTicketAllLand) {
  constexpr int k_processes = 8;
  constexpr int k_each = 5;
  Make_Silo();
  Make_Tickets(1);
  Run_Quietly_At_Once(k_processes, k_each, [](int p, int i) {
    return Words{"fast", "quiet", "ag", "0001", "p" + std::to_string(p) + "x" + std::to_string(i)};
  });
  const auto ticket = nlohmann::json::parse(misc::Read_Whole_File(Data("tickets", "0001")));
  EXPECT_EQ(ticket.at("tags").size(), std::size_t(k_processes * k_each));
  const Lines history = History("0001");
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [](const std::string& line) { return line.starts_with("tag_change|"); }),
            k_processes * k_each);
  for (int p = 0; p < k_processes; ++p) {
    Quiet("tidewell", {"ltn", "g=p" + std::to_string(p) + "x" + std::to_string(k_each - 1), "n"},
          "0001\n");
  }
  EXPECT_EQ(misc::Read_Whole_File(silo_ + "/meta/lock_state"), " 0\n 0\n 0\n");
}

TEST_F(Ticket_Changes_Test, RefusedChangesLeaveEveryFileAsItWas) {
  Make_Silo();
  Make_Tickets(3);
  const std::string file = Source("notes.txt", "notes");
  Quiet("tidewell", {"af", "0001", file, "Notes"});
  Quiet("tidewell", {"ae", "0001", "An entry"});
  Quiet("tidewell", {"ap", "0001", "Requires", "0002"});
  Quiet("tidewell", {"ss", "0003", "m", "0001"});
  const std::string copy = Source("copy.txt", "notes");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string user;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {"title without t", {"st", "0001", "New title"}, "bob", k_denied, 1},
      {"attachment without a", {"af", "0001", copy, "c"}, "bob", k_denied, 1},
      {"hiding without h", {"rf", "0001", "1"}, "bob", k_denied, 1},
      {"merge without x", {"ss", "0002", "m", "0001"}, "bob", k_denied, 1},
      {"relation without x", {"ap", "0002", "Relates_To", "0001"}, "bob", k_denied, 1},
      {"clone by a creator without r on the source", {"cl", "0001"}, "carol", k_denied, 1},
      {"clone without creation permission", {"cl", "0001"}, "bob", k_denied, 1},
      {"no such entry",
       {"re", "0001", "5"},
       "alice",
       Box("No such entry for this ticket (ERR126)"),
       1},
      {"no such attachment",
       {"rf", "0001", "2"},
       "alice",
       Box("No such attachment for this ticket (ERR125)"),
       1},
      {"missing source file",
       {"af", "0001", file + ".gone", "c"},
       "alice",
       Box("File “" + file +
           ".gone” for attachment doesn't exist or isn't an ordinary file "
           "(ERR124)"),
       1},
      {"duplicate attachment",
       {"af", "0001", copy, "c"},
       "alice",
       "WARN Skipping file “" + copy +
           "” for attachment because it is a duplicate of attachment number  1 (by SHA256 and "
           "length) (WRN338)\n",
       0},
      {"bad date",
       {"ap", "0001", "Deadline", "soon"},
       "alice",
       k_not_a_date +
           Box("The value's format doesn't match the requirements for this special key (ERR129)"),
       1},
      {"merge into itself",
       {"ss", "0002", "m", "0002"},
       "alice",
       k_stopping +
           "PROGRAM_ERROR: Must merge/duplicate different tickets, was given “0002” "
           "and “0002” (ERR051)\n" +
           k_stopped,
       1},
      {"relink to a missing ticket",
       {"ss", "0003", "du", "Z9"},
       "alice",
       k_stopping +
           "CONSTRAINT_ERROR: Ticket “Z9” does not appear to exist in this silo "
           "(ERR031)\n" +
           k_stopped,
       1},
      {"relation to itself",
       {"ap", "0002", "relates_to", "0002"},
       "alice",
       k_stopping +
           "PROGRAM_ERROR: Special properties need different tickets, was given "
           "“0002” and “0002” (ERR054)\n" +
           k_stopped,
       1},
      {"relation moved to a missing ticket",
       {"cp", "0001", "Requires", "0002", "Z9"},
       "alice",
       k_stopping +
           "CONSTRAINT_ERROR: Ticket “Z9” does not appear to exist in this silo "
           "(ERR031)\n" +
           k_stopped,
       1},
      {"clone of a missing ticket",
       {"cl", "Z9"},
       "alice",
       k_stopping +
           "CONSTRAINT_ERROR: Ticket “Z9” does not appear to exist in this silo "
           "(ERR031)\n" +
           k_stopped,
       1},
      {"import onto a ticket",
       {"it", "0003", "Again", "plain", "S"},
       "alice",
       Box("Files already exist for ticket “0003” (ERR021)"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot();
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "quiet");
    const test::Run_Result r = Tidewell(words, c.user);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(Ticket_Changes_Test, ChangeGivesUpOnALockHeldElsewhere) {
  Make_Silo();
  Make_Tickets(1);
  const auto giving_up = [&](const std::string& kind, const std::string& code) {
    return "Giving up on " + kind + " lock on silo “" + silo_ +
           "”.  Perhaps another Tidewell process crashed while holding the lock.  If no one "
           "else is using Tidewell on this silo, try manually deleting the lock_state file. (" +
           code + ")";
  };
  struct Case {
    const char* held;  // the lock that another process holds meanwhile
    std::vector<std::string> words;
    std::string before;   // what is printed before the failure
    std::string failure;  // the text of the lock failure
    std::string err;      // what standard error begins with
  };
  const std::vector<Case> cases = {
      // The search cache, started first, waits for a reader lock to load.
      {"X",
       {"st", "0001", "Too late"},
       "",
       giving_up("reader", "ERR241"),
       "Exception in Lock_Silo_R, "},
      {"R",
       {"nocache", "st", "0001", "Too late"},
       k_nocache_warning,
       giving_up("exclusive", "ERR240"),
       "Exception in Lock_Silo_X, "},
  };
  const auto before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const std::string held = home_.path() + "/held" + c.held;
    const std::string release = home_.path() + "/release" + c.held;
    test::Run_Result holder;
    std::thread holding([&] {
      holder = Run("lock_worker", {silo_, c.held, "mark:" + held, "wait:" + release, "U"}, "dora");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool started = fs::exists(held);
    test::Run_Result r;
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), {"impatient", "quiet"});
    if (started) r = Run("tidewell_fast_locks", words);
    misc::Write_Whole_File(release, "");
    holding.join();
    ASSERT_TRUE(started) << holder.out;
    EXPECT_EQ(holder.exit_status, 0) << holder.out;
    EXPECT_EQ(r.out, c.before + Box(c.failure) + k_stopping + "LOCK_ERROR: " + c.failure + "\n" +
                         k_stopped);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(Snapshot(), before);
  }
  // Once the lock is free, the same change goes through.
  Quiet("tidewell", {"st", "0001", "In time"});
  EXPECT_EQ(History("0001").back(), "title_change|alice|Changed title from “T1” to “In time”|0");
}

// Another user who may write the silo's folders puts links to a file of
// the user's own in place of the cache's spares: the change's writeback
// writes none of them, says so, and the cache still lists the change.
TEST_F(Ticket_Changes_Test, LinksPlantedAsTheCachesSparesAreNeverWrittenThrough) {
  Make_Silo();
  Make_Tickets(3);
  Quiet("tidewell", {"ag", "0001", "first"});
  const std::string victim = home_.path() + "/own_file";
  misc::Write_Whole_File_Binary(victim, "the user's own\n");
  for (int b = 0; b < 17; ++b) {
    const std::string spare =
        silo_ + "/meta/.cache1_" + std::string(b < 10 ? "0" : "") + std::to_string(b) + ".spare";
    fs::remove(spare);
    fs::create_symlink(victim, spare);
  }
  const test::Run_Result r = Tidewell({"quiet", "ag", "0001", "second"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("(WRN602)"), std::string::npos) << r.out;
  EXPECT_EQ(misc::Read_Whole_File(victim), "the user's own\n");
  const test::Run_Result listed = Tidewell({"quiet", "lt", "g=second", "n"});
  EXPECT_NE(listed.out.find("0001"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("WRN602"), std::string::npos) << listed.out;
}

// Every file under Root and its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path()] = misc::Read_Whole_File(entry.path());
  }
  return files;
}

// A change that would take a ticket file or a history file past the 64 MiB
// a reader takes is refused before anything is written, naming the ticket,
// the size and the bound: every file stays as it was and the ticket can be
// shown; a change that stays under the bound is saved.
TEST_F(Ticket_Changes_Test, AChangePastTheFileBoundIsRefusedAndTheTicketStaysReadable) {
  Make_Silo();
  Make_Tickets(2);
  Fill_Ticket("0001", 3000);
  Fill_Ticket("0002", 100, true);
  struct Case {
    std::vector<std::string> Words;
    std::string Refusal;  // empty: saved
  };
  const std::vector<Case> cases = {
      {{"ae", "0001", std::string(5000, 'y')},
       "The change of ticket “0001” is not saved: its ticket file would hold "},
      {{"ag", "0002", "tagged"}, "The change of ticket “0002” is not saved: its history file "},
      {{"ae", "0001", "short"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Words[0] + " " + c.Words[1]);
    const std::map<std::string, std::string> before = files_under(silo_ + "/data");
    std::vector<std::string> words = c.Words;
    words.insert(words.begin(), "quiet");
    const test::Run_Result r = Tidewell(words);
    EXPECT_EQ(r.exit_status, c.Refusal.empty() ? 0 : 1) << r.out.substr(0, 500);
    if (!c.Refusal.empty()) {
      // A refusal, in its own words: no exception, no failure kind.
      EXPECT_EQ(r.out.find("Stopping with exception"), std::string::npos) << r.out.substr(0, 500);
      EXPECT_EQ(r.out.find("RANGE_ERROR"), std::string::npos) << r.out.substr(0, 500);
      EXPECT_NE(r.out.find(std::string(test::k_box_line) + "\n" + c.Refusal), std::string::npos)
          << r.out.substr(0, 500);
      EXPECT_NE(r.out.find(" bytes, more than the 67108864 it may (ERR655)"), std::string::npos);
      EXPECT_TRUE(files_under(silo_ + "/data") == before);
    }
    const test::Run_Result shown = Tidewell({"quiet", "showticket", c.Words[1]});
    EXPECT_EQ(shown.exit_status, 0) << shown.out.substr(0, 500);
  }
  EXPECT_LE(fs::file_size(Data("tickets", "0001")), std::uintmax_t{64} << 20);
}

// A history whose last line was cut short (an append a crash or a full disk
// ended), or that holds a line that is no history item: a change of the
// ticket is saved and exits 0 each time, once; the cut line is left out with
// a warning and cut off by the next change, while a damaged whole line stays
// an error naming the file and the line where the ticket's history is read.
TEST_F(Ticket_Changes_Test, ADamagedHistoryNeverMakesASavedChangeFail) {
  struct Case {
    const char* Name;
    std::string Damage;
    bool Cut;               // the damage is a last line without its line feed
    std::string Told = "";  // what showticket says of it, beside the file and line
  };
  const std::vector<Case> cases = {
      {"a cut last line", R"({"timestamp-iso8601":"1999-12-2)", true},
      {"a garbage line", "garbage\n", false},
      {"a line nested a million deep", std::string(1000000, '[') + std::string(1000000, ']') + "\n",
       false, "The line is no history item: it is a JSON array, not an object (ERR663)"},
      {"an object without the members of an item",
       R"({"a":{"b":[1]}})"
       "\n",
       false, "The line is no history item: it has no member “timestamp-iso8601” (ERR663)"},
      {"an item whose num2 is a text",
       R"({"timestamp-iso8601":"x","timestamp-locale":"x","timestamp-short":"x",)"
       R"("change":"tag_change","who":"w","what":"w","num2":"2"})"
       "\n",
       false, "The line is no history item: its member “num2” is not a whole number (ERR663)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh_Silo();
    Make_Tickets(3);
    const std::string history = Data("history", "0002");
    const std::string whole = misc::Read_Whole_File(history);
    misc::Write_Whole_File_Binary(history, whole + c.Damage);
    const auto shows = [&](const std::string& when) {
      SCOPED_TRACE(when);
      const test::Run_Result shown = Tidewell({"quiet", "showticket", "0002"});
      EXPECT_EQ(shown.exit_status, c.Cut ? 0 : 1) << shown.out.substr(0, 500);
      const std::string named = c.Cut ? "in “" + history +
                                            "” was cut short (an append that "
                                            "never finished); it is left out (WRN657)"
                                      : "line 3 of file “" + history + "”";
      if (when == "before") {
        EXPECT_NE(shown.out.find(named), std::string::npos) << shown.out.substr(0, 500);
      }
      // Said in the system's own words, never the JSON library's, and as
      // what it is: no exception, no failure kind.
      for (const char* label : {"json.exception", "parse error", "Stopping with exception",
                                "_ERROR:", "DAMAGED_FILE"}) {
        EXPECT_EQ(shown.out.find(label), std::string::npos) << shown.out.substr(0, 500);
      }
      if (!c.Told.empty()) {
        EXPECT_NE(shown.out.find(c.Told), std::string::npos) << shown.out.substr(0, 500);
      }
    };
    shows("before");
    for (const char* entry : {"first", "second"}) {
      const test::Run_Result r = Tidewell({"quiet", "ae", "0002", entry});
      EXPECT_EQ(r.exit_status, 0) << r.out.substr(0, 500);
      EXPECT_EQ(r.out.find("(WRN656)") != std::string::npos, !c.Cut) << r.out.substr(0, 500);
    }
    const std::string after = misc::Read_Whole_File(history);
    EXPECT_EQ(after.substr(0, whole.size()), whole);
    // The new lines follow the damaged line, or stand in the cut line's place.
    EXPECT_EQ(after.compare(whole.size(), c.Damage.size(), c.Damage) == 0, !c.Cut);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'),
              std::count(whole.begin(), whole.end(), '\n') + (c.Cut ? 2 : 3));
    const std::string ticket = misc::Read_Whole_File(Data("tickets", "0002"));
    EXPECT_NE(ticket.find("\"first\""), std::string::npos);
    EXPECT_NE(ticket.find("\"second\""), std::string::npos);
    shows("after");
    const test::Run_Result cached = Tidewell({"quiet", "ct", "*"});
    EXPECT_EQ(cached.exit_status, 0) << cached.out.substr(0, 500);
    EXPECT_NE(cached.out.find("matched  3"), std::string::npos) << cached.out.substr(0, 500);
    const test::Run_Result uncached = Tidewell({"quiet", "nocache", "ct", "*"});
    EXPECT_EQ(uncached.exit_status, c.Cut ? 0 : 1) << uncached.out.substr(0, 500);
    if (c.Cut) {
      EXPECT_NE(uncached.out.find("matched  3"), std::string::npos) << uncached.out;
    }
  }
}

// A backup made with hard links (cp -al) shares every file of the silo, the
// cache's spares among them: later changes raise no alarm and leave every
// file of the backup as it was, the ones that only grow at their end
// (histories, the list of pending changes) too; and changes in the backup,
// used as a silo of its own, leave the original's files as they were.
TEST_F(Ticket_Changes_Test, AHardLinkSnapshotIsNoAlarmAndKeepsItsBytes) {
  Make_Silo();
  Make_Tickets(3);
  Quiet("tidewell", {"ag", "0001", "first"});
  Quiet("tidewell", {"ag", "0002", "first"});
  const std::string snap = home_.path() + "/snap";
  fs::copy(silo_, snap, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  const std::map<std::string, std::string> kept = files_under(snap);
  ASSERT_GT(kept.size(), 17u);  // the buckets and spares, tickets and histories
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"ag", "0001", "second"},
                                             {"ae", "0002", "an entry"},
                                             {"nocache", "ag", "0003", "third"},
                                             {"ag", "0001", "fourth"}}) {
    std::vector<std::string> quiet = words;
    quiet.insert(quiet.begin(), "quiet");
    const test::Run_Result r = Tidewell(quiet);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("WRN602"), std::string::npos) << r.out;
  }
  EXPECT_EQ(files_under(snap), kept);
  const test::Run_Result listed = Tidewell({"quiet", "lt", "g=fourth", "n"});
  EXPECT_NE(listed.out.find("0001"), std::string::npos) << listed.out;

  const std::map<std::string, std::string> original = files_under(silo_);
  Quiet("twwarden", {"addsilo", snap});
  Quiet("twwarden", {"setactivesilo", snap});
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"quiet", "ag", "0002", "in-the-copy"}, {"quiet", "nocache", "ae", "0003", "copy"}}) {
    const test::Run_Result r = Tidewell(words);
    EXPECT_EQ(r.exit_status, 0) << r.out;
  }
  EXPECT_EQ(files_under(silo_), original);
  EXPECT_NE(misc::Read_Whole_File(snap + "/data/history/0002.json").find("in-the-copy"),
            std::string::npos);
}

// Another user who may write the silo's folders puts a link to something of
// the user's own in place of a file or folder of the silo: no command reads
// or writes through it, and each says which file it refused.
TEST_F(Ticket_Changes_Test, NoCommandReadsOrWritesThroughALinkPlantedInTheSilo) {
  Make_Silo();
  Make_Tickets(2);
  const std::string report = Source("report.txt", "report");
  Quiet("tidewell", {"af", "0001", report, "The report"});
  Quiet("twwarden", {"buildcache"});
  const std::string pristine = home_.path() + "/pristine";
  fs::copy(silo_, pristine, fs::copy_options::recursive);
  // The user's own things, each a copy of what it stands in for, so that a
  // program that followed the link would find what it expects.
  const std::string own = home_.path() + "/own";
  struct Case {
    std::string name;
    std::string planted;  // relative to the silo; its copy goes to Own
    std::vector<std::string> words;
    std::string code;
  };
  const std::string stored = "data/attachments/0001/0001__report.txt";
  const std::vector<Case> cases = {
      {"a ticket file", "data/tickets/0001.json", {"st", "0001", "Retitled"}, "(ERR616)"},
      {"a ticket file, read", "data/tickets/0001.json", {"showticket", "0001"}, "(ERR616)"},
      // Refused before the ticket file is written.
      {"a history file", "data/history/0001.json", {"ag", "0001", "x"}, "(ERR662)"},
      {"the pending changes", "meta/cachepending", {"ag", "0001", "x"}, "(ERR616)"},
      {"the silo state", "meta/state.json", {"nt", "T3", "plain", "S3"}, "(ERR616)"},
      {"the lock state", "meta/lock_state", {"ag", "0001", "x"}, "(ERR616)"},
      // A damaged bucket: its tickets come from their files.
      {"a bucket of the search cache", "meta/cache1_01", {"ct", "all"}, "(WRN970)"},
      {"the cache stamp", "meta/cachestamp", {"ct", "all"}, "(WRN649)"},
      {"a stored attachment", stored, {"af", "0001", report, "Again"}, "(ERR336)"},
      {"the attachments folder of a ticket",
       "data/attachments/0001",
       {"af", "0001", Source("new.txt", "new"), "New"},
       "(ERR607)"},
      {"the history folder", "data/history", {"ag", "0002", "x"}, "(ERR617)"},
      {"the tickets folder", "data/tickets", {"nt", "T3", "plain", "S3"}, "(ERR617)"},
      {"the meta folder", "meta", {"ct", "all"}, "(ERR617)"},
  };
  const auto own_files = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(own)) {
      files[entry.path().string()] =
          entry.is_regular_file() ? misc::Read_Whole_File(entry.path().string()) : "<dir>";
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(silo_);
    fs::copy(pristine, silo_, fs::copy_options::recursive);
    fs::remove_all(own);
    fs::create_directories(own);
    const std::string planted = silo_ + "/" + c.planted;
    const std::string target = own + "/" + fs::path(c.planted).filename().string();
    if (fs::exists(planted)) {
      fs::copy(planted, target, fs::copy_options::recursive);
      fs::remove_all(planted);
    } else {
      misc::Write_Whole_File_Binary(target, "");
    }
    fs::create_symlink(target, planted);
    const auto before = own_files();
    const test::Run_Result r = Tidewell(c.words);
    EXPECT_NE((r.out + r.err).find(c.code), std::string::npos) << r.out << r.err;
    if (c.code != "(ERR336)") {
      EXPECT_EQ(r.exit_status, c.code.starts_with("(WRN") ? 0 : 1) << r.out;
      EXPECT_NE((r.out + r.err).find(planted), std::string::npos) << r.out << r.err;
    } else {
      // Not taken for a stored copy of the new file: the link is skipped.
      EXPECT_EQ(r.out.find("(WRN338)"), std::string::npos) << r.out;
    }
    EXPECT_EQ(own_files(), before);
  }
}

}  // namespace
}  // namespace tw
