/*
 * Checks the lock state as data: its text form, the editing of its three lists, and the breaking
 * of stale entries. The first tests need no silo, since they pass states through string streams
 * and change lists in memory. The Break_Stale tests add a context with a temporary silo root,
 * because breaking an entry also sends a warning and appends to the silo log. They pass the
 * current time in as an argument, so ages are exact and nothing has to wait.
 */
#include "silo/lock/inner_lock_states.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "core/env_guard.hpp"
#include "core/errors.hpp"
#include "core/misc.hpp"
#include "core/misc_calendar.hpp"
#include "core/platform.hpp"
#include "silo/lock/lock_holder.hpp"

namespace tw {
namespace {

using namespace inner_lock_states;

// Takes a copy, so the caller's state keeps its Dirty flag whatever writing does to it.
std::string write_text(Inner_Lock_State state) {
  std::ostringstream out;
  Write_Lock_State_File(out, state);
  return out.str();
}

Inner_Lock_State read_text(const std::string& text) {
  std::istringstream in(text);
  Inner_Lock_State state;
  // Set beforehand so that reading has to clear the flag for the result to equal a clean state.
  state.Dirty = true;
  Read_Lock_State_File(in, state);
  return state;
}

TEST(Inner_Lock_States, File_Layout_Round_Trip) {
  Inner_Lock_State empty;
  empty.Dirty = true;
  EXPECT_EQ(write_text(empty), " 0\n 0\n 0\n");
  EXPECT_EQ(read_text(" 0\n 0\n 0\n"), Inner_Lock_State{});

  Inner_Lock_State one;
  // Shows the layout with one reader: a count line with a leading blank, then two lines for the
  // entry, its id and its timestamp. The two empty lists that follow are a bare count of 0 each.
  Add_Reader(one, "tidewell __ anna __ host1 __ 4711 __ ABCDEFGHJKLM", 3918000000);
  EXPECT_EQ(write_text(one),
            " 1\ntidewell __ anna __ host1 __ 4711 __ ABCDEFGHJKLM\n3918000000\n 0\n 0\n");

  // Awkward values on purpose: an id with blanks at both ends, one that contains the separator, a
  // timestamp of 0, and one that does not fit in 32 bits. Ids must come back byte for byte,
  // because entries are found again by comparing them.
  Inner_Lock_State full;
  Add_Reader(full, " padded id ", 1);
  Add_Reader(full, "r2", 2);
  Add_Exclusive(full, "x", 0);
  Add_Waiting(full, "w __ 1", 9000000000);
  Inner_Lock_State back = read_text(write_text(full) + "ignored trailing line\n");
  full.Dirty = false;
  EXPECT_EQ(back, full);
  EXPECT_EQ(back.Readers[0].LOCK_ID, " padded id ");
}

TEST(Inner_Lock_States, Reading_Accepts_Blanks_And_Rejects_Damage) {
  // Blanks and tabs around counts and timestamps are dropped, so "  2 " announces two readers and
  // " 10 " is the time 10.
  Inner_Lock_State state = read_text("  2 \nr1\n 10 \nr2\n11\n0\n\t0\t\n");
  ASSERT_EQ(state.Readers.size(), 2u);
  EXPECT_EQ(state.Readers[1], (Lock_Pair{"r2", 11}));

  // The damage covers counts that are negative, not numeric, empty or too large, timestamps that
  // are negative, not numeric or past 64 bits, and files that end before the announced entries or
  // the third list.
  struct Case {
    const char* text;
  } bad[] = {
      {"-1\n0\n0\n"},
      {"x\n0\n0\n"},
      {"\n0\n0\n"},
      {" 1\nr1\n-5\n0\n0\n"},
      {" 1\nr1\nt\n0\n0\n"},
      {" 1\nr1\n"},
      {" 0\n 0\n"},
      {" 2\nr1\n1\n"},
      {"99999999999\n0\n0\n"},
      {" 1\nr\n99999999999999999999\n 0\n 0\n"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      read_text(c.text);
      FAIL() << "accepted";
    } catch (const Constraint_Error& e) {
      EXPECT_NE(std::string(e.what()).find("(ERR670)"), std::string::npos) << e.what();
    }
  }
}

TEST(Inner_Lock_States, Add_And_Remove) {
  Inner_Lock_State state;
  Add_Waiting(state, "a", 1);
  Add_Waiting(state, "b", 2);
  // Adding an id that is already in the list replaces its entry and puts it at the end: a1, b2 and
  // then a3 leave b2, a3.
  Add_Waiting(state, "a", 3);
  EXPECT_EQ(state.Waiting, (Lock_Pair_Vectors{{"b", 2}, {"a", 3}}));
  EXPECT_TRUE(Is_Dirty(state));
  EXPECT_TRUE(Has_Waiting(state));
  EXPECT_FALSE(Has_Readers(state) || Has_Exclusive(state));

  // Neither removal below finds an entry, one for the case of the id and one because “a” is in
  // another list. The flag must stay clear then, since nothing needs writing.
  state.Dirty = false;
  Remove_Waiting(state, "A");  // ids are case-sensitive
  Remove_Reader(state, "a");
  EXPECT_FALSE(Is_Dirty(state));
  EXPECT_EQ(state.Waiting.size(), 2u);

  // Remove_Lock_Pairs takes out both entries of the id, not just the first, and its result tells
  // whether there was one.
  Lock_Pair_Vectors twice = {{"x", 1}, {"y", 2}, {"x", 3}};
  EXPECT_TRUE(Remove_Lock_Pairs(twice, "x"));
  EXPECT_EQ(twice, (Lock_Pair_Vectors{{"y", 2}}));
  EXPECT_FALSE(Remove_Lock_Pairs(twice, "x"));

  Remove_Waiting(state, "b");
  EXPECT_TRUE(Is_Dirty(state));
  EXPECT_THROW(Add_Reader(state, "n", -1), Range_Error);
}

// Gives the breaking code what it needs from a context: a program name and silo root for the
// message text, and a handler to collect warnings. The members go in reverse order, so the context
// ends before its directory is removed and USER is restored.
class Break_Stale : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.Program_Name = "tidewell";
    ctx.Silo_Set = true;
    ctx.Silo_Root = dir.path();
    ctx.Attach_New_Message_Handler();
  }
  // The log is named after user and host, which is why the fixture sets USER to “breaker”.
  std::string log_text() {
    return misc::Read_Whole_File(dir.path() + "/logs/breaker-" + platform::Host_Name());
  }
  testing::Env_Guard user{"USER", "breaker"};
  testing::Temp_Dir dir;
  Context_Base_R ctx;
};

