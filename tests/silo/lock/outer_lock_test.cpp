#include "silo/lock/outer_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/file_system.hpp"
#include "core/platform.hpp"
#include "silo/lock/lock_test_support.hpp"
#include "silo/lock/outer_lock_guard.hpp"
#include "support/capture_output.hpp"
#include "support/forwarding_file_system.hpp"

namespace tw {
namespace {

using testing::Lock_Silo;

// Sets the modification time of Path Seconds into the past.
void age_file(const std::string& path, int seconds) {
  auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds);
  std::filesystem::last_write_time(path, when);
}

bool has_message(Context_Base_R& ctx, Message_Level level, const std::string& text) {
  for (const Stored_Message& m : ctx.Message_Handler->Take_Messages()) {
    if (m.D == level && m.G == text) return true;
  }
  return false;
}

// A lock id as a holder on Host with process Pid writes it.
std::string holder_id(const std::string& host, long pid) {
  return "twdesk __ locktester __ " + host + " __ " + std::to_string(pid) + " __ ABCDEFGHJKLM";
}

// The id of a process of this host that has ended.
pid_t ended_process(const Lock_Silo& silo) {
  testing::Worker ended(silo, "ended", {});
  const pid_t gone = ended.pid();
  EXPECT_EQ(ended.finish(), 0);
  return gone;
}

// Lock limits of a test's own while it lives: back-offs of a millisecond,
// Back_Offs of them at most.
struct Quick_Lock_Limits {
  explicit Quick_Lock_Limits(int back_offs) {
    lock_limits::Lock_Limits limits;
    limits.Max_Back_Offs = back_offs;
    limits.Back_Off_Base = std::chrono::milliseconds(1);
    limits.Back_Off_Spread = std::chrono::milliseconds(1);
    lock_limits::Set_Lock_Limits_For_Testing(limits);
  }
  ~Quick_Lock_Limits() { lock_limits::Reset_Lock_Limits_For_Testing(); }
  Quick_Lock_Limits(const Quick_Lock_Limits&) = delete;
  Quick_Lock_Limits& operator=(const Quick_Lock_Limits&) = delete;
};

TEST(Outer_Lock, Lock_Creates_And_Unlock_Deletes_The_File) {
  Lock_Silo silo;
  auto ctx = silo.context();
  EXPECT_EQ(outer_lock::ops::Give_Lock_State_Lock(*ctx), silo.root() + "/meta/lock_state.lock");
  auto start = std::chrono::steady_clock::now();
  outer_lock::ops::Lock(*ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(outer_lock::ops::Have_Outer_Lock(*ctx));
  EXPECT_TRUE(std::filesystem::exists(silo.lock_file()));
  outer_lock::ops::Unlock(*ctx);
  EXPECT_FALSE(outer_lock::ops::Have_Outer_Lock(*ctx));
  EXPECT_FALSE(std::filesystem::exists(silo.lock_file()));
  EXPECT_TRUE(ctx->Message_Handler->Take_Messages().empty());
}

TEST(Outer_Lock, Misuse_Is_Reported_On_Standard_Error_Only) {
  Lock_Silo silo;
  auto ctx = silo.context("twtest");
  std::string err = test::Capture_Stderr([&] { outer_lock::ops::Unlock(*ctx); });
  EXPECT_EQ(err,
            "Exception in Outer_Lock.Ops.Unlock, twtest, PROGRAM_ERROR: Outer_Lock.Ops.Unlock "
            "called when lock not already held! (ERR258)\n\n");

  outer_lock::ops::Lock(*ctx);
  err = test::Capture_Stderr([&] { outer_lock::ops::Lock(*ctx); });
  EXPECT_NE(err.find("Exception in Outer_Lock.Ops.Lock, twtest, PROGRAM_ERROR: "
                     "Outer_Lock.Ops.Lock called when lock already held! (ERR257)"),
            std::string::npos);
  EXPECT_TRUE(outer_lock::ops::Have_Outer_Lock(*ctx));
  outer_lock::ops::Unlock(*ctx);

  auto no_silo = silo.context("twtest");
  no_silo->Silo_Set = false;
  err = test::Capture_Stderr([&] { outer_lock::ops::Lock(*no_silo); });
  EXPECT_NE(err.find("(ERR259)"), std::string::npos);
  EXPECT_FALSE(outer_lock::ops::Have_Outer_Lock(*no_silo));
  no_silo->Outer_Lock_Held = true;
  err = test::Capture_Stderr([&] { outer_lock::ops::Unlock(*no_silo); });
  EXPECT_NE(err.find("(ERR260)"), std::string::npos);
  EXPECT_TRUE(no_silo->Outer_Lock_Held);
  no_silo->Outer_Lock_Held = false;
}

// Broken with one warning and one line in the silo log, also on a file
// system that cannot exchange names, where the stale file is moved aside
// and deleted and the lock then taken anew.
TEST(Outer_Lock, Stale_File_Is_Broken_With_WRN256) {
  struct No_Exchange final : test::Forwarding_File_System {
    int Exchange(const char*, const char*) override {
      errno = ENOSYS;
      return -1;
    }
  };
  for (const bool exchanges : {true, false}) {
    SCOPED_TRACE(exchanges ? "exchanging" : "moving aside");
    Lock_Silo silo;
    auto ctx = silo.context();
    misc::Write_Whole_File(silo.lock_file(), "");
    age_file(silo.lock_file(), 10);
    {
      No_Exchange no_exchange;
      std::optional<file_system::Scoped_File_System> scoped;
      if (!exchanges) scoped.emplace(no_exchange);
      outer_lock::ops::Lock(*ctx);
    }
    ASSERT_TRUE(outer_lock::ops::Have_Outer_Lock(*ctx));
    // The age is 10 s, or 11 when a second boundary passed in between.
    MM_Vectors messages = ctx->Message_Handler->Take_Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].D, Message_Level::WARNING);
    std::string before = "tidewell breaking stale outer lock on silo “" + silo.root() + "”, age  ";
    std::string after = " seconds, removing file “" + silo.lock_file() + "”. (WRN256)";
    const std::string& text = messages[0].G;
    EXPECT_TRUE(text == before + "10" + after || text == before + "11" + after) << text;
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(silo.root() + "/logs")) {
      log += misc::Read_Whole_File(entry.path().string());
    }
    EXPECT_NE(log.find(before), std::string::npos) << log;
    outer_lock::ops::Unlock(*ctx);
  }
}

