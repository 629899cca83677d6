/*
 * Runs twgate as a separate process and compares its standard output, standard error and exit
 * status with exact expected values. Calls within one test share a working directory, so the
 * authn.db that one command leaves is what the next one finds; the next test starts with new
 * directories and no database. That makes the order of calls matter: createdb has to come before
 * the user commands, except where a test wants them to fail. Some tests also look at the file
 * itself, for its bytes, its permissions or its absence.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/common.hpp"
#include "core/env_guard.hpp"
#include "core/misc.hpp"
#include "support/capture_output.hpp"
#include "support/run_program.hpp"

namespace tw {
namespace {

const char* const k_usage =
    "TWGate — authentication database utility\n"
    "\n"
    "Operates on authn.db in the current directory\n"
    "\n"
    "Usage:\n"
    "  createdb                   — create a new, empty authn.db file\n"
    "  adduser (name) (password)  — add new user with given password\n"
    "  deluser (name)             — delete user (name) from authn.db\n"
    "  listusers                  — list the users\n"
    "Any other usage shows this help\n";

// Runs twgate in a fresh working directory with a fresh HOME.
class Twgate_Test : public ::testing::Test {
 protected:
  test::Run_Result Twgate(std::vector<std::string> words) {
    test::Run_Spec spec;
    spec.program = test::Program_Path("twgate");
    spec.arguments = std::move(words);
    spec.directory = work_.path();
    spec.environment = test::Clean_Environment(home_.path(), "tester");
    return test::Run_Program(spec);
  }
  std::string Db_File() const { return work_.path() + "/authn.db"; }

  // Printed by the test process itself, so the expected output follows Print_Banner and the tests
  // compare only what comes after it.
  const std::string banner_ = test::Capture_Stdout([] { common::Print_Banner(); });
  testing::Temp_Dir work_;
  testing::Temp_Dir home_;
};

TEST_F(Twgate_Test, PrintsUsageForAnyOtherWords) {
  // Command names are case-sensitive and the word count must match exactly: adduser takes two
  // words after it, so one or three give the help text.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"CreateDB"},
      {"createdb", "extra"},
      {"adduser", "alice"},
      {"adduser", "alice", "pw", "more"},
      {"deluser"},
      {"listusers", "x"},
      {"help"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const test::Run_Result result = Twgate(words);
    EXPECT_EQ(result.out, banner_ + k_usage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  // Even "createdb extra" must not have created the file.
  EXPECT_FALSE(std::filesystem::exists(Db_File()));
}

TEST_F(Twgate_Test, CreatesTheDatabaseOnceOnly) {
  test::Run_Result first = Twgate({"createdb"});
  EXPECT_EQ(first.out, banner_);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_status, 0);
  ASSERT_TRUE(std::filesystem::exists(Db_File()));
  // Compared byte for byte below: a createdb that fails must leave the existing database as it
  // was.
  const std::string before = misc::Read_Whole_File(Db_File());

  test::Run_Result second = Twgate({"createdb"});
  EXPECT_EQ(second.out, banner_);
  EXPECT_EQ(second.err, "Error preparing statement (ERR397)\n");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(misc::Read_Whole_File(Db_File()), before);
}

TEST_F(Twgate_Test, AddsListsAndDeletesUsers) {
  ASSERT_EQ(Twgate({"createdb"}).exit_status, 0);
  test::Run_Result empty = Twgate({"listusers"});
  EXPECT_EQ(empty.out, banner_);
  EXPECT_EQ(empty.exit_status, 0);

  struct Step {
    std::vector<std::string> words;
    const char* out;
    const char* err;
  };
  // The steps build on each other. The second alice hits a constraint and adds nothing, deleting
  // the unknown carol still reports SQLITE_DONE, and " Bob " keeps its spaces. The result codes go
  // to standard error, the names to standard output, and the exit status is 0 even for the
  // constraint.
  const Step steps[] = {
      {{"adduser", "alice", "first pw"}, "", "SQLITE_DONE\n"},
      {{"adduser", "alice", "second pw"}, "", "SQLITE_CONSTRAINT\n"},
      {{"adduser", " Bob ", "pw"}, "", "SQLITE_DONE\n"},
      {{"listusers"}, "alice\n Bob \n", ""},
      {{"deluser", "carol"}, "", "SQLITE_DONE\n"},
      {{"deluser", "alice"}, "", "SQLITE_DONE\n"},
      {{"listusers"}, " Bob \n", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.words));
    const test::Run_Result result = Twgate(step.words);
    EXPECT_EQ(result.out, banner_ + step.out);
    EXPECT_EQ(result.err, step.err);
    EXPECT_EQ(result.exit_status, 0);
  }
  // Searches the raw file, so a password stored as plain text in any table would be found.
  const std::string file = misc::Read_Whole_File(Db_File());
  EXPECT_EQ(file.find("first pw"), std::string::npos);
  EXPECT_EQ(file.find("second pw"), std::string::npos);
}

// The file holds password hashes and the sessions of twhall: only its owner
// may read it, whatever the umask, also after an older version left it
// readable.
TEST_F(Twgate_Test, TheFileIsReadableByItsOwnerOnly) {
  // The child process inherits this umask. A file created with the usual 0666 would become 0644
  // under it, so 0600 shows that twgate narrows the mode itself.
  const mode_t old_mask = umask(022);
  const auto mode = [&] {
    struct stat status {};
    EXPECT_EQ(stat(Db_File().c_str(), &status), 0);
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return status.st_mode & 07777;
  };
  EXPECT_EQ(Twgate({"createdb"}).exit_status, 0);
  EXPECT_EQ(mode(), 0600u);
  // The first entry names its type so that the list's element type can be deduced; the bare braces
  // after it convert to it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"adduser", "alice", "pw"}, {"listusers"}, {"deluser", "alice"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // Opened up again before each command, so each one has to restore 0600 by itself, listusers
    // included.
    ASSERT_EQ(chmod(Db_File().c_str(), 0644), 0);
    EXPECT_EQ(Twgate(words).exit_status, 0);
    EXPECT_EQ(mode(), 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(Db_File() + "-journal"));
  umask(old_mask);
}

TEST_F(Twgate_Test, UserCommandsFailWithoutTheDatabase) {
  const std::vector<std::vector<std::string>> cases = {
      {"adduser", "alice", "pw"}, {"deluser", "alice"}, {"listusers"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const test::Run_Result result = Twgate(words);
    EXPECT_EQ(result.out, banner_ +
                              "Oh crap, problem in setup for authn db! (ERR415) — PROGRAM_ERROR: "
                              "Error opening authn database (ERR401)\n");
    EXPECT_EQ(result.err, "Error opening authn database (ERR401)\n");
    EXPECT_EQ(result.exit_status, 1);
    // SQLite's plain open creates a missing file, so this checks that a failed command leaves no
    // empty database behind.
    EXPECT_FALSE(std::filesystem::exists(Db_File()));
  }
}

}  // namespace
}  // namespace tw