TEST_F(Break_Stale, Entries_Older_Than_60_Seconds_Are_Broken_With_Warning_And_Log) {
  Inner_Lock_State state;
  // At time 500 this entry is exactly 60 seconds old and stays, while 439 makes 61 and is broken.
  // These ids name no host or process, so age alone decides.
  Add_Reader(state, "keep", 440);
  Add_Reader(state, "old", 439);
  Add_Exclusive(state, "x-fresh", 500);
  Add_Waiting(state, "w-old", 100);
  state.Dirty = false;
  Maybe_Break_Inner_Locks(ctx, state, 500);

  EXPECT_EQ(state.Readers, (Lock_Pair_Vectors{{"keep", 440}}));
  EXPECT_EQ(state.Exclusive.size(), 1u);
  EXPECT_TRUE(state.Waiting.empty());
  EXPECT_TRUE(Is_Dirty(state));

  std::string root = dir.path();
  // The two blanks before 61 are intended: the first belongs to the text, the second stands where
  // a minus sign would go, as in “age -61”.
  std::string t1 = "tidewell breaking stale reader lock on silo “" + root +
                   "” for process “old, age  61 seconds”";
  std::string t2 = "tidewell breaking stale waiting lock on silo “" + root +
                   "” for process “w-old, age  400 seconds”";
  MM_Vectors messages = ctx.Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Stored_Message{Message_Level::WARNING, t1 + ". (WRN255)"}));
  EXPECT_EQ(messages[1].G, t2 + ". (WRN255)");
  std::string log = log_text();
  // The log line ends right after the text, without the “. (WRN255)” that the message carries.
  EXPECT_NE(log.find(" - " + t1 + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - " + t2 + "\n"), std::string::npos) << log;
}

TEST_F(Break_Stale, Nothing_Stale_Leaves_Dirty_Alone_And_Clock_Skew_Is_Tolerated) {
  Inner_Lock_State state;
  // The limit holds in both directions: 560 is 60 seconds ahead of 500 and stays, 561 has the age
  // -61 and is broken.
  Add_Reader(state, "ahead-60", 560);
  Add_Reader(state, "ahead-61", 561);
  state.Dirty = false;
  Maybe_Break_Inner_Locks(ctx, state, 500);
  EXPECT_EQ(state.Readers, (Lock_Pair_Vectors{{"ahead-60", 560}}));
  EXPECT_TRUE(Is_Dirty(state));
  EXPECT_EQ(ctx.Message_Handler->Take_Messages()[0].G,
            "tidewell breaking stale reader lock on silo “" + dir.path() +
                "” for process “ahead-61, age -61 seconds”. (WRN255)");

  // A second pass over the same state finds nothing to break and must not set the flag, or
  // lock_state would be written for no reason.
  state.Dirty = false;
  Maybe_Break_Inner_Locks(ctx, state, 500);
  EXPECT_FALSE(Is_Dirty(state));
  EXPECT_TRUE(ctx.Message_Handler->Take_Messages().empty());
}

// A child process that has ended and been reaped, one that has ended and
// not been reaped, and one that runs until the object goes.
struct Children {
  Children() {
    reaped = fork_child(true);
    ::waitpid(reaped, nullptr, 0);
    // A child needs a moment to end after the fork, so the constructor polls until it really is a
    // zombie; otherwise the cases could meet it still running.
    zombie = fork_child(true);
    while (!is_zombie(zombie)) ::usleep(1000);
    running = fork_child(false);
  }
  // The running child sits in pause and has to be killed before it can be waited for. Waiting for
  // the zombie last removes its process entry.
  ~Children() {
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ::waitpid(zombie, nullptr, 0);
  }
  static pid_t fork_child(bool ends) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit, so it does not run the exit handlers or flush the buffers
      // it inherited from the test program.
      if (!ends) ::pause();
      ::_exit(0);
    }
    return pid;
  }
  static bool is_zombie(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, which keeps it a zombie. With WNOHANG the call also
    // returns 0 when no child has ended, so the zeroed info and the si_pid comparison tell the two
    // apart.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  pid_t reaped = -1, zombie = -1, running = -1;
};

