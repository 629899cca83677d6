/*
 * Runs the lock requests of inner_lock::ops against a temporary silo and compares three views of
 * the result: what the context believes it holds, what lock_state contains, and which messages
 * were sent. Several contexts in one process play the competing programs, with a thread where one
 * has to wait while another acts. Holders that cannot be run are planted by writing entries into
 * lock_state by hand. A request takes the outer lock file briefly around its change of lock_state;
 * the reader, exclusive and waiting entries inside are what lasts. Fast_Limits shortens the
 * give-up and warning times, its first and second argument.
 */
#include "silo/lock/inner_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "core/errors.hpp"
#include "core/misc_calendar.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "silo/lock/lock_test_support.hpp"
#include "support/capture_output.hpp"
#include "support/failing_file_system.hpp"

namespace tw {
namespace {

using namespace inner_lock::ops;
using namespace inner_lock_states;
using testing::Eventually;
using testing::Fast_Limits;
using testing::Lock_Silo;
using namespace std::chrono_literals;

std::int64_t now_stamp() { return misc_calendar::Current_Seconds_Since_Epoch(); }

// The common ending of the waiting warnings and the giving-up errors; the message number follows
// it.
std::string advice() {
  return ".  Perhaps another Tidewell process crashed while holding the lock.  If no one else is "
         "using Tidewell on this silo, try manually deleting the lock_state file.";
}

TEST(Inner_Lock, Reader_On_Free_Silo_And_Unlock) {
  Lock_Silo silo;
  auto ctx = silo.context();
  // Timestamps are whole seconds, so the entry's stamp is checked against a reading taken before
  // the request and one after it, not against a single value.
  std::int64_t before = now_stamp();
  Lock_Silo_R(*ctx, "test");
  EXPECT_TRUE(Have_Lock(*ctx));
  EXPECT_FALSE(Have_X_Lock(*ctx));
  Inner_Lock_State state = silo.read_state();
  ASSERT_EQ(state.Readers.size(), 1u);
  EXPECT_EQ(state.Readers[0].LOCK_ID, ctx->Lock_ID);
  EXPECT_GE(state.Readers[0].TIMESTAMP, before);
  EXPECT_LE(state.Readers[0].TIMESTAMP, now_stamp());
  EXPECT_FALSE(Has_Exclusive(state) || Has_Waiting(state));
  // The outer lock file guards just the change of lock_state. It is gone again although the reader
  // lock is still held.
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  EXPECT_TRUE(ctx->Message_Handler->Take_Messages().empty());

  Unlock_Silo(*ctx);
  EXPECT_FALSE(Have_Lock(*ctx));
  // Unlocking writes three empty lists back and does not delete the file.
  EXPECT_EQ(misc::Read_Whole_File(silo.state_file()), " 0\n 0\n 0\n");
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));

  // Nothing held: only the outer lock is checked, the file is left alone.
  std::filesystem::remove(silo.state_file());
  Unlock_Silo(*ctx);
  EXPECT_FALSE(std::filesystem::exists(silo.state_file()));
}

TEST(Inner_Lock, Lock_IDs_Differ_Per_Context) {
  Lock_Silo silo;
  auto a = silo.context("twdesk");
  auto b = silo.context("");
  Lock_Silo_R(*a, "test");
  Lock_Silo_R(*b, "test");
  // The random part has 12 characters drawn from digits and capitals without I, O, U and V. It is
  // the part that keeps apart two contexts of the same process, where user, host and process
  // number are equal. An empty program name shows as IDNK.
  std::string tail = " __ locktester __ " + platform::Host_Name() + " __ " +
                     std::to_string(platform::Process_ID()) +
                     " __ ([0-9A-HJKLMNPQRSTW-Z]{12}) __ pid:\\[[0-9]+\\]";
  std::smatch first, second;
  EXPECT_TRUE(std::regex_match(a->Lock_ID, first, std::regex("twdesk" + tail))) << a->Lock_ID;
  EXPECT_TRUE(std::regex_match(b->Lock_ID, second, std::regex("IDNK" + tail))) << b->Lock_ID;
  EXPECT_NE(first.str(1), second.str(1));
  EXPECT_EQ(silo.read_state().Readers.size(), 2u);
  std::string id = a->Lock_ID;
  Unlock_Silo(*a);
  Unlock_Silo(*b);
  Lock_Silo_X(*a, "test");  // the id is kept for the context's life
  EXPECT_EQ(a->Lock_ID, id);
}

