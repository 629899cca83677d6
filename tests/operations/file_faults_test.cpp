// Fault injection through the file-system seam: ticket changes, a creation
// and a cache build, each dispatched as a program run dispatches them (with
// its own search cache, written back when the run ends) and failed at every
// changing call in turn. After each failure the silo must be consistent
// (every ticket file the old or the new one, history lines only after their
// ticket file, a new ticket's history whole before its ticket file, no
// number issued twice, bucket files readable, no temporary file left); a
// further run's cached listing and count must equal the complete tickets on
// disk, a listing without the cache must work, and the next command must
// succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "operations/operations.hpp"
#include "operations/unreleased_lock.hpp"
#include "selection/cache/cache_files.hpp"
#include "selection/cache/file_cache.hpp"
#include "selection/cache/search_cache.hpp"
#include "selection/selection_cache.hpp"
#include "support/capture_output.hpp"
#include "support/fault_steps.hpp"
#include "support/listing_silo.hpp"

namespace tw::operations {
namespace {

using test::Fault_Call;
using test::Listing_Silo;
using Lines = std::vector<std::string>;

const char* const k_config =
    R"("crules": [{"name": "plain", "description": "Plain", "tags": [], "properties": []}],
"acl_creation": [{"name": "Everyone", "decision": "allow"}],
"acl_ticket": [{"name": "Everyone", "selector": "*", "decision": "lrtueahx"}])";

// What one dispatch did.
struct Outcome {
  std::string Failure;  // the exception's text, "" when none
  Lines Errors;         // ERROR messages
  Lines Warnings;       // WARNING messages
  std::string Err;      // what went to standard error
  std::string New_Number;
  Select_And_Sort_Vectors Rows;  // of a listing
  long long Count = -1;          // of a count
  bool Reported() const { return !Failure.empty() || !Errors.empty(); }
};

// A ticket's files: the ticket file's bytes and the history lines as
// "<change>|<who>|<what>|<num2>" ("<torn> ..." for a line that does not
// parse).
struct Ticket_Files {
  bool Ticket_Exists = false;
  std::string Ticket;
  bool History_Exists = false;
  Lines History;
};

// Threads that never wake up on their own during a test: only the final
// writeback of a run writes.
search_cache::Cache_Periods idle_periods() {
  search_cache::Cache_Periods p;
  p.Scanner = p.Rebuilder_Poll = p.Writeback_Poll = p.Oldest_Change = p.Quiet_Time =
      std::chrono::hours(1);
  return p;
}

// Whether one of Warnings says that ticket Number is saved.
bool Names_As_Saved(const Lines& warnings, const std::string& number) {
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    return w.find("\u201C" + number + "\u201D is saved") != std::string::npos ||
           (w.find("\u201C" + number + "\u201D") != std::string::npos &&
            w.find(" are saved") != std::string::npos);
  });
}

// A lock that could not be given back after Number's change was stored
// leaves the change saved, and the run says so.
void Expect_Unreleased_Lock_Names_As_Saved(const Outcome& outcome, const std::string& number) {
  const bool unreleased = outcome.Err.find("Exception in Unlock_Silo") != std::string::npos ||
                          std::any_of(outcome.Warnings.begin(), outcome.Warnings.end(),
                                      [](const std::string& w) { return w.ends_with("(WRN263)"); });
  if (unreleased) {
    EXPECT_TRUE(Names_As_Saved(outcome.Warnings, number))
        << outcome.Err << ::testing::PrintToString(outcome.Warnings);
  }
}

// A silo of two tickets (0001, 0002; two numbers issued) with built bucket
// files.
class Fault_Silo {
 public:
  Fault_Silo() : silo(k_config) {
    silo.Add({"0001", "One"});
    silo.Add({"0002", "Two"});
    silo.silo.Put("meta/state.json", R"({"tickets_issued":2,"previous_ticket_number":2})");
    test::Capture_Stdout([&] { silo.Build_Cache(); });
  }
  const std::string& Root() const { return silo.Root(); }