// Entries of holders of this host (and of this process's namespace, when
// the id names one) that have ended are broken at once, whatever their age;
// all others wait for the age rule.
TEST_F(Break_Stale, Entries_Of_Ended_Holders_Of_This_Host_Are_Broken_At_Once) {
  Children children;
  const std::string host = platform::Host_Name();
  auto id = [](const std::string& host, long pid, const std::string& user = "breaker",
               const std::string& name_space = "") {
    // Without a namespace the id ends after the random part, so both the short and the long form
    // can be built.
    return "tidewell __ " + user + " __ " + host + " __ " + std::to_string(pid) +
           " __ ABCDEFGHJKLM" + (name_space.empty() ? "" : " __ " + name_space);
  };
  const std::string own = lock_holder::Own_Namespace();
  ASSERT_NE(own, "pid:[?]") << "this test needs /proc of its own namespace";
  // Read after the children have started, so an entry of age 0 is not older than the running
  // child, while one of age 30 was made before that process existed.
  const std::int64_t now = misc_calendar::Current_Seconds_Since_Epoch();
  // The cases also cover ids that must be left to the age rule: process numbers 0 and -1, “12x”,
  // and a bare host name. The user name “odd __ user” contains the separator, yet the process
  // number must still be found.
  struct Case {
    std::string lock_id;
    std::int64_t age;
    bool broken;
  } cases[] = {
      {id(host, children.reaped), 0, true},
      {id(host, children.zombie), 10, true},
      {id(host, children.reaped, "odd __ user"), 5, true},
      {id(host, children.running), 0, false},
      {id(host, platform::Process_ID()), 0, false},
      // The process of that id started after the entry was made: a newer one.
      {id(host, children.running), 30, true},
      // A process id of this namespace; of another (a container that keeps
      // the host's name), or of one its holder could not tell.
      {id(host, children.reaped, "breaker", own), 0, true},
      {id(host, children.running, "breaker", own), 30, true},
      {id(host, children.running, "breaker", own), 0, false},
      {id(host, children.reaped, "breaker", "pid:[1]"), 0, false},
      {id(host, children.running, "breaker", "pid:[1]"), 30, false},
      {id(host, children.reaped, "breaker", "pid:[?]"), 0, false},
      {id("elsewhere.invalid", children.reaped), 0, false},
      {id("elsewhere.invalid", children.running), 30, false},
      {id(host, 0), 0, false},
      {id(host, -1), 0, false},
      {"tidewell __ breaker __ " + host + " __ 12x __ ABCDEFGHJKLM", 0, false},
      {host, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock_id + " age " + std::to_string(c.age));
    // The ages here reach 30 at most, below the limit of 60, so an entry that is broken was broken
    // because of its holder.
    Lock_Pair_Vectors list = {{c.lock_id, now - c.age}};
    EXPECT_EQ(Break_Stale_Entries(ctx, list, "reader", false, now), c.broken);
    EXPECT_EQ(list.empty(), c.broken);
    MM_Vectors messages = ctx.Message_Handler->Take_Messages();
    if (c.broken) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].G, "tidewell breaking stale reader lock on silo “" + dir.path() +
                                   "” for process “" + c.lock_id + ", age  " +
                                   std::to_string(c.age) + " seconds”. (WRN255)");
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

}  // namespace
}  // namespace tw