TEST(Inner_Lock, Requests_That_Conflict_With_What_The_Context_Holds) {
  Lock_Silo silo;
  auto ctx = silo.context();
  Lock_Silo_X(*ctx, "test");
  // Both requests below are answered with a warning and change nothing, as the context already has
  // the stronger or the same lock.
  Lock_Silo_R(*ctx, "test");
  Lock_Silo_X(*ctx, "test");
  MM_Vectors messages = ctx->Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].G,
            "Attempting to get read lock, but already have an exclusive lock (WRN182)");
  EXPECT_EQ(messages[1].G,
            "Attempting to get exclusive lock, but already have an exclusive lock (WRN184)");
  EXPECT_TRUE(Have_X_Lock(*ctx));
  Unlock_Silo(*ctx);

  Lock_Silo_R(*ctx, "test");
  Lock_Silo_R(*ctx, "test");
  EXPECT_EQ(ctx->Message_Handler->Take_Messages().at(0).G,
            "Attempting to get read lock, but already have it (WRN183)");
  std::string err;
  err = test::Capture_Stderr([&] {
    try {
      // Going from reader to exclusive this way is an error, not a wait: the request would need
      // all readers gone, its own entry included. Trade_Reader_For_Exclusive is the call for that
      // step.
      Lock_Silo_X(*ctx, "test");
      ADD_FAILURE() << "ERR185 expected";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(),
                   "Attempting to get exclusive lock, but already have a reader lock (ERR185)");
    }
  });
  EXPECT_EQ(err.rfind("Exception in Lock_Silo_X, PROGRAM_ERROR: ", 0), 0u) << err;
  EXPECT_NE(err.find("(ERR185)\n (ERR300)\n"), std::string::npos) << err;
  // The refused request must not cost the context the reader lock it had, neither in its flags nor
  // in lock_state.
  EXPECT_TRUE(Have_Lock(*ctx) && !Have_X_Lock(*ctx));
  EXPECT_EQ(silo.read_state().Readers.size(), 1u);
}

