// A silo shared as containers and groups share one: processes of another
// process-id namespace on the same host name, two users of one group with
// a setgid silo folder and umask 002, and a break lock that something else
// stands in the place of or that another process holds. Every change that
// exits 0 is in its ticket with its history line, and nothing waits for
// good on a lock that can be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/misc.hpp"
#include "support/cli_silo.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const std::string k_config = R"(,
  "crules": [{"name": "plain", "description": "Plain", "tags": [], "properties": []}],
  "acl_groups": {"admins": ["alice", "bob"]},
  "acl_creation": [{"name": "Makers", "group": "admins", "decision": "allow"}],
  "acl_ticket": [{"name": "Admins", "group": "admins", "selector": "*", "decision": "lrtueahx"}]
})";

class Shared_Silo_Test : public test::Cli_Silo_Test {
 protected:
  // The tags of ticket Number and the tags its history says were added.
  struct Tags {
    std::set<std::string> In_Ticket, In_History;
  };
  Tags Tags_Of(const std::string& root, const std::string& number) {
    Tags tags;
    const auto ticket =
        nlohmann::json::parse(misc::Read_Whole_File(root + "/data/tickets/" + number + ".json"));
    for (const auto& tag : ticket.at("tags")) tags.In_Ticket.insert(tag.get<std::string>());
    std::istringstream history(misc::Read_Whole_File(root + "/data/history/" + number + ".json"));
    for (std::string line; std::getline(history, line);) {
      const auto item = nlohmann::json::parse(line);
      const std::string what = item.at("what");
      const std::string head = "Added tag “";
      if (what.starts_with(head)) {
        tags.In_History.insert(what.substr(head.size(), what.size() - head.size() - 3));
      }
    }
    return tags;
  }
  // Every tag of Saved is in the ticket and its history.
  void Expect_Saved(const std::string& root, const std::string& number,
                    const std::vector<std::string>& saved) {
    const Tags tags = Tags_Of(root, number);
    int lost = 0, without_history = 0;
    for (const std::string& tag : saved) {
      lost += tags.In_Ticket.count(tag) == 0;
      without_history += tags.In_History.count(tag) == 0;
    }
    EXPECT_EQ(lost, 0) << "of " << saved.size() << " changes that exited 0";
    EXPECT_EQ(without_history, 0) << "of " << saved.size() << " changes that exited 0";
  }
  // A silo of two users of one group (alice and bob, uids 61001 and 61002,
  // group 61000) in a setgid folder, made by alice with umask 002, with
  // tickets 0001 and 0002; its root in Group_Root_. Needs root and setpriv
  // (skips otherwise: check IsSkipped).
  void Make_Group_Silo() {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "switching users needs root and setpriv";
    }
    // The programs, where both users may run them.
    group_base_ = home_.path() + "/group";
    const std::string& base = group_base_;
    fs::create_directories(base + "/bin");
    for (const char* program : {"tidewell", "twwarden"}) {
      fs::copy_file(test::Program_Path(program), base + "/bin/" + program);
    }
    EXPECT_EQ(::chmod(home_.path().c_str(), 0755), 0);
    EXPECT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string shared = base + "/shared";
    fs::create_directories(shared);
    EXPECT_EQ(::chown(shared.c_str(), k_alice, k_group), 0);
    EXPECT_EQ(::chmod(shared.c_str(), 02775), 0);
    group_root_ = shared + "/silo";
    const std::string& root = group_root_;
    for (const auto& [user, id] : {std::pair{"alice", k_alice}, std::pair{"bob", k_bob}}) {
      const std::string home = base + "/" + user;
      fs::create_directories(home);
      misc::Write_Whole_File(home + "/.tidewell", R"({"active_silo": ")" + root +
                                                      R"(", "known_silos": [")" + root + R"("]})");
      EXPECT_EQ(::chown(home.c_str(), id, k_group), 0);
      EXPECT_EQ(::chown((home + "/.tidewell").c_str(), id, k_group), 0);
    }
    EXPECT_EQ(As("alice", {"twwarden", "quiet", "createsilo", root}).exit_status, 0);
    std::string config = misc::Read_Whole_File(root + "/meta/config.json");
    config.erase(config.rfind('}'));
    while (!config.empty() && (config.back() == '\n' || config.back() == ' ')) config.pop_back();
    misc::Write_Whole_File(root + "/meta/config.json", config + k_config);
    for (const char* title : {"One", "Two"}) {
      EXPECT_EQ(As("alice", {"tidewell", "quiet", "nt", title, "plain", "S"}).exit_status, 0);
    }
  }
  // Runs Words (a program of the group silo's and its arguments) as User
  // with Umask.
  test::Run_Result As(const std::string& user, std::vector<std::string> words,
                      const std::string& umask = "002") {
    test::Run_Spec spec;
    spec.program = "/usr/bin/setpriv";
    const uid_t id = user == "alice" ? k_alice : k_bob;
    spec.arguments = {"--reuid=" + std::to_string(id),
                      "--regid=" + std::to_string(k_group),
                      "--clear-groups",
                      "/bin/sh",
                      "-c",
                      "umask " + umask + "; exec \"$@\"",
                      "sh"};
    const std::string program = words.front();
    words.erase(words.begin());
    spec.arguments.push_back(group_base_ + "/bin/" + program);
    spec.arguments.insert(spec.arguments.end(), words.begin(), words.end());
    spec.directory = group_base_ + "/" + user;
    spec.environment = test::Clean_Environment(group_base_ + "/" + user, user);
    return test::Run_Program(spec);
  }

  static constexpr uid_t k_alice = 61001, k_bob = 61002;
  static constexpr gid_t k_group = 61000;
  std::string group_base_, group_root_;
  // Makes the silo with ticket 0001 and sets Probe to the run of `unshare
  // --pid --fork --mount-proc true` that shows a new process-id namespace
  // can be made here; skips the test (check IsSkipped) where it cannot.
  void Silo_And_Namespace_Probe(test::Run_Spec& probe) {
    Make_Silo(k_config);
    Quiet("tidewell", {"nt", "Shared", "plain", "S"});
    probe.program = "/usr/bin/unshare";
    probe.arguments = {"--pid", "--fork", "--mount-proc", "true"};
    probe.environment = test::Clean_Environment(home_.path(), "alice");
    if (!fs::exists(probe.program) || test::Run_Program(probe).exit_status != 0) {
      GTEST_SKIP() << "no new process-id namespace can be made here (unshare)";
    }
  }
  // A lock file of a holder that is long gone, 10 s old.
  void Plant_Stale_Lock(const std::string& root) {
    const std::string lock = root + "/meta/lock_state.lock";
    misc::Write_Whole_File_Binary(lock, "");
    const timespec old[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
  }
};