// A young lock file is broken at once only when it holds one whole line of a
// Lock_ID that names this host and a process that has ended; every other
// young file waits, and is broken once it is more than 4 s old.
TEST(Outer_Lock, Young_File_Is_Broken_At_Once_Only_When_Its_Holder_Here_Is_Gone) {
  Lock_Silo silo;
  const pid_t gone = ended_process(silo);
  const std::string here = platform::Host_Name();
  const auto id = holder_id;
  struct Case {
    const char* name;
    std::string content;
    bool broken_young;
  } cases[] = {
      {"ended holder of this host", id(here, gone) + "\n", true},
      {"empty file", "", false},
      {"holder of another host", id("elsewhere.invalid", gone) + "\n", false},
      {"running holder of this host", id(here, ::getpid()) + "\n", false},
      {"line cut short", id(here, gone), false},
      {"not a lock id", "taken\n", false},
  };
  const Quick_Lock_Limits quick(3);
  auto warning = [&](std::int64_t age) {
    return "tidewell breaking stale outer lock on silo “" + silo.root() + "”, age  " +
           std::to_string(age) + " seconds, removing file “" + silo.lock_file() + "”. (WRN256)";
  };
  // The lock was taken after the one warning of a break at Age (or a second
  // later, when a second boundary passed in between).
  auto expect_broken = [&](Context_Base_R& ctx, std::int64_t age) {
    ASSERT_TRUE(outer_lock::ops::Have_Outer_Lock(ctx));
    MM_Vectors messages = ctx.Message_Handler->Take_Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].D, Message_Level::WARNING);
    EXPECT_TRUE(messages[0].G == warning(age) || messages[0].G == warning(age + 1))
        << messages[0].G;
    outer_lock::ops::Unlock(ctx);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = silo.context();
    misc::Write_Whole_File_Binary(silo.lock_file(), c.content);
    if (c.broken_young) {
      outer_lock::ops::Lock(*ctx);
      expect_broken(*ctx, 0);
      continue;
    }
    test::Capture_Stderr([&] { outer_lock::ops::Lock(*ctx); });
    EXPECT_FALSE(outer_lock::ops::Have_Outer_Lock(*ctx));
    EXPECT_EQ(misc::Read_Whole_File(silo.lock_file()), c.content);
    for (const Stored_Message& m : ctx->Message_Handler->Take_Messages()) {
      EXPECT_EQ(m.D, Message_Level::ERROR) << m.G;  // only the request's giving up
    }
    age_file(silo.lock_file(), 10);
    outer_lock::ops::Lock(*ctx);
    expect_broken(*ctx, 10);
  }
}

