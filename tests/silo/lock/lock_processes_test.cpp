// The silo lock between real processes: each test starts lock_worker
// programs on one temporary silo.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/misc_calendar.hpp"
#include "core/platform.hpp"
#include "silo/lock/inner_lock.hpp"
#include "silo/lock/lock_holder.hpp"
#include "silo/lock/lock_test_support.hpp"

namespace tw {
namespace {

using namespace inner_lock_states;
using testing::Eventually;
using testing::Lock_Silo;
using testing::Worker;
using namespace std::chrono_literals;

TEST(Lock_Processes, Readers_Hold_The_Silo_Together) {
  Lock_Silo silo;
  std::vector<std::string> marks = {silo.path("r0"), silo.path("r1"), silo.path("r2")};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < 3; ++i) {
    // Each reader keeps its lock until all three hold one.
    workers.push_back(std::make_unique<Worker>(
        silo, "reader" + std::to_string(i),
        std::vector<std::string>{"R", "mark:" + marks[i], "wait:" + marks[0], "wait:" + marks[1],
                                 "wait:" + marks[2], "U"}));
  }
  for (auto& w : workers) EXPECT_EQ(w->finish(), 0) << w->out() << w->err();
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

TEST(Lock_Processes, Exclusive_Lock_Excludes_Everyone) {
  Lock_Silo silo;
  const int k = 4, m = 40;
  std::string counter = silo.path("counter");
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < k; ++i) {
    workers.push_back(std::make_unique<Worker>(
        silo, "writer" + std::to_string(i),
        std::vector<std::string>{"fast", "count:" + std::to_string(m) + ":" + counter}));
  }
  for (auto& w : workers) EXPECT_EQ(w->finish(), 0) << w->out() << w->err();
  EXPECT_EQ(misc::Read_Whole_File(counter, true), std::to_string(k * m));
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
}

TEST(Lock_Processes, Waiting_Writer_Keeps_New_Readers_Out) {
  Lock_Silo silo;
  std::string events = silo.path("events");
  std::string go = silo.path("go");
  Worker first(
      silo, "first",
      {"R", "mark:" + silo.path("first_in"), "wait:" + go, "event:" + events + ":A out", "U"});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("first_in")); }));
  Worker writer(
      silo, "writer",
      {"fast", "X", "event:" + events + ":W in", "sleep:200", "event:" + events + ":W out", "U"});
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  Worker late(silo, "late", {"fast", "R", "event:" + events + ":B in", "U"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(events));  // nobody got past the first reader
  misc::Write_Whole_File(go, "");
  EXPECT_EQ(first.finish(), 0) << first.out();
  EXPECT_EQ(writer.finish(), 0) << writer.out();
  EXPECT_EQ(late.finish(), 0) << late.out();
  EXPECT_EQ(misc::Read_Whole_File(events), "A out\nW in\nW out\nB in\n");
}