TEST(Inner_Lock, Exclusive_Refused_Without_Touching_Files) {
  // The first case has no configuration loaded, so the read-only mark cannot be relied on yet; the
  // second has it loaded and marked read only. Both must be refused before the silo is touched.
  struct Case {
    bool loaded, read_only;
    const char* message;
  } cases[] = {
      {false, false,
       "Lock_Silo_X called but silo configuration isn't loaded for this context (ERR299)"},
      {true, true, "Attempting to get exclusive lock, but this silo is marked read only (ERR292)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Lock_Silo silo;
    auto ctx = silo.context();
    ctx->Config_Loaded = c.loaded;
    ctx->Config.Read_Only = c.read_only;
    std::string err = test::Capture_Stderr([&] {
      try {
        Lock_Silo_X(*ctx, "test");
        ADD_FAILURE() << "refusal expected";
      } catch (const Program_Error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    });
    EXPECT_NE(err.find("(ERR300)"), std::string::npos);
    EXPECT_FALSE(Have_Lock(*ctx));
    // Not even an empty lock_state or an outer lock file may be left behind by a refused request.
    EXPECT_TRUE(std::filesystem::is_empty(silo.meta()));
  }
}

TEST(Inner_Lock, Reader_Gives_Up_Behind_A_Writer) {
  Lock_Silo silo;
  Fast_Limits fast(400ms, 0ms);  // warns from the first refusal on, loaded or not
  Inner_Lock_State held;
  // The stamp is fresh and the id names no host or process, so the entry cannot be broken as stale
  // and the reader has to run into its give-up time.
  Add_Exclusive(held, "other writer", now_stamp());
  silo.write_state(held);
  // Cleared to match what read_state returns in the comparison at the end.
  held.Dirty = false;
  auto ctx = silo.context();
  std::string err;
  std::string out = test::Capture_Stdout([&] {
    err = test::Capture_Stderr([&] {
      try {
        Lock_Silo_R(*ctx, "test");
        ADD_FAILURE() << "Lock_Error expected";
      } catch (const Lock_Error& e) {
        EXPECT_EQ(e.what(), "Giving up on reader lock on silo “" + silo.root() + "”" + advice() +
                                " (ERR241)");
      }
    });
  });
  EXPECT_FALSE(Have_Lock(*ctx));
  EXPECT_NE(out.find("WARN tidewell waiting for reader lock on silo “" + silo.root() + "”" +
                     advice() + " (WRN264)"),
            std::string::npos)
      << out;
  MM_Vectors stored = ctx->Message_Handler->Take_Messages();
  ASSERT_EQ(stored.size(), 1u);  // the waiting warning is console only
  EXPECT_EQ(stored[0].D, Message_Level::ERROR);
  EXPECT_NE(stored[0].G.find("(ERR241)"), std::string::npos);
  EXPECT_EQ(err.rfind("Exception in Lock_Silo_R, LOCK_ERROR: Giving up on reader lock", 0), 0u);
  EXPECT_NE(err.find(" (ERR301)\n"), std::string::npos);
  // A reader that gives up leaves lock_state as it found it. Unlike a writer, it puts no waiting
  // entry there.
  EXPECT_EQ(silo.read_state(), held);
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
}

TEST(Inner_Lock, Writer_Waits_Behind_Readers_And_Gives_Up_Removing_Its_Entry) {
  Lock_Silo silo;
  // Warns from its first refused attempt on, so that a loaded machine that
  // stretches one pause past the give-up time cannot skip the warning.
  Fast_Limits fast(400ms, 0ms);
  auto reader1 = silo.context();
  auto reader2 = silo.context();
  Lock_Silo_R(*reader1, "test");
  Lock_Silo_R(*reader2, "test");
  auto writer = silo.context("twwarden");
  std::string err;
  std::string out = test::Capture_Stdout([&] {
    // The two captures are nested because one request writes to both streams: the waiting warning
    // goes to standard output and the report of the exception to standard error.
    err = test::Capture_Stderr([&] { EXPECT_THROW(Lock_Silo_X(*writer, "test"), Lock_Error); });
  });
  EXPECT_NE(out.find("twwarden waiting for exclusive lock on silo “" + silo.root() + "”" +
                     advice() + " (WRN265)"),
            std::string::npos);
  EXPECT_EQ(writer->Message_Handler->Take_Messages().at(0).G,
            "Giving up on exclusive lock on silo “" + silo.root() + "”" + advice() + " (ERR240)");
  EXPECT_NE(err.find("Exception in Lock_Silo_X, LOCK_ERROR: "), std::string::npos);
  Inner_Lock_State state = silo.read_state();
  // The readers' entries are untouched and the writer has taken its own waiting entry out. Left
  // there, that entry would go on holding back new readers.
  EXPECT_EQ(state.Readers.size(), 2u);
  EXPECT_FALSE(Has_Waiting(state));
  EXPECT_FALSE(Have_Lock(*writer));

  // With the writer gone, new readers come in again.
  auto reader3 = silo.context();
  Lock_Silo_R(*reader3, "test");
  EXPECT_TRUE(Have_Lock(*reader3));
}

TEST(Inner_Lock, Waiting_Writer_Is_Stamped_At_Grant_And_Reports_The_Wait) {
  Lock_Silo silo;
  Fast_Limits fast(10000ms, 10000ms);
  auto reader = silo.context();
  Lock_Silo_R(*reader, "test");
  auto writer = silo.context();
  std::int64_t request_start = now_stamp();
  // Declared after the writer's context, so that on an early return from a failed check the thread
  // is joined before the context it uses is destroyed.
  std::jthread thread([&] { Lock_Silo_X(*writer, "test"); });
  // The steps that follow depend on the writer being registered, which happens in its own thread
  // at no fixed time, so the test polls for the entry.
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  std::int64_t waiting_stamp = silo.read_state().Waiting[0].TIMESTAMP;
  EXPECT_GE(waiting_stamp, request_start);

  // A reader that arrives now waits behind the registered writer (the writer
  // keeps the limits it started with).
  auto late_reader = silo.context();
  {
    // Gives up after 150 ms, while the warning time of 10 seconds is not reached. Without the
    // registered writer this request would succeed beside the other reader.
    Fast_Limits short_wait(150ms, 10000ms);
    std::string err =
        test::Capture_Stderr([&] { EXPECT_THROW(Lock_Silo_R(*late_reader, "test"), Lock_Error); });
  }
  // More than one second, so that the whole-second stamps must differ: a writer registered at 10.0
  // is granted at 11.2 or later and stamped 11, one registered at 10.9 is stamped 12.
  std::this_thread::sleep_for(1200ms);
  Unlock_Silo(*reader);
  thread.join();
  ASSERT_TRUE(Have_X_Lock(*writer));
  Inner_Lock_State state = silo.read_state();
  ASSERT_EQ(state.Exclusive.size(), 1u);
  // The exclusive entry carries the time of the grant. Had it kept the time of the request, a long
  // wait would make a new lock look old to the 60-second rule.
  EXPECT_GE(state.Exclusive[0].TIMESTAMP, waiting_stamp + 1);
  EXPECT_FALSE(Has_Waiting(state) || Has_Readers(state));
  MM_Vectors messages = writer->Message_Handler->Take_Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].D, Message_Level::VERBOSE);
  // The first digit may not be 0, since the wait lasted longer than a second. The text has one
  // decimal.
  EXPECT_TRUE(std::regex_match(
      messages[0].G, std::regex("Took [1-9][0-9]*\\.[0-9] seconds to obtain exclusive lock\\.")))
      << messages[0].G;
}