// A container that keeps the host's name but has a process-id namespace of
// its own: its processes' ids mean nothing outside it, so neither side may
// take the other's live holder for one that is gone.
TEST_F(Shared_Silo_Test, ChangesFromAnotherPidNamespaceAreNeverLost) {
  test::Run_Spec probe;
  Silo_And_Namespace_Probe(probe);
  if (IsSkipped()) return;
  constexpr int k_runs = 100;
  // Inside: a shell loop that prints the tags whose change exited 0.
  std::vector<std::string> saved;
  std::string inside_out;
  std::thread inside([&] {
    test::Run_Spec spec = probe;
    spec.directory = home_.path();
    spec.time_limit_seconds = 120;
    spec.arguments = {"--pid",
                      "--fork",
                      "--mount-proc",
                      "/bin/sh",
                      "-c",
                      "i=0; while [ $i -lt " + std::to_string(k_runs) +
                          " ]; do i=$((i+1)); \"$0\" quiet addtag 0001 in$i >/dev/null 2>&1 && "
                          "echo in$i; done",
                      test::Program_Path("tidewell")};
    inside_out = test::Run_Program(spec).out;
  });
  std::vector<std::vector<std::string>> outside_saved(2);
  std::vector<std::thread> outside;
  for (int k = 0; k < 2; ++k) {
    outside.emplace_back([&, k] {
      for (int i = 1; i <= k_runs; ++i) {
        const std::string tag = "out" + std::to_string(k) + "x" + std::to_string(i);
        if (Tidewell({"quiet", "addtag", "0001", tag}).exit_status == 0) {
          outside_saved[k].push_back(tag);
        }
      }
    });
  }
  inside.join();
  for (std::thread& t : outside) t.join();
  std::istringstream lines(inside_out);
  for (std::string line; std::getline(lines, line);) saved.push_back(line);
  for (const auto& some : outside_saved) saved.insert(saved.end(), some.begin(), some.end());
  EXPECT_GT(saved.size(), static_cast<std::size_t>(2 * k_runs));
  Expect_Saved(silo_, "0001", saved);
  // No process ended, so nothing was broken.
  std::string logs;
  if (fs::exists(silo_ + "/logs")) {
    for (const auto& entry : fs::directory_iterator(silo_ + "/logs")) {
      logs += misc::Read_Whole_File(entry.path().string());
    }
  }
  EXPECT_EQ(logs.find("breaking stale"), std::string::npos) << logs.substr(0, 2000);
}