TEST(Lock_Processes, Stale_Entry_Of_A_Crashed_Holder_Is_Broken) {
  Lock_Silo silo;
  Worker crashed(silo, "crashed", {"X", "crash"});
  ASSERT_EQ(crashed.finish(), 0);
  Inner_Lock_State state = silo.read_state();
  ASSERT_EQ(state.Exclusive.size(), 1u);
  state.Exclusive[0].TIMESTAMP = misc_calendar::Current_Seconds_Since_Epoch() - 100;
  silo.write_state(state);

  Worker next(silo, "next", {"R", "U"});
  ASSERT_EQ(next.finish(), 0) << next.out() << next.err();
  std::string text = "lock_worker breaking stale exclusive lock on silo “" + silo.root() +
                     "” for process “" + state.Exclusive[0].LOCK_ID + ", age  10";
  EXPECT_NE(next.out().find("WARN " + text), std::string::npos) << next.out();
  EXPECT_NE(next.out().find(" seconds”. (WRN255)\n"), std::string::npos) << next.out();
  std::string log = misc::Read_Whole_File(silo.path("logs/locktester-" + platform::Host_Name()));
  EXPECT_NE(log.find(" - " + text), std::string::npos) << log;
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

// A holder of this host killed with SIGKILL leaves its entry (reader,
// exclusive, or waiting behind a reader of the test itself); the next
// request breaks it at once with the stale warning and log line. It gives up
// after 10 s, long before the entry would turn stale by its age.
TEST(Lock_Processes, Entries_Of_A_Killed_Holder_Of_This_Host_Are_Broken_At_Once) {
  struct Case {
    const char* held;
    const char* kind;
    const char* next;
  } cases[] = {{"R", "reader", "X"}, {"X", "exclusive", "R"}, {"X", "waiting", "R"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Lock_Silo silo;
    auto reader = silo.context();
    const bool waits = std::string(c.kind) == "waiting";
    if (waits) inner_lock::ops::Lock_Silo_R(*reader, "test");
    Worker holder(silo, "holder", {"fast", c.held, "mark:" + silo.path("held"), "sleep:60000"});
    ASSERT_TRUE(Eventually([&] {
      return waits ? Has_Waiting(silo.read_state()) : std::filesystem::exists(silo.path("held"));
    }));
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    ASSERT_EQ(holder.finish(), -2);
    if (waits) inner_lock::ops::Unlock_Silo(*reader);
    Inner_Lock_State left = silo.read_state();
    const Lock_Pair_Vectors& list =
        waits ? left.Waiting : (std::string(c.held) == "R" ? left.Readers : left.Exclusive);
    ASSERT_EQ(list.size(), 1u);
    const std::string id = list[0].LOCK_ID;

    Worker next(silo, "next", {"give_up:10000", c.next, "U"});
    ASSERT_EQ(next.finish(30000ms), 0) << next.out() << next.err();
    std::string text = "lock_worker breaking stale " + std::string(c.kind) + " lock on silo “" +
                       silo.root() + "” for process “" + id + ", age  ";
    EXPECT_NE(next.out().find("WARN " + text), std::string::npos) << next.out();
    EXPECT_NE(next.out().find(" seconds”. (WRN255)\n"), std::string::npos) << next.out();
    std::string log = misc::Read_Whole_File(silo.path("logs/locktester-" + platform::Host_Name()));
    EXPECT_NE(log.find(" - " + text), std::string::npos) << log;
    EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
  }
}

// An entry that names another host is left to the age rule, even when a
// process of its id does not exist here.
TEST(Lock_Processes, Entry_Of_Another_Host_Keeps_The_Age_Rule) {
  Lock_Silo silo;
  Worker gone(silo, "gone", {});
  const pid_t pid = gone.pid();
  ASSERT_EQ(gone.finish(), 0);
  const std::string id = "lock_worker __ locktester __ elsewhere.invalid __ " +
                         std::to_string(pid) + " __ ABCDEFGHJKLM";
  Inner_Lock_State state;
  Add_Exclusive(state, id, misc_calendar::Current_Seconds_Since_Epoch());
  silo.write_state(state);

  Worker next(silo, "next", {"impatient", "R"});
  EXPECT_EQ(next.finish(), 1) << next.out();
  EXPECT_NE(next.out().find("(ERR241)"), std::string::npos) << next.out();
  EXPECT_EQ(next.out().find("(WRN255)"), std::string::npos) << next.out();
  EXPECT_EQ(silo.read_state().Exclusive, state.Exclusive);
}

// A release that failed on a full disk is done again when the process ends.
TEST(Lock_Processes, Entry_Whose_Release_Failed_Is_Given_Back_At_Exit) {
  Lock_Silo silo;
  Worker worker(silo, "worker", {"X", "full", "U", "space"});
  ASSERT_EQ(worker.finish(), 0) << worker.out() << worker.err();
  EXPECT_NE(worker.out().find("lock_worker still holding lock on exit from unlock-exception! "
                              "(WRN263)"),
            std::string::npos)
      << worker.out();
  EXPECT_NE(worker.err().find("Exception in Unlock_Silo, "), std::string::npos) << worker.err();
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

TEST(Lock_Processes, Stale_Outer_Lock_File_Of_A_Crashed_Process_Is_Broken) {
  Lock_Silo silo;
  Worker crashed(silo, "crashed", {"outer", "crash"});
  ASSERT_EQ(crashed.finish(), 0);
  ASSERT_TRUE(std::filesystem::exists(silo.lock_file()));
  std::filesystem::last_write_time(
      silo.lock_file(), std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30));

  Worker next(silo, "next", {"R", "U"});
  ASSERT_EQ(next.finish(), 0) << next.out() << next.err();
  EXPECT_NE(next.out().find("WARN lock_worker breaking stale outer lock on silo “" + silo.root() +
                            "”, age  3"),
            std::string::npos)
      << next.out();
  EXPECT_NE(next.out().find("(WRN256)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
}

// A holder of this host killed with SIGKILL while it holds the outer lock
// leaves the lock file, which names it; the next lock step breaks the file at
// once, young as it is, instead of waiting until it is more than 4 s old.
TEST(Lock_Processes, Outer_Lock_File_Of_A_Killed_Holder_Of_This_Host_Is_Broken_At_Once) {
  Lock_Silo silo;
  Worker holder(silo, "holder", {"outer", "mark:" + silo.path("held"), "sleep:60000"});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("held")); }));
  const pid_t pid = holder.pid();
  const std::string line = misc::Read_Whole_File(silo.lock_file());
  const std::string head = "lock_worker __ locktester __ " + platform::Host_Name() + " __ " +
                           std::to_string(pid) + " __ ";
  const std::string tail = " __ " + lock_holder::Own_Namespace() + "\n";
  EXPECT_TRUE(line.starts_with(head) && line.size() == head.size() + 12 + tail.size() &&
              line.ends_with(tail))
      << line;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(holder.finish(), -2);
  ASSERT_TRUE(std::filesystem::exists(silo.lock_file()));

  auto ctx = silo.context();
  const auto start = std::chrono::steady_clock::now();
  inner_lock::ops::Lock_Silo_R(*ctx, "test");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  inner_lock::ops::Unlock_Silo(*ctx);
  const MM_Vectors messages = ctx->Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  // Age 0, or 1 when a second boundary passed since the file was made.
  const std::string before =
      "tidewell breaking stale outer lock on silo “" + silo.root() + "”, age  ";
  const std::string after = " seconds, removing file “" + silo.lock_file() + "”. (WRN256)";
  const std::string& text = messages[0].G;
  EXPECT_TRUE(text == before + "0" + after || text == before + "1" + after) << text;
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
}