TEST(Inner_Lock, Deleting_The_State_File_By_Hand_Frees_A_Waiting_Writer) {
  Lock_Silo silo;
  Fast_Limits fast(10000ms, 10000ms);
  Inner_Lock_State ghost;
  // A fresh stamp and an id without host or process keep this entry from being broken, so the
  // writer stays waiting until the file is deleted.
  Add_Exclusive(ghost, "crashed writer", now_stamp());
  silo.write_state(ghost);
  auto writer = silo.context();
  std::jthread thread([&] { Lock_Silo_X(*writer, "test"); });
  ASSERT_TRUE(Eventually([&] { return Has_Waiting(silo.read_state()); }));
  // A lock_state file that does not exist counts as a free silo. The writer's own waiting entry
  // goes with the file, and it must still get the lock on its next attempt.
  std::filesystem::remove(silo.state_file());
  thread.join();
  EXPECT_TRUE(Have_X_Lock(*writer));
  Inner_Lock_State state = silo.read_state();
  ASSERT_EQ(state.Exclusive.size(), 1u);
  EXPECT_EQ(state.Exclusive[0].LOCK_ID, writer->Lock_ID);
}

TEST(Inner_Lock, Entries_Ahead_Of_The_Clock) {
  // With the limit of 60 seconds, an entry 30 ahead is kept and one 100 ahead is broken with a
  // warning. The request succeeds both times because readers share the silo; what differs is
  // whether one or two entries remain.
  struct Case {
    std::int64_t ahead;
    bool broken;
  } cases[] = {{30, false}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead);
    Lock_Silo silo;
    Inner_Lock_State state;
    Add_Reader(state, "skewed host", now_stamp() + c.ahead);
    silo.write_state(state);
    auto ctx = silo.context();
    Lock_Silo_R(*ctx, "test");
    EXPECT_TRUE(Have_Lock(*ctx));
    EXPECT_EQ(silo.read_state().Readers.size(), c.broken ? 1u : 2u);
    EXPECT_EQ(ctx->Message_Handler->Take_Messages().size(), c.broken ? 1u : 0u);
  }
}