TEST(Outer_Lock, Young_File_Only_Backs_Off_And_The_Request_Gives_Up) {
  Lock_Silo silo;
  lock_limits::Lock_Limits limits;
  limits.Max_Back_Offs = 3;
  limits.Back_Off_Base = std::chrono::milliseconds(1);
  limits.Back_Off_Spread = std::chrono::milliseconds(1);
  lock_limits::Set_Lock_Limits_For_Testing(limits);
  auto ctx = silo.context();
  misc::Write_Whole_File(silo.lock_file(), "");
  age_file(silo.lock_file(), 3);
  std::string err = test::Capture_Stderr([&] { outer_lock::ops::Lock(*ctx); });
  lock_limits::Reset_Lock_Limits_For_Testing();

  EXPECT_FALSE(outer_lock::ops::Have_Outer_Lock(*ctx));
  EXPECT_TRUE(std::filesystem::exists(silo.lock_file()));
  EXPECT_TRUE(has_message(
      *ctx, Message_Level::ERROR,
      "tidewell cannot get lock on “" + silo.lock_file() +
          "”.  Perhaps another Tidewell process crashed while holding the lock, or the "
          "underlying filesystem did something silly.  If no one else is using Tidewell on this "
          "silo, try manually deleting this lock file."));
  // The error message is all: no internal labels on the console.
  EXPECT_EQ(err, "");
}

TEST(Outer_Lock, Threads_Of_One_Process_Queue_In_Order_Across_Silos) {
  Lock_Silo silo_a;
  Lock_Silo silo_b;
  auto holder = silo_a.context();
  outer_lock::ops::Lock(*holder);
  ASSERT_TRUE(outer_lock::ops::Have_Outer_Lock(*holder));

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> threads;
  auto& guard = outer_lock::The_Outer_Lock_Guard();
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto ctx = (i % 2 ? silo_a : silo_b).context();
      outer_lock::ops::Lock(*ctx);
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      outer_lock::ops::Unlock(*ctx);
    });
    // The next thread starts only once this one queues behind the holder.
    ASSERT_TRUE(testing::Eventually([&] { return guard.Waiting() == i + 1; }));
  }
  EXPECT_TRUE(order.empty());
  outer_lock::ops::Unlock(*holder);
  threads.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(guard.Locked());
}