// The holds in an events file of "+NAME" and "-NAME" lines: none begins
// while another lasts, and each holder holds Holds times.
void expect_one_holder_at_a_time(const std::string& events, int holds) {
  const std::string text = std::filesystem::exists(events) ? misc::Read_Whole_File(events) : "";
  std::map<std::string, int> held;
  std::string holding;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const std::string name = line.substr(1);
    if (line[0] == '+') {
      EXPECT_EQ(holding, "") << name << " took the outer lock while " << holding << " held it";
      holding = name;
      ++held[name];
    } else {
      EXPECT_EQ(holding, name) << text.substr(0, 2000);
      holding.clear();
    }
  }
  for (const auto& [name, count] : held) EXPECT_EQ(count, holds) << name;
}

// A lock file naming a holder of this host that has ended, in Silo.
void plant_gone_holder(const Lock_Silo& silo) {
  pid_t gone = 0;
  {
    Worker ended(silo, "ended", {});
    gone = ended.pid();
    ASSERT_EQ(ended.finish(), 0);
  }
  misc::Write_Whole_File_Binary(silo.lock_file(), "lock_worker __ locktester __ " +
                                                      platform::Host_Name() + " __ " +
                                                      std::to_string(gone) + " __ GONEABCDEFGH\n");
}

// Breakers of a stale outer lock file held up between their steps, in the
// orders that gave the lock a second holder: C and E find the file of a
// gone holder stale and are held up, at their exchange under the lock
// file's name or before their break begins; A, not held up, breaks the file
// and holds the lock for a while when it can while they wait; C makes its
// exchange and is held up again, E makes its own and is held up again; C
// goes on (or is killed there), then E; D asks later. At most one holds the
// lock at any moment, and each holds it once (C none when killed). Where one
// breaker is breaking, the others cannot come as far: a step that never
// comes holds nobody up. Every hold is shorter than the age after which a
// lock file is stale.
TEST(Lock_Processes, Breakers_Of_A_Stale_Outer_Lock_Hold_It_One_At_A_Time) {
  struct Case {
    const char* Name;
    const char* First;  // where C and E are held up first
    bool Kill_C;        // C is killed after its exchange
  };
  for (const Case& k : {Case{"held up at the exchange, C killed after it", "exchange", true},
                        Case{"held up at the exchange", "exchange", false},
                        Case{"held up before the break", "look", false}}) {
    SCOPED_TRACE(k.Name);
    Lock_Silo silo;
    ASSERT_NO_FATAL_FAILURE(plant_gone_holder(silo));
    const std::string events = silo.path("events");
    const auto pause = [&](const char* where, const std::string& name) {
      return std::string("pause:") + where + ":" + silo.path(name) + ":" + silo.path(name + ".go");
    };
    const auto reached = [&](const std::string& name, std::chrono::milliseconds limit) {
      return Eventually([&] { return std::filesystem::exists(silo.path(name)); }, limit);
    };
    const auto go = [&](const std::string& name) {
      misc::Write_Whole_File(silo.path(name + ".go"), "");
    };
    const auto breaker = [&](const std::string& name) {
      return std::vector<std::string>{"fast", pause(k.First, name + "1"),
                                      pause("exchanged", name + "2"),
                                      "hold:" + events + ":" + name + ":0"};
    };
    Worker c(silo, "C", breaker("C"));
    ASSERT_TRUE(reached("C1", 10000ms));
    Worker e(silo, "E", breaker("E"));
    reached("E1", 1000ms);
    Worker a(silo, "A", {"fast", "hold:" + events + ":A:2500"});
    Eventually(
        [&] {
          return std::filesystem::exists(events) &&
                 misc::Read_Whole_File(events).find("+A") != std::string::npos;
        },
        1000ms);
    go("C1");
    reached("C2", 1000ms);
    go("E1");
    reached("E2", 1000ms);
    if (k.Kill_C) {
      ASSERT_EQ(::kill(c.pid(), SIGKILL), 0);
      EXPECT_EQ(c.finish(), -2);
    } else {
      go("C2");
    }
    std::this_thread::sleep_for(200ms);
    go("E2");
    std::this_thread::sleep_for(200ms);
    Worker d(silo, "D", {"fast", "hold:" + events + ":D:0"});
    for (Worker* w : {&a, &d, &e}) EXPECT_EQ(w->finish(), 0) << w->out() << w->err();
    if (!k.Kill_C) {
      EXPECT_EQ(c.finish(), 0) << c.out() << c.err();
    }
    expect_one_holder_at_a_time(events, 1);
    EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  }
}