  // One run of a program: a search cache of its own, asked for and allowed
  // to load on demand as the command line does (or disabled, as with
  // nocache), a context whose handler keeps warnings and errors, the
  // operation, and the run's end (the lock given back, the cache's threads
  // stopped after their final writeback).
  Outcome Dispatch(const std::function<void(Operation_Request&)>& fill,
                   const std::string& user = "alice", bool cached = true) {
    silo.Cache =
        std::make_shared<search_cache::Cache_T>(search_cache::Config_Reader{}, idle_periods());
    auto ctx = silo.Context(user);
    ctx->Message_Handler->Set_Level(Message_Level::WARNING);
    search_cache::Cache_T& cache = *ctx->Search_Cache;
    cache.Set_Cache_Enabled();
    cache.Allow_Load_On_Demand();
    if (!cached) {
      cache.Disable_Cache(*ctx);
      cache.Set_Cache_Enabled();
    }
    fill(ctx->Request);
    Outcome outcome;
    outcome.Err = test::Capture_Stderr([&] {
      test::Capture_Stdout([&] {
        try {
          operations::Dispatch(*ctx);
        } catch (const std::exception& e) {
          outcome.Failure = e.what();
        }
        // As the program ends its run: the final writeback under the lock the
        // change kept, the lock given back, then the threads stopped.
        cache.Final_Writeback_Under(*ctx);
        cache.Stop_Cache_Tasks();
        cache.Join_Cache_Tasks();
        if (outcome.Failure.empty()) {
          unreleased_lock::Report_Saved_Changes(ctx->Silo_Root, cache, ctx->Message_Handler);
        }
      });
    });
    for (const std::string& m : test::Taken(*ctx)) {
      if (m.rfind("ERROR ", 0) == 0) outcome.Errors.push_back(m);
      if (m.rfind("WARNING ", 0) == 0) outcome.Warnings.push_back(m);
    }
    outcome.New_Number = ctx->Response.New_Number.str();
    outcome.Rows = ctx->Response.Selected;
    if (!ctx->Response.Selected_By_Key.empty()) {
      outcome.Count = static_cast<long long>(ctx->Response.Selected_By_Key[0].size());
    }
    silo.Cache.reset();
    return outcome;
  }

  Ticket_Files Files(const std::string& number) const {
    Ticket_Files files;
    const std::string ticket = "data/tickets/" + number + ".json";
    const std::string history = "data/history/" + number + ".json";
    files.Ticket_Exists = silo.silo.Exists(ticket);
    if (files.Ticket_Exists) files.Ticket = silo.silo.Read(ticket);
    files.History_Exists = silo.silo.Exists(history);
    if (!files.History_Exists) return files;
    std::istringstream lines(silo.silo.Read(history));
    for (std::string line; std::getline(lines, line);) {
      try {
        const auto item = nlohmann::json::parse(line);
        files.History.push_back(
            item.at("change").get<std::string>() + "|" + item.at("who").get<std::string>() + "|" +
            item.at("what").get<std::string>() + "|" + std::to_string(item.value("num2", 0)));
      } catch (const std::exception&) {
        files.History.push_back("<torn> " + line);
      }
    }
    return files;
  }
  std::string State() const { return silo.silo.Read("meta/state.json"); }
  long long Issued() const {
    return nlohmann::json::parse(State()).at("tickets_issued").get<long long>();
  }

  Listing_Silo silo;
  Search_Cache_Handle cache = std::make_shared<search_cache::Cache_T>();
};

std::function<void(Operation_Request&)> add_tag(const std::string& number, const std::string& tag) {
  return [=](Operation_Request& r) {
    r.Operation = Operation::ADD_TAG;
    r.Number = To_TNS(number);
    r.Tag = To_OLS(tag);
  };
}

std::function<void(Operation_Request&)> set_duplicate(const std::string& number,
                                                      const std::string& of) {
  return [=](Operation_Request& r) {
    r.Operation = Operation::SET_STATUS;
    r.Number = To_TNS(number);
    r.Status = Status::DUPLICATE;
    r.Other_Ticket = To_TNS(of);
  };
}

void new_ticket(Operation_Request& r) {
  r.Operation = Operation::NEW_TICKET;
  r.Title = To_OLS("Printer jams");
  r.Summary = To_MLS("Paper stuck.");
  r.Crule = To_OLS("plain");
}

void show_ticket(Operation_Request& r, const std::string& number) {
  r.Operation = Operation::SHOW_TICKET;
  r.Number = To_TNS(number);
}

