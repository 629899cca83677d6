/*
 * Checks the thread-based front of the authentication database: calls wait until Setup has run,
 * errors come back to the caller who caused them, and Stop ends the service. Several tests use
 * real threads to show that callers block and get their own results.
 */
#include "authn/turnstile_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "authn/authn_create.hpp"
#include "authn/authn_fixture.hpp"
#include "core/errors.hpp"
#include "support/capture_output.hpp"

namespace tw::turnstile {
namespace {

using namespace std::chrono_literals;

// Exceptions other than Coded_Error pass through and fail the test.
std::string Message_Of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Coded_Error& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(Turnstile_Task, CallsBeforeSetupWaitForIt) {
  test::Authn_Dir dir;
  Turnstile_Task task(authn_db::System_Clock);
  auto listing = std::async(std::launch::async, [&] {
    UBS_Vectors list;
    task.List_Users(list);
    return list;
  });
  // Still waiting after 200 ms means that the call is held back. The check must not leave the
  // test: the future's destructor would wait for a listing that only the Setup below releases.
  EXPECT_EQ(listing.wait_for(200ms), std::future_status::timeout);
  task.Setup(dir.path());
  EXPECT_EQ(listing.get(), UBS_Vectors{});
}

// A failed Setup is both thrown to the caller and printed. Afterwards calls no longer wait but
// fail with ERR651, until a later Setup succeeds; one more after that is refused with ERR650.
TEST(Turnstile_Task, FailedSetupIsReportedAndMayBeRetried) {
  testing::Temp_Dir dir;
  Turnstile_Task task(authn_db::System_Clock);
  std::string message;
  const std::string out =
      test::Capture_Stdout([&] { message = Message_Of([&] { task.Setup(dir.path()); }); });
  EXPECT_EQ(message, "Error opening authn database (ERR401)");
  EXPECT_EQ(out,
            "Oh crap, problem in setup for authn db! (ERR415) — PROGRAM_ERROR: Error opening "
            "authn database (ERR401)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/authn.db"));

  UBS_Vectors list;
  EXPECT_EQ(Message_Of([&] { task.List_Users(list); }),
            "Authentication database is not set up (ERR651)");

  authn_create::Create_Database(dir.path() + "/authn.db");
  task.Setup(dir.path());
  task.List_Users(list);
  EXPECT_EQ(Message_Of([&] { task.Setup(dir.path()); }),
            "Authentication database is set up already (ERR650)");
}

// The dropped table makes one call fail, and the next must still be served. After Stop, calls get
// ERR652 instead of blocking, and a second Stop does nothing.
TEST(Turnstile_Task, KeepsServingAfterAFailedEntryAndEndsOnStop) {
  test::Authn_Dir dir;
  Turnstile_Task task(authn_db::System_Clock);
  task.Setup(dir.path());
  dir.Query("drop table sessions;");
  UBS user;
  UBS csrf;
  bool found = false;
  EXPECT_EQ(Message_Of([&] { task.Check_Session("T", user, csrf, found); }),
            "Error expiring sessions (ERR508)");
  UBS_Vectors list;
  EXPECT_NO_THROW(task.List_Users(list));

  EXPECT_FALSE(task.Has_Ended());
  task.Stop();
  EXPECT_TRUE(task.Has_Ended());
  EXPECT_EQ(Message_Of([&] { task.List_Users(list); }), "Turnstile task has ended (ERR652)");
  EXPECT_EQ(Message_Of([&] { task.Setup(dir.path()); }), "Turnstile task has ended (ERR652)");
  EXPECT_NO_THROW(task.Stop());
}

// Stop has to release a thread that is still waiting for its Setup.
TEST(Turnstile_Task, StopBeforeSetupEndsTheThread) {
  Turnstile_Task task(authn_db::System_Clock);
  task.Stop();
  EXPECT_TRUE(task.Has_Ended());
}

TEST(Turnstile_Task, ServesCallsFromManyThreadsEachWithItsOwnResult) {
  test::Authn_Dir dir;
  Turnstile_Task task(authn_db::System_Clock);
  task.Setup(dir.path());
  const std::string hash(64, 'h');
  std::vector<std::string> names;
  std::vector<UBS> tokens;
  for (int i = 0; i < 8; ++i) {
    names.push_back("user" + std::to_string(i));
    test::Capture_Stderr([&] { task.Add_User(names.back(), "S", hash); });
    bool success = false;
    UBS token;
    UBS csrf;
    task.Create_Session(names.back(), hash, success, token, csrf);
    ASSERT_TRUE(success);
    tokens.push_back(token);
  }
  std::vector<std::future<UBS>> answers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    answers.push_back(std::async(std::launch::async, [&, i] {
      UBS last;
      for (int round = 0; round < 20; ++round) {
        UBS user;
        UBS csrf;
        bool found = false;
        task.Check_Session(tokens[static_cast<std::size_t>(i)], user, csrf, found);
        if (!found) return UBS("not found");
        // Each thread makes 20 checks with its own token, so a name that changes between rounds
        // would be another caller's answer.
        if (round > 0 && user != last) return UBS("changed");
        last = user;
      }
      return last;
    }));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[static_cast<std::size_t>(i)].get(), names[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace tw::turnstile