TEST(Inner_Lock, Damaged_State_File_Fails_Every_Request) {
  Lock_Silo silo;
  // The count announces one reader, but the line for its timestamp is no number and ends in a byte
  // that is not valid UTF-8.
  misc::Write_Whole_File(silo.state_file(), " 1\nid\nnot a time\xFF\n 0\n 0");
  auto ctx = silo.context();
  std::string err = test::Capture_Stderr([&] {
    try {
      Lock_Silo_R(*ctx, "test");
      ADD_FAILURE() << "ERR269 expected";
    } catch (const Program_Error& e) {
      std::string what = e.what();
      EXPECT_EQ(what,
                "Lock_And_Load_State got exception CONSTRAINT_ERROR: Damaged lock state file: "
                "timestamp is not a number (ERR670)\n in “" +
                    silo.state_file() + "” (ERR269)");
    }
  });
  EXPECT_NE(err.find("(ERR301)"), std::string::npos);
  // The failure comes while the outer lock is held. The way out of the request notices this, warns
  // and releases it, so the next process is not shut out by a leftover lock file.
  EXPECT_EQ(ctx->Message_Handler->Take_Messages().at(0).G,
            "tidewell still holding lock on exit from lock_R-exception! (WRN263)");
  EXPECT_FALSE(ctx->Outer_Lock_Held);
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  // The damaged text is still there. Replacing it by an empty state would silently drop the locks
  // it may stand for.
  EXPECT_EQ(misc::Read_Whole_File(silo.state_file()), " 1\nid\nnot a time\xFF\n 0\n 0\n");
}

TEST(Inner_Lock, Destroying_A_Context_Releases_Its_Lock) {
  Lock_Silo silo;
  {
    // No unlock call follows: the end of the block destroys the context, and that alone has to
    // take its entry out of lock_state.
    auto ctx = silo.context();
    Lock_Silo_X(*ctx, "test");
    EXPECT_TRUE(Has_Exclusive(silo.read_state()));
  }
  EXPECT_EQ(silo.read_state(), Inner_Lock_State{});
}

// The writes of lock_state while Run runs.
int lock_state_writes(const Lock_Silo& silo, const std::function<void()>& run) {
  // Records the file calls below meta. It is put in place just around the run, so the states a
  // test plants beforehand are not counted.
  test::Failing_File_System counting(silo.meta());
  {
    file_system::Scoped_File_System in_place(counting);
    run();
  }
  int writes = 0;
  for (const auto& call : counting.Calls()) {
    // A write of lock_state ends in one rename onto it, so counting renames counts whole writes,
    // however many smaller calls each of them took.
    if (call.Kind == file_system::Call_Kind::RENAME &&
        call.Path.find("lock_state") != std::string::npos) {
      ++writes;
    }
  }
  return writes;
}