void build_cache(Operation_Request& r) {
  r.Operation = Operation::BUILD_CACHE;
  r.Admin_Allowed = true;
}

void list_all(Operation_Request& r) {
  r.Operation = Operation::SELECT_TICKETS;
  r.Search_Key = "*";
  r.Sort_Order = "n";
}

void count_all(Operation_Request& r) {
  r.Operation = Operation::COUNT_TICKETS;
  r.Search_Keys = {"*"};
}

std::string ticket_line(const std::string& number, const std::string& title,
                        std::string_view status, const Lines& tags) {
  std::string line = number + "|" + title + "|" + std::string(status);
  for (const std::string& tag : tags) line += "|" + tag;
  return line;
}

// The complete tickets on disk (ticket file and history file there), as
// "<number>|<title>|<status>|<tags...>" in number order, from the files.
Lines Complete_Tickets(const Fault_Silo& s) {
  namespace fs = std::filesystem;
  Lines lines;
  for (const auto& entry : fs::directory_iterator(s.Root() + "/data/tickets")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    const std::string number = name.substr(0, name.size() - 5);
    if (!fs::exists(s.Root() + "/data/history/" + name)) continue;
    const auto t = nlohmann::json::parse(s.silo.silo.Read("data/tickets/" + name));
    lines.push_back(ticket_line(number, t.at("title").get<std::string>(),
                                t.at("status").get<std::string>(),
                                t.at("tags").get<std::vector<std::string>>()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

Lines Listed(const Outcome& listing) {
  Lines lines;
  for (const Select_And_Sort& row : listing.Rows) {
    Lines tags;
    for (const OLS& tag : row.T.TAGS) tags.push_back(tag.str());
    lines.push_back(
        ticket_line(row.T.NUMBER.str(), row.T.TITLE.str(), status_text(row.T.STATUS), tags));
  }
  return lines;
}

// After an interrupted operation: a further run's cached listing and count
// hold every complete ticket on disk as its files have it, and a listing
// without the cache works and agrees.
void Expect_Listings_Match_Disk(Fault_Silo& s) {
  const Lines disk = Complete_Tickets(s);
  const Outcome cached = s.Dispatch(list_all);
  EXPECT_FALSE(cached.Reported()) << cached.Failure << ::testing::PrintToString(cached.Errors);
  EXPECT_EQ(Listed(cached), disk) << "cached listing";
  const Outcome count = s.Dispatch(count_all);
  EXPECT_FALSE(count.Reported()) << count.Failure;
  EXPECT_EQ(count.Count, static_cast<long long>(disk.size())) << "cached count";
  const Outcome files = s.Dispatch(list_all, "alice", false);
  EXPECT_FALSE(files.Reported()) << files.Failure << ::testing::PrintToString(files.Errors);
  EXPECT_EQ(Listed(files), disk) << "listing without the cache";
}

// Files of a ticket after a failed change, given its files before and after
// the change run without failures: the ticket file is the old or the new one;
// the history is the old one followed by the first lines the change adds,
// none unless the new ticket file was written; everything when no failure
// was reported.
void Expect_Old_Or_New(const Ticket_Files& before, const Ticket_Files& after,
                       const Ticket_Files& now, bool reported) {
  const bool is_old = now.Ticket_Exists == before.Ticket_Exists && now.Ticket == before.Ticket;
  const bool is_new = now.Ticket_Exists == after.Ticket_Exists && now.Ticket == after.Ticket;
  EXPECT_TRUE(is_old || is_new) << "ticket file is neither the old nor the new one:\n"
                                << now.Ticket;
  ASSERT_GE(now.History.size(), before.History.size());
  ASSERT_TRUE(std::equal(before.History.begin(), before.History.end(), now.History.begin()));
  const Lines added(now.History.begin() + static_cast<long>(before.History.size()),
                    now.History.end());
  const Lines expected(after.History.begin() + static_cast<long>(before.History.size()),
                       after.History.end());
  ASSERT_LE(added.size(), expected.size()) << ::testing::PrintToString(added);
  EXPECT_TRUE(std::equal(added.begin(), added.end(), expected.begin()))
      << ::testing::PrintToString(added);
  if (!is_new) {
    EXPECT_TRUE(added.empty()) << "history of a change whose ticket file was not written";
    EXPECT_EQ(now.History_Exists, before.History_Exists);
  }
  if (!reported) {
    EXPECT_TRUE(is_new) << "failure reported as success";
    EXPECT_EQ(added, expected) << "failure reported as success";
  }
}

// The changing calls of Act on a fresh silo, printed once as the table's
// head.
std::vector<Fault_Call> Learn_Calls(const std::string& name,
                                    const std::function<void(Fault_Silo&)>& act,
                                    const std::function<void(Fault_Silo&)>& prepare = {}) {
  Fault_Silo silo;
  if (prepare) prepare(silo);
  const std::vector<Fault_Call> calls = test::Count_Calls(silo.Root(), [&] { act(silo); });
  std::cout << "[ calls    ] " << name << ": " << test::Call_Summary(calls) << "\n";
  return calls;
}

// A change of Numbers by Change (run once without failures for reference),
// then, for each of its changing calls, a fresh silo on which Change fails at
// that call: each ticket old or new, history after ticket, no temporary file
// left; then Next succeeds on that silo.
void Change_Table(const std::string& name, const std::vector<std::string>& numbers,
                  const std::function<void(Operation_Request&)>& change,
                  const std::function<void(Fault_Silo&)>& next) {
  test::Stale_Locks_Break_At_Once stale_locks;
  std::vector<Ticket_Files> before;
  std::vector<Ticket_Files> after;
  const std::vector<Fault_Call> calls = Learn_Calls(name, [&](Fault_Silo& s) {
    for (const auto& n : numbers) before.push_back(s.Files(n));
    const Outcome clean = s.Dispatch(change);
    EXPECT_FALSE(clean.Reported()) << clean.Failure << ::testing::PrintToString(clean.Errors);
    for (const auto& n : numbers) after.push_back(s.Files(n));
  });
  ASSERT_FALSE(calls.empty());
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    Fault_Silo s;
    SCOPED_TRACE(name + ", failing call " + test::Step_Name(calls, k));
    Outcome outcome;
    test::Run_Failing_Step(s.Root(), calls[k - 1], k, [&] { outcome = s.Dispatch(change); });
    bool stored = true;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      SCOPED_TRACE("ticket " + numbers[i]);
      const Ticket_Files now = s.Files(numbers[i]);
      Expect_Old_Or_New(before[i], after[i], now, outcome.Reported());
      stored = stored && now.Ticket == after[i].Ticket && now.History == after[i].History;
    }
    // Once the change is stored, a later failure is no failure of the change.
    if (stored) {
      EXPECT_FALSE(outcome.Reported()) << "saved change reported as failed: " << outcome.Failure
                                       << ::testing::PrintToString(outcome.Errors);
      Expect_Unreleased_Lock_Names_As_Saved(outcome, numbers[0]);
    }
    EXPECT_EQ(test::Leftover_Temporaries(s.Root()), Lines{});
    Expect_Listings_Match_Disk(s);
    next(s);
    EXPECT_FALSE(s.silo.silo.Exists("meta/lock_state.lock"));
  }
}

TEST(File_Faults, AddTagFailingAtEveryStep) {
  Change_Table("addtag", {"0001"}, add_tag("0001", "urgent"), [](Fault_Silo& s) {
    const Outcome next = s.Dispatch(add_tag("0001", "later"));
    EXPECT_FALSE(next.Reported()) << next.Failure << ::testing::PrintToString(next.Errors);
    const Ticket_Files files = s.Files("0001");
    EXPECT_NE(files.Ticket.find("\"later\""), std::string::npos);
    ASSERT_FALSE(files.History.empty());
    EXPECT_EQ(files.History.back(), "tag_change|alice|Added tag “later”|0");
  });
}

// Two tickets in one change: the partner gets the Duplicate pair first, then
// the ticket its status and Closed_Via. A failure between the two leaves the
// partner linked alone; the repeated change then gives it a second pair.
TEST(File_Faults, DuplicateStatusFailingAtEveryStep) {
  Change_Table(
      "setstatus duplicate", {"0001", "0002"}, set_duplicate("0001", "0002"), [](Fault_Silo& s) {
        const Outcome next = s.Dispatch(set_duplicate("0001", "0002"));
        EXPECT_FALSE(next.Reported()) << next.Failure << ::testing::PrintToString(next.Errors);
        EXPECT_NE(s.Files("0001").Ticket.find("\"Duplicate\""), std::string::npos);
        EXPECT_NE(s.Files("0002").Ticket.find("\"Duplicate\""), std::string::npos);
      });
}

// A creation writes the new ticket's history whole before its ticket file
// and takes it away again when the ticket file is not written: a failed
// creation leaves no files of its ticket or a complete ticket, never a
// history alone that would block an import of the number.
TEST(File_Faults, NewTicketFailingAtEveryStep) {
  test::Stale_Locks_Break_At_Once stale_locks;
  Ticket_Files after;
  const std::vector<Fault_Call> calls = Learn_Calls("newticket", [&](Fault_Silo& s) {
    const Outcome clean = s.Dispatch(new_ticket);
    EXPECT_FALSE(clean.Reported()) << clean.Failure;
    EXPECT_EQ(clean.New_Number, "0003");
    after = s.Files("0003");
  });
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(after.History.size(), 2u);
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    Fault_Silo s;
    SCOPED_TRACE("newticket, failing call " + test::Step_Name(calls, k));
    Outcome outcome;
    test::Run_Failing_Step(s.Root(), calls[k - 1], k, [&] { outcome = s.Dispatch(new_ticket); });
    const Ticket_Files now = s.Files("0003");
    if (now.History_Exists) {
      EXPECT_EQ(now.History, after.History) << "history not whole";
    }
    if (now.Ticket_Exists) {
      EXPECT_TRUE(now.History_Exists) << "ticket file without history";
      EXPECT_EQ(now.Ticket, after.Ticket);
    } else {
      EXPECT_FALSE(now.History_Exists) << "history without its ticket file";
    }
    if (!outcome.Reported()) {
      EXPECT_TRUE(now.Ticket_Exists && now.History_Exists) << "failure reported as success";
    }
    if (now.Ticket_Exists && now.History == after.History && s.Issued() == 3) {
      EXPECT_FALSE(outcome.Reported()) << "saved ticket reported as failed: " << outcome.Failure
                                       << ::testing::PrintToString(outcome.Errors);
      Expect_Unreleased_Lock_Names_As_Saved(outcome, "0003");
    }
    const long long issued = s.Issued();
    EXPECT_TRUE(issued == 2 || issued == 3) << s.State();
    // A ticket file stands only under a number that state.json counts.
    if (now.Ticket_Exists || now.History_Exists) {
      EXPECT_EQ(issued, 3);
    }
    EXPECT_EQ(test::Leftover_Temporaries(s.Root()), Lines{});
    Expect_Listings_Match_Disk(s);

    const Outcome next = s.Dispatch(new_ticket);
    EXPECT_FALSE(next.Reported()) << next.Failure << ::testing::PrintToString(next.Errors);
    // A number counted as issued, or with files of its own, is never issued
    // again.
    const std::string expected = issued == 3 || now.History_Exists ? "0004" : "0003";
    EXPECT_EQ(next.New_Number, expected);
    const Outcome show = s.Dispatch([&](Operation_Request& r) { show_ticket(r, expected); });
    EXPECT_FALSE(show.Reported()) << show.Failure;
    EXPECT_EQ(s.Files(expected).History.size(), 2u);
    EXPECT_FALSE(s.silo.silo.Exists("meta/lock_state.lock"));
  }
}

// A change whose files are written and noted as pending, but whose cache
// writeback cannot write the bucket file (a full disk): the change stands, so
// the run reports no error but a warning that names the ticket as saved, and
// the next command lists the change and writes the bucket.
TEST(File_Faults, FailedWritebackOfASavedChangeIsAWarning) {
  test::Stale_Locks_Break_At_Once stale_locks;
  struct Case {
    const char* name;
    std::function<void(Operation_Request&)> change;
    std::string number;
    std::string listed;  // the changed ticket's line of the listing
  };
  const std::vector<Case> cases = {
      {"addtag", add_tag("0001", "urgent"), "0001", "0001|One|Open|urgent"},
      {"newticket", new_ticket, "0003", "0003|Printer jams|New"},
  };
  // A bucket's write fails, or the cachestamp's.
  for (const auto& [c, written] : {std::pair{cases[0], "meta/.cache1_"},
                                   {cases[1], "meta/.cache1_"},
                                   {cases[0], "meta/.cachestamp"}}) {
    SCOPED_TRACE(std::string(c.name) + ", " + written);
    const std::vector<Fault_Call> calls =
        Learn_Calls(c.name, [&](Fault_Silo& s) { s.Dispatch(c.change); });
    const auto bucket_write = std::find_if(calls.begin(), calls.end(), [&](const Fault_Call& call) {
      return call.Kind == file_system::Call_Kind::WRITE && call.Path.starts_with(written);
    });
    ASSERT_NE(bucket_write, calls.end());
    const auto k = static_cast<std::size_t>(bucket_write - calls.begin()) + 1;
    Fault_Silo s;
    Outcome outcome;
    test::Run_Failing_Step(s.Root(), *bucket_write, k, [&] { outcome = s.Dispatch(c.change); });
    EXPECT_EQ(outcome.Failure, "");
    EXPECT_EQ(outcome.Errors, Lines{});
    ASSERT_EQ(outcome.Warnings.size(), 1u) << ::testing::PrintToString(outcome.Warnings);
    EXPECT_NE(outcome.Warnings[0].find("Ticket “" + c.number +
                                       "” is saved, but the search cache could not be written: "),
              std::string::npos)
        << outcome.Warnings[0];
    EXPECT_NE(outcome.Warnings[0].find("No space left on device; it will be brought up to date "
                                       "from the ticket files (WRN615)"),
              std::string::npos)
        << outcome.Warnings[0];
    // In the warning's own words: no kinds of failure, no internal names.
    EXPECT_EQ(outcome.Warnings[0].find("_ERROR"), std::string::npos) << outcome.Warnings[0];
    EXPECT_EQ(outcome.Warnings[0].find("got exception"), std::string::npos) << outcome.Warnings[0];

    const Outcome next = s.Dispatch(list_all);
    EXPECT_FALSE(next.Reported()) << next.Failure << ::testing::PrintToString(next.Errors);
    const Lines listed = Listed(next);
    EXPECT_EQ(listed, Complete_Tickets(s));
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.listed), listed.end())
        << ::testing::PrintToString(listed);
    EXPECT_FALSE(s.silo.silo.Exists("meta/cachepending"));
  }
}