// Two users of one group share a setgid silo folder with umask 002: each
// one's files are the other's to change, and the break lock the first made
// is the second's to take.
TEST_F(Shared_Silo_Test, TwoUsersOfOneGroupShareASilo) {
  Make_Group_Silo();
  if (IsSkipped() || HasFailure()) return;
  const std::string root = group_root_;
  // Alice breaks a stale lock first, and so makes the break lock; then Bob
  // meets one.
  Plant_Stale_Lock(root);
  ASSERT_EQ(As("alice", {"tidewell", "quiet", "addtag", "0001", "alice0"}).exit_status, 0);
  ASSERT_TRUE(fs::is_regular_file(root + "/meta/lock_state.break"));
  Plant_Stale_Lock(root);
  ASSERT_EQ(::chown((root + "/meta/lock_state.lock").c_str(), k_alice, k_group), 0);
  std::vector<std::string> saved = {"alice0"};
  for (int i = 1; i <= 4; ++i) {
    for (const char* user : {"bob", "alice"}) {
      const std::string tag = std::string(user) + std::to_string(i);
      for (const char* number : {"0001", "0002"}) {
        SCOPED_TRACE(tag + " on " + number);
        const auto started = std::chrono::steady_clock::now();
        const test::Run_Result r = As(user, {"tidewell", "quiet", "addtag", number, tag});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
      }
      saved.push_back(tag);
    }
  }
  Expect_Saved(root, "0002", {saved.begin() + 1, saved.end()});
  Expect_Saved(root, "0001", saved);
  // Every file the users made is the group's to write.
  for (const auto& entry : fs::recursive_directory_iterator(root + "/data")) {
    const auto perms = entry.status().permissions();
    EXPECT_NE(perms & fs::perms::group_write, fs::perms::none) << entry.path();
  }
}