// Trading the reader lock for the exclusive one leaves lock_state and sends
// messages as Unlock_Silo followed by Lock_Silo_X do; when no stale entry is
// to be broken, it writes lock_state once instead of twice.
TEST(Inner_Lock, Trading_A_Reader_Lock_For_The_Exclusive_One) {
  // Its host is not this one, so nothing can be learned about process 7 and age alone decides:
  // stamped now the entry is live, stamped 100 seconds ago it is stale.
  const std::string other = "tidewell __ someone __ elsewhere.example __ 7 __ ABCDEFGHJKLM";
  struct Case {
    const char* name;
    bool waiting, stale_reader, stale_exclusive;
    int traded_writes;
  } cases[] = {
      {"nobody else", false, false, false, 1},
      {"a writer of another host waits", true, false, false, 1},
      {"a stale reader", false, true, false, 2},
      {"a stale exclusive holder", false, false, true, 2},
  };
  Lock_Silo silo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both runs of a case use this one context. The lock id stays the same for its life, which
    // lets their states be compared entry by entry.
    auto ctx = silo.context();
    struct Result {
      Inner_Lock_State state;
      std::vector<std::string> messages;
      int writes;
    };
    // Takes the reader lock, plants the case's other entries beside it, and then goes to the
    // exclusive lock by the trade or by unlocking and locking. The result holds the state, the
    // messages and the writes of that last step.
    auto run = [&](bool trade) {
      Lock_Silo_R(*ctx, "test");
      Inner_Lock_State start = silo.read_state();
      if (c.waiting) Add_Waiting(start, other, now_stamp());
      if (c.stale_reader) Add_Reader(start, other, now_stamp() - 100);
      if (c.stale_exclusive) Add_Exclusive(start, other, now_stamp() - 100);
      silo.write_state(start);
      Result r;
      r.writes = lock_state_writes(silo, [&] {
        if (trade) {
          Trade_Reader_For_Exclusive(*ctx, "test");
        } else {
          Unlock_Silo(*ctx);
          Lock_Silo_X(*ctx, "test");
        }
      });
      EXPECT_TRUE(Have_X_Lock(*ctx) && !ctx->R_Lock_Held);
      r.state = silo.read_state();
      // The two runs may fall in different seconds, so the stamps are levelled before the states
      // are compared.
      for (Lock_Pair& pair : r.state.Exclusive) pair.TIMESTAMP = 0;
      for (Lock_Pair& pair : r.state.Waiting) pair.TIMESTAMP = 0;
      // The stale entry's age may have passed into the next second.
      static const std::regex age(R"(age +\d+ seconds)");
      for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) {
        r.messages.push_back(std::regex_replace(m.G, age, "age # seconds"));
      }
      Unlock_Silo(*ctx);
      // Unlocking takes out just the context's own entry. A planted waiting entry would remain and
      // reach the next run.
      silo.write_state(Inner_Lock_State{});
      return r;
    };
    const Result two_steps = run(false);
    const Result traded = run(true);
    EXPECT_EQ(traded.state, two_steps.state);
    ASSERT_EQ(traded.state.Exclusive.size(), 1u);
    EXPECT_EQ(traded.state.Exclusive[0].LOCK_ID, ctx->Lock_ID);
    EXPECT_FALSE(Has_Readers(traded.state));
    // Another writer's waiting entry neither stops the trade nor is removed by it; it holds back
    // new readers, not a writer.
    EXPECT_EQ(Has_Waiting(traded.state), c.waiting);
    EXPECT_EQ(traded.messages, two_steps.messages);
    EXPECT_EQ(traded.messages.size(), c.stale_reader || c.stale_exclusive ? 1u : 0u);
    EXPECT_EQ(two_steps.writes, 2);
    // Breaking a stale entry costs the trade its saving: it then writes twice, like the two
    // separate steps.
    EXPECT_EQ(traded.writes, c.traded_writes);
  }
}

// A silo log that cannot be written (a FIFO in its place, which no open may
// wait on) stops no lock step: the stale entry is broken all the same, with
// a warning that the line was left out.
TEST(Inner_Lock, A_Silo_Log_That_Cannot_Be_Written_Stops_No_Lock_Step) {
  const std::string other = "tidewell __ someone __ elsewhere.example __ 7 __ ABCDEFGHJKLM";
  Lock_Silo silo;
  auto ctx = silo.context();
  ctx->Config_Loaded = true;
  const std::string logs = paths::Log_Dir(ctx->Silo_Root);
  std::filesystem::create_directories(logs);
  const std::string log =
      paths::Join(logs, platform::User_Name().str() + "-" + platform::Host_Name());
  // mkfifo fails on a path that exists, so a log already there has to go first.
  std::filesystem::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  Inner_Lock_State start = silo.read_state();
  Add_Reader(start, other, now_stamp() - 100);
  silo.write_state(start);
  // With the stale reader broken the silo is free, so this request ends with the exclusive lock
  // and not a reader entry.
  Lock_Silo_R_Or_X(*ctx, "test");
  EXPECT_TRUE(Have_X_Lock(*ctx));
  EXPECT_EQ(silo.read_state().Readers.size(), 0u);
  std::string warnings;
  for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) warnings += m.G + "\n";
  // Two warnings are expected together: WRN255 for the broken entry, which would also have gone to
  // the log, and WRN626 for the log line that could not be written.
  EXPECT_NE(warnings.find("(WRN255)"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("The silo log “" + log +
                          "” cannot be appended to: it is not an ordinary file; move it out of "
                          "the way"),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("(WRN626)"), std::string::npos) << warnings;
  Unlock_Silo(*ctx);
}