// A creation that fails on a full disk once its number is noted leaves the
// number pending without a ticket (run without a cache, nothing takes it out
// again). A later run whose writeback cannot write the bucket file names as
// saved only the tickets that exist: the one it changed, or none.
TEST(File_Faults, FailedWritebackNamesOnlyTicketsThatExist) {
  test::Stale_Locks_Break_At_Once stale_locks;
  const std::vector<Fault_Call> creation = Learn_Calls(
      "newticket without cache", [](Fault_Silo& s) { s.Dispatch(new_ticket, "alice", false); });
  const auto data_write = std::find_if(creation.begin(), creation.end(), [](const Fault_Call& c) {
    return c.Kind == file_system::Call_Kind::WRITE && c.Path.starts_with("data/");
  });
  ASSERT_NE(data_write, creation.end());
  const auto failed_creation = [&](Fault_Silo& s) {
    Outcome failed;
    test::Run_Failing_Step(s.Root(), *data_write,
                           static_cast<std::size_t>(data_write - creation.begin()) + 1,
                           [&] { failed = s.Dispatch(new_ticket, "alice", false); });
    EXPECT_TRUE(failed.Reported());
    EXPECT_FALSE(s.Files("0003").Ticket_Exists);
    EXPECT_EQ(s.silo.silo.Read("meta/cachepending"), "0003\n");
  };
  struct Case {
    const char* name;
    std::function<void(Operation_Request&)> next;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"addtag", add_tag("0001", "urgent"), "Ticket “0001” is saved, but the search cache"},
      {"list", list_all, "The search cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Fault_Call> calls = Learn_Calls(
        c.name, [&](Fault_Silo& s) { s.Dispatch(c.next); }, failed_creation);
    // The first call on a bucket file: the bucket of 0003 has no record to write.
    const auto bucket_file = std::find_if(calls.begin(), calls.end(), [](const Fault_Call& call) {
      return call.Path.starts_with("meta/.cache1_");
    });
    ASSERT_NE(bucket_file, calls.end());
    Fault_Silo s;
    failed_creation(s);
    Outcome outcome;
    test::Run_Failing_Step(s.Root(), *bucket_file,
                           static_cast<std::size_t>(bucket_file - calls.begin()) + 1,
                           [&] { outcome = s.Dispatch(c.next); });
    EXPECT_EQ(outcome.Errors, Lines{});
    ASSERT_EQ(outcome.Warnings.size(), 1u) << ::testing::PrintToString(outcome.Warnings);
    EXPECT_EQ(outcome.Warnings[0].rfind("WARNING " + c.named + " could not be written: ", 0), 0u)
        << outcome.Warnings[0];
  }
}