// The real system, whose first exchange of the lock file's name finds the
// file replaced by a successor's (the holder looked at ended normally and
// another process took the lock between the look and the break). Right
// after that exchange a third process tries to take the lock; with Release,
// the successor first gives its lock back (deleting what its name holds).
class Successor_Between final : public test::Forwarding_File_System {
 public:
  Successor_Between(std::string lock_file, std::string successor, std::string third, bool release)
      : lock_file_(std::move(lock_file)),
        successor_(std::move(successor)),
        third_(std::move(third)),
        release_(release) {}
  int Exchange(const char* a, const char* b) override {
    if (replaced_ || b != lock_file_) return real_.Exchange(a, b);
    replaced_ = true;
    ::unlink(b);
    std::ofstream(b) << successor_;
    const int result = real_.Exchange(a, b);
    if (release_) ::unlink(b);
    const int fd = real_.Create_Exclusive_Holding(b, 0644, third_);
    third_took_ = fd >= 0;
    if (fd >= 0) ::close(fd);
    return result;
  }
  bool Third_Took() const { return third_took_; }

 private:
  std::string lock_file_;
  std::string successor_;
  std::string third_;
  bool release_;
  bool replaced_ = false;
  bool third_took_ = false;
};

// Breaking a gone holder's file never removes another's: a successor's file
// that took the name keeps it, and a third process cannot take the lock in
// the break meanwhile; when the successor gives its lock back in the break,
// the third's file that took the name then stays. Exactly one holds it.
TEST(Outer_Lock, Breaking_A_Gone_Holders_File_Leaves_A_Successors_File_That_Took_Its_Name) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "the successor gives the lock back in the break" : "it holds on");
    Lock_Silo silo;
    const pid_t gone = ended_process(silo);
    const std::string here = platform::Host_Name();
    const auto id = [&](long pid) { return holder_id(here, pid) + "\n"; };
    const Quick_Lock_Limits quick(2);
    misc::Write_Whole_File_Binary(silo.lock_file(), id(gone));
    const std::string successor = id(::getpid());  // a running holder
    const std::string third = id(::getppid());     // another running one
    Successor_Between between(silo.lock_file(), successor, third, release);
    auto ctx = silo.context();
    {
      const file_system::Scoped_File_System scope(between);
      try {
        outer_lock::ops::Lock(*ctx);  // gives up on the holder's file
      } catch (const Lock_Error&) {
      }
    }
    EXPECT_FALSE(outer_lock::ops::Have_Outer_Lock(*ctx));
    EXPECT_EQ(between.Third_Took(), release);
    std::ifstream in(silo.lock_file());
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, release ? third : successor);
    for (const auto& entry : std::filesystem::directory_iterator(silo.root() + "/meta")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "lock_state.lock" || !name.starts_with("lock_state.lock")) << name;
    }
  }
}

// A holder killed at any moment of taking or giving back the lock leaves no
// file, or one that names it from its first byte: the next request, with the
// usual limits (an anonymous file is broken only when 4 s old), breaks it at
// once because its holder is gone.
TEST(Outer_Lock, A_Holder_Killed_While_Taking_It_Holds_Up_The_Next_Request_Under_A_Second) {
  Lock_Silo silo;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int left = 0;  // kills that left a file behind, which the request must break
  for (int kill = 0; left < 20 && kill < 200; ++kill) {
    {
      testing::Worker churn(silo, "churn", {"churn:100000000"});
      ASSERT_TRUE(testing::Eventually([&] { return std::filesystem::exists(silo.lock_file()); }));
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
      ::kill(churn.pid(), SIGKILL);
      churn.finish();
    }
    if (std::filesystem::exists(silo.lock_file())) ++left;
    auto ctx = silo.context();
    ctx->Lock_ID = holder_id(platform::Host_Name(), ::getpid());
    const auto start = std::chrono::steady_clock::now();
    test::Capture_Stderr([&] { outer_lock::ops::Lock(*ctx); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outer_lock::ops::Have_Outer_Lock(*ctx)) << "kill " << kill;
    outer_lock::ops::Unlock(*ctx);
    EXPECT_LT(took, std::chrono::seconds(1)) << "kill " << kill;
  }
  EXPECT_EQ(left, 20);
}

}  // namespace
}  // namespace tw