// The break lock is every sharer's to take whatever umask its maker ran
// under: alice, with umask 077, breaks a stale lock and so makes it; bob
// then breaks the next one.
TEST_F(Shared_Silo_Test, ABreakLockMadeUnderAStrictUmaskIsEveryonesToTake) {
  Make_Group_Silo();
  if (IsSkipped() || HasFailure()) return;
  const std::string root = group_root_;
  const std::string break_lock = root + "/meta/lock_state.break";
  ASSERT_FALSE(fs::exists(break_lock));
  Plant_Stale_Lock(root);
  ASSERT_EQ(::chown((root + "/meta/lock_state.lock").c_str(), k_alice, k_group), 0);
  const test::Run_Result first = As("alice", {"tidewell", "quiet", "showticket", "0002"}, "077");
  ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
  ASSERT_TRUE(fs::is_regular_file(break_lock));
  Plant_Stale_Lock(root);
  const auto started = std::chrono::steady_clock::now();
  const test::Run_Result r = As("bob", {"tidewell", "quiet", "addtag", "0001", "bob"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  Expect_Saved(root, "0001", {"bob"});
}

// What one member may not write of another's is told in the program's own
// words: the file, the reason and what to do, never an exception, a failure
// kind or a library's text.
TEST_F(Shared_Silo_Test, AnotherMembersFilesAreRefusedInWords) {
  Make_Group_Silo();
  if (IsSkipped() || HasFailure()) return;
  const std::string root = group_root_;
  const std::string file = group_base_ + "/bob/plan.txt";
  misc::Write_Whole_File(file, "the plan");
  ASSERT_EQ(::chown(file.c_str(), k_bob, k_group), 0);
  const auto owned_by_alice = [&](const std::string& path, mode_t mode) {
    EXPECT_EQ(::chown(path.c_str(), k_alice, k_group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> words;
    int status;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"an attachments folder",
       [&] {
         fs::create_directories(root + "/data/attachments/0001");
         owned_by_alice(root + "/data/attachments/0001", 0755);
       },
       {"tidewell", "quiet", "copyfile", "0001", file, "The plan"},
       1,
       "The attachment “" + file + "” is not stored: its folder “" + root +
           "/data/attachments/0001” cannot be written: Permission denied; its owner can make it "
           "the group's to write (chmod g+w)"},
      {"a history file",
       [&] { owned_by_alice(root + "/data/history/0002.json", 0644); },
       {"tidewell", "quiet", "addtag", "0002", "x"},
       1,
       "The change of ticket “0002” is not saved: its history file “" + root +
           "/data/history/0002.json” cannot be appended to: Permission denied; its owner can "
           "make it the group's to write (chmod g+w)"},
      {"the logs folder",
       [&] {
         fs::create_directories(root + "/logs");
         owned_by_alice(root + "/logs", 0755);
         Plant_Stale_Lock(root);
       },
       {"tidewell", "quiet", "addtag", "0001", "y"},
       0,
       "cannot be appended to: Permission denied: the folder “" + root +
           "/logs” may not be written; its owner can make it the group's to write (chmod g+w)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const test::Run_Result r = As("bob", c.words);
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out << r.err;
    for (const char* label :
         {"Stopping with exception", "_ERROR", "filesystem error", "Append_To_File", "Exception"}) {
      EXPECT_EQ((r.out + r.err).find(label), std::string::npos) << label << "\n" << r.out << r.err;
    }
  }
}

// A program of the version before the namespace part, on the host, writes
// lock ids of five parts. This build in a container of the same host name
// cannot look their processes up, so it leaves a young one to the age
// rule, even when the process it names does not exist in the container.
TEST_F(Shared_Silo_Test, AnOlderProgramsLockIsLeftToTheAgeRuleInAContainer) {
  test::Run_Spec spec;
  Silo_And_Namespace_Probe(spec);
  if (IsSkipped()) return;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // This test's process: alive on the host, and no process of the container.
  misc::Write_Whole_File_Binary(silo_ + "/meta/lock_state.lock",
                                "tidewell __ alice __ " + std::string(host) + " __ " +
                                    std::to_string(::getpid()) + " __ Q7WX2K\n");
  spec.directory = home_.path();
  spec.time_limit_seconds = 60;
  spec.arguments = {"--pid",  "--fork", "--mount-proc", test::Program_Path("tidewell"),
                    "addtag", "0001",   "inside"};
  const auto started = std::chrono::steady_clock::now();
  const test::Run_Result r = test::Run_Program(spec);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // The outer lock's age rule: more than 4 whole seconds.
  EXPECT_GE(waited, 3500) << r.out;
  EXPECT_LT(waited, 20000) << r.out;
  EXPECT_NE(r.out.find("(WRN256)"), std::string::npos) << r.out;
  Expect_Saved(silo_, "0001", {"inside"});
}

// Something that is no ordinary file in the break lock's name is moved aside
// with a warning naming it, and the stale lock is broken at once.
TEST_F(Shared_Silo_Test, WhatStandsInTheBreakLocksPlaceIsMovedAside) {
  Make_Silo(k_config);
  Quiet("tidewell", {"nt", "One", "plain", "S"});
  const std::string name = silo_ + "/meta/lock_state.break";
  const std::string own = home_.path() + "/own.txt";
  misc::Write_Whole_File_Binary(own, "the user's own");
  struct Case {
    const char* kind;
    std::function<void()> plant;
    const char* told;  // after the name's quotation
  };
  const std::vector<Case> cases = {
      {"a pipe", [&] { ::mkfifo(name.c_str(), 0644); }, "it was moved to"},
      {"an empty folder", [&] { fs::create_directory(name); },
       "it was removed, being an empty folder (WRN661)"},
      {"a folder with a file",
       [&] {
         fs::create_directory(name);
         misc::Write_Whole_File(name + "/inside", "x");
       },
       "it was moved to"},
      {"a link to a file of the user's", [&] { fs::create_symlink(own, name); }, "it was moved to"},
      {"a dangling link", [&] { fs::create_symlink(home_.path() + "/nothing", name); },
       "it was moved to"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(name);
    c.plant();
    Plant_Stale_Lock(silo_);
    const auto started = std::chrono::steady_clock::now();
    const test::Run_Result r = Tidewell({"quiet", "addtag", "0001", "t" + std::to_string(++n)});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const std::string warning = "“" + name +
                                "” stood in the place of the break lock, which must be an "
                                "ordinary file: " +
                                c.told;
    EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << r.out;
  }
  EXPECT_EQ(misc::Read_Whole_File(own), "the user's own");
  Expect_Saved(silo_, "0001", {"t1", "t2", "t3", "t4", "t5"});
}

// A break lock that another process holds the whole time: the give-up names
// it and says what to do.
TEST_F(Shared_Silo_Test, ABreakLockHeldTheWholeWaitIsNamed) {
  Make_Silo(k_config);
  Quiet("tidewell", {"nt", "One", "plain", "S"});
  const std::string name = silo_ + "/meta/lock_state.break";
  misc::Write_Whole_File(name, "");
  const int held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  Plant_Stale_Lock(silo_);
  const test::Run_Result r =
      Run("tidewell_fast_locks", {"brief", "quiet", "addtag", "0001", "held"});
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.find("The lock file is stale, but the break lock “" + name +
                       "” is held by another process: end that process"),
            std::string::npos)
      << r.out;
  // That is all it says: no internal labels after it.
  for (const char* label : {"Stopping with exception", "Exception in", "ERROR:", "(ERR261)"}) {
    EXPECT_EQ((r.out + r.err).find(label), std::string::npos) << label << "\n" << r.out << r.err;
  }
  ::close(held);
  EXPECT_EQ(Tidewell({"quiet", "addtag", "0001", "free"}).exit_status, 0);
  Expect_Saved(silo_, "0001", {"free"});
}

}  // namespace
}  // namespace tw