// The records of every bucket file as "<number> <title> #<tag>...", bucket by bucket;
// "<unreadable> ..." for a file that does not decode whole.
Lines Bucket_Records(Fault_Silo& s) {
  auto ctx = s.silo.Context();
  test::Capture_Stdout([&] { silo_meta::Read(*ctx); });
  Lines records;
  for (std::int64_t b = 0; b <= file_cache::Last_Bucket(*ctx); ++b) {
    UBS data;
    search_cache::File_Stamp stamp;
    search_cache::Read_Cache_File(search_cache::Cache_File_Path(*ctx, b), data, stamp);
    const UBS failure = search_cache::Decode_Records(data, [&](TCR& r) {
      std::string text = std::to_string(b) + ": " + r.T.NUMBER.str() + " " + r.T.TITLE.str();
      for (const OLS& tag : r.T.TAGS) text += " #" + tag.str();
      records.push_back(text);
    });
    if (!failure.empty()) records.push_back("<unreadable> " + failure);
  }
  return records;
}

// The cache is built while 0002 has its first title; then runs without the
// cache give 0002 a tag and create 0003 (noted as pending, not written back)
// and buildcache runs.
TEST(File_Faults, BuildCacheFailingAtEveryStep) {
  test::Stale_Locks_Break_At_Once stale_locks;
  const auto prepare = [](Fault_Silo& s) {
    EXPECT_FALSE(s.Dispatch(add_tag("0002", "later"), "alice", false).Reported());
    EXPECT_FALSE(s.Dispatch(new_ticket, "alice", false).Reported());
  };
  Lines old_records;
  Lines new_records;
  const std::vector<Fault_Call> calls = Learn_Calls(
      "buildcache",
      [&](Fault_Silo& s) {
        old_records = Bucket_Records(s);
        const Outcome clean = s.Dispatch(build_cache, "");
        EXPECT_FALSE(clean.Reported()) << clean.Failure;
        new_records = Bucket_Records(s);
      },
      prepare);
  ASSERT_NE(old_records, new_records);
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    Fault_Silo s;
    prepare(s);
    SCOPED_TRACE("buildcache, failing call " + test::Step_Name(calls, k));
    Outcome outcome;
    test::Run_Failing_Step(s.Root(), calls[k - 1], k,
                           [&] { outcome = s.Dispatch(build_cache, ""); });
    const Lines records = Bucket_Records(s);
    // Every bucket whole, each with its old or its new records.
    for (const std::string& r : records) {
      EXPECT_TRUE(std::find(old_records.begin(), old_records.end(), r) != old_records.end() ||
                  std::find(new_records.begin(), new_records.end(), r) != new_records.end())
          << r;
    }
    if (!outcome.Reported()) {
      EXPECT_EQ(records, new_records) << "failure reported as success";
    } else {
      EXPECT_EQ(records, old_records)
          << "a failed build changed the cache files: " << outcome.Failure;
    }
    EXPECT_EQ(test::Leftover_Temporaries(s.Root()), Lines{});
    Expect_Listings_Match_Disk(s);

    const Outcome next = s.Dispatch(build_cache, "");
    EXPECT_FALSE(next.Reported()) << next.Failure;
    EXPECT_EQ(Bucket_Records(s), new_records);
    EXPECT_FALSE(s.silo.silo.Exists("meta/lock_state.lock"));
  }
}

}  // namespace
}  // namespace tw::operations