// Takers of the outer lock while planters keep leaving stale lock files of
// a gone holder in its place whenever it is free: every planted file is
// broken by one taker at a time, and no two takers ever hold the lock.
TEST(Lock_Processes, Many_Breakers_And_Planted_Stale_Files_Leave_One_Holder_At_A_Time) {
  Lock_Silo silo;
  pid_t gone = 0;
  {
    Worker ended(silo, "ended", {});
    gone = ended.pid();
    ASSERT_EQ(ended.finish(), 0);
  }
  const std::string events = silo.path("events");
  const std::string stop = silo.path("stop");
  constexpr int k_takers = 8;
  constexpr int k_holds = 500;
  std::vector<std::unique_ptr<Worker>> planters;
  for (int i = 0; i < 2; ++i) {
    planters.push_back(std::make_unique<Worker>(
        silo, "planter" + std::to_string(i),
        std::vector<std::string>{"fast", "plant:" + std::to_string(gone) + ":" + stop}));
  }
  std::vector<std::unique_ptr<Worker>> takers;
  for (int i = 0; i < k_takers; ++i) {
    takers.push_back(std::make_unique<Worker>(
        silo, "T" + std::to_string(i),
        std::vector<std::string>{"fast", "hold:" + events + ":T" + std::to_string(i) +
                                             ":0:" + std::to_string(k_holds)}));
  }
  for (auto& w : takers) EXPECT_EQ(w->finish(60000ms), 0) << w->out() << w->err();
  misc::Write_Whole_File(stop, "");
  for (auto& w : planters) EXPECT_EQ(w->finish(), 0) << w->out() << w->err();
  expect_one_holder_at_a_time(events, k_holds);
  // The planters' files were broken: the takers warned of them.
  int broken = 0;
  for (auto& w : takers) broken += w->out().find("(WRN256)") != std::string::npos ? 1 : 0;
  EXPECT_GT(broken, 0);
}

TEST(Lock_Processes, Reader_Gives_Up_With_Its_Coded_Message) {
  Lock_Silo silo;
  std::string go = silo.path("go");
  Worker holder(silo, "holder", {"X", "mark:" + silo.path("held"), "wait:" + go, "U"});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(silo.path("held")); }));
  Worker reader(silo, "reader", {"impatient", "R"});
  EXPECT_EQ(reader.finish(), 1);
  misc::Write_Whole_File(go, "");
  EXPECT_EQ(holder.finish(), 0);
  std::string out = reader.out();
  EXPECT_NE(out.find("(WRN264)"), std::string::npos) << out;
  EXPECT_NE(out.find("Giving up on reader lock on silo “" + silo.root() + "”"), std::string::npos);
  EXPECT_NE(out.find("FAILED: Giving up on reader lock"), std::string::npos);
  EXPECT_NE(reader.err().find("Exception in Lock_Silo_R, LOCK_ERROR: Giving up"),
            std::string::npos);
  EXPECT_NE(reader.err().find("(ERR301)"), std::string::npos);
}

}  // namespace
}  // namespace tw