// A change's first lock: exclusive at once on a free silo (stale entries
// broken first), then kept by the trade; beside another reader a reader
// entry, as Lock_Silo_R gives, which the trade then turns into the
// exclusive lock in two steps.
TEST(Inner_Lock, Reader_Or_Exclusive_For_A_Change) {
  const std::string other = "tidewell __ someone __ elsewhere.example __ 7 __ ABCDEFGHJKLM";
  struct Case {
    const char* name;
    bool stale_reader, live_reader;
    bool exclusive;
    int trade_writes;
  } cases[] = {
      {"a free silo", false, false, true, 0},
      {"a stale reader", true, false, true, 0},
      {"another reader", false, true, false, 2},
  };
  Lock_Silo silo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = silo.context();
    auto reader = silo.context();
    ctx->Config_Loaded = true;
    if (c.live_reader) Lock_Silo_R(*reader, "test");
    if (c.stale_reader) {
      Inner_Lock_State start = silo.read_state();
      Add_Reader(start, other, now_stamp() - 100);
      silo.write_state(start);
    }
    // One write is enough in all three cases, even with a stale reader: the breaking and the new
    // entry go to the file together.
    EXPECT_EQ(lock_state_writes(silo, [&] { Lock_Silo_R_Or_X(*ctx, "test"); }), 1);
    EXPECT_EQ(Have_X_Lock(*ctx), c.exclusive);
    EXPECT_EQ(ctx->R_Lock_Held, !c.exclusive);
    const Inner_Lock_State state = silo.read_state();
    EXPECT_EQ(state.Exclusive.size(), c.exclusive ? 1u : 0u);
    // The two readers are the live one and this context, whose request fell back to a reader
    // entry.
    EXPECT_EQ(state.Readers.size(), c.exclusive ? 0u : 2u);
    const auto messages = ctx->Message_Handler->Take_Messages();
    EXPECT_EQ(messages.size(), c.stale_reader ? 1u : 0u);  // WRN255
    if (c.live_reader) {
      // The trade below blocks until the other reader has left, so the unlocking has to come from
      // a second thread. The pause gives the trade time to start waiting, and the thread is joined
      // at the end of this block.
      std::jthread release([&] {
        std::this_thread::sleep_for(50ms);
        Unlock_Silo(*reader);
      });
      Trade_Reader_For_Exclusive(*ctx, "test");
    } else {
      // The context already has the exclusive lock from its first request, so the trade has
      // nothing to change and lock_state is not written.
      EXPECT_EQ(lock_state_writes(silo, [&] { Trade_Reader_For_Exclusive(*ctx, "test"); }),
                c.trade_writes);
    }
    EXPECT_TRUE(Have_X_Lock(*ctx) && !ctx->R_Lock_Held);
    Unlock_Silo(*ctx);
    EXPECT_EQ(misc::Read_Whole_File(silo.state_file()), " 0\n 0\n 0\n");
  }
}

// With another reader in, the trader gives its reader entry back and waits
// as a writer does, registered, until the silo is free.
TEST(Inner_Lock, Trading_Waits_Behind_Another_Reader) {
  Lock_Silo silo;
  Fast_Limits fast(10000ms, 10000ms);
  auto trader = silo.context();
  auto reader = silo.context();
  Lock_Silo_R(*trader, "test");
  Lock_Silo_R(*reader, "test");
  std::jthread thread([&] { Trade_Reader_For_Exclusive(*trader, "test"); });
  ASSERT_TRUE(Eventually([&] {
    // Both conditions are taken from one reading of the file. Two readings could mix the state
    // before the trader's step with the one after it.
    const Inner_Lock_State state = silo.read_state();
    return state.Readers.size() == 1 && Has_Waiting(state);
  }));
  Inner_Lock_State state = silo.read_state();
  // The entry that is left belongs to the other reader. If the trader kept its own while waiting,
  // it would be waiting for itself.
  EXPECT_EQ(state.Readers[0].LOCK_ID, reader->Lock_ID);
  EXPECT_EQ(state.Waiting[0].LOCK_ID, trader->Lock_ID);
  Unlock_Silo(*reader);
  thread.join();
  EXPECT_TRUE(Have_X_Lock(*trader) && !trader->R_Lock_Held);
  state = silo.read_state();
  ASSERT_EQ(state.Exclusive.size(), 1u);
  EXPECT_EQ(state.Exclusive[0].LOCK_ID, trader->Lock_ID);
  // At the grant the trader's waiting entry is replaced by the exclusive one, so that it does not
  // hold back readers after the lock is released.
  EXPECT_FALSE(Has_Readers(state) || Has_Waiting(state));
}

}  // namespace
}  // namespace tw
