/*
 * Runs the authentication database against real SQLite files in temporary directories, from file
 * creation and setup errors to users, sessions, expiry and password changes. The fixture's
 * database reads its time from a counter, so a test lets sessions expire by moving that counter
 * instead of waiting. Effects are checked through the Database calls and, where the stored form
 * matters, through SQL on a second connection. Expected failures are compared by their whole
 * message, code included.
 */
#include "authn/authn_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "authn/authn_create.hpp"
#include "authn/authn_fixture.hpp"
#include "core/errors.hpp"
#include "core/hashes.hpp"
#include "core/misc.hpp"
#include "core/rng.hpp"
#include "support/capture_output.hpp"

namespace tw::authn_db {
namespace {

using test::Authn_Dir;
using test::Capture_Stderr;

const std::string k_hash_a(64, 'a');
const std::string k_hash_b(64, 'b');

// Catches Coded_Error alone, so another exception type still fails the test. The fallback text
// equals no expected message, which makes a missing failure show up as a mismatch.
std::string Message_Of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Coded_Error& e) {
    return e.what();
  }
  return "(no failure)";
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete when the caller goes on.
void Write_File(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A second creation on the same path must fail at a statement (ERR397) and leave the bytes as they
// were; a path whose directory is missing must fail earlier, with ERR396.
TEST(Authn_Create, CreatesBothTablesOnceAndKeepsAnExistingFile) {
  testing::Temp_Dir dir;
  const std::string file = dir.path() + "/authn.db";
  authn_create::Create_Database(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::vector<std::string> tables;
  // SQLite keeps the text of each create statement, so the comparison below depends on spacing and
  // column order. Ordering by rowid lists the tables as they were created. The callback has no
  // captures, as a C function pointer requires, and gets the vector through its first argument.
  sqlite3_exec(
      db, "select sql from sqlite_master where type = 'table' order by rowid;",
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &tables, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "CREATE TABLE users (username text primary key, salt text, hashedpassword "
                        "text)",
                        "CREATE TABLE sessions (token text primary key, username text, csrftoken "
                        "text, lasttouch int, started int)"}));

  const std::string before = misc::Read_Whole_File(file);
  EXPECT_EQ(Message_Of([&] { authn_create::Create_Database(file); }),
            "Error preparing statement (ERR397)");
  EXPECT_EQ(misc::Read_Whole_File(file), before);

  EXPECT_EQ(Message_Of([&] { authn_create::Create_Database(dir.path() + "/no/such/authn.db"); }),
            "Error creating authn database (ERR396)");
}

// The mask drops the file type bits from st_mode: a regular file's 0100600 becomes 0600.
unsigned Mode_Of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class Umask_Guard {
 public:
  // umask returns the mask it replaces, so one call both sets the new one and saves the old one.
  explicit Umask_Guard(mode_t mask) : old_(umask(mask)) {}
  ~Umask_Guard() { umask(old_); }
  // A copy would put the old mask back at the end of its own life, while the first guard still
  // needs the new one.
  Umask_Guard(const Umask_Guard&) = delete;
  Umask_Guard& operator=(const Umask_Guard&) = delete;

 private:
  mode_t old_;
};

// Under mask 022 a file requested with 0666 comes out as 0644, so a mode of 0600 cannot be the
// work of the mask.
TEST(Authn_Create, TheFileIsOwnerOnlyAfterCreationEveryOpenAndItsJournal) {
  Umask_Guard mask(022);
  testing::Temp_Dir dir;
  const std::string file = dir.path() + "/authn.db";
  authn_create::Create_Database(file);
  EXPECT_EQ(Mode_Of(file), 0600u);

  // An older file that others may read is made owner-only by the next open.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  Database db;
  db.Setup(dir.path());
  EXPECT_EQ(Mode_Of(file), 0600u);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  testing::Temp_Dir other;
  // Here the file exists, empty and open to everyone, before creation runs, so its mode must be
  // changed and not just chosen when the file is made.
  Write_File(other.path() + "/authn.db", "");
  ASSERT_EQ(chmod((other.path() + "/authn.db").c_str(), 0666), 0);
  authn_create::Create_Database(other.path() + "/authn.db");
  EXPECT_EQ(Mode_Of(other.path() + "/authn.db"), 0600u);

  // SQLite gives the journal of a write the file's own mode.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  // The transaction stays open on purpose: the rollback journal exists only while the write is
  // pending, and a commit would delete it before its mode could be read.
  ASSERT_EQ(sqlite3_exec(writer, "begin; insert into users values ('a', 'b', 'c');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(Mode_Of(file + "-journal"), 0600u);
  sqlite3_exec(writer, "rollback;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

// To SQLite an empty file is a database without tables, so creation can fill it, while one that
// already has the tables is refused with ERR397.
TEST(Authn_Create, FillsAnEmptyFile) {
  testing::Temp_Dir dir;
  Write_File(dir.path() + "/authn.db", "");
  authn_create::Create_Database(dir.path() + "/authn.db");
  Database db;
  EXPECT_NO_THROW(db.Setup(dir.path()));
}

// The cases get further step by step: a missing file stops at opening (ERR401), a file without
// usable tables at the first statement (ERR402), and one with only the users table at ERR409.
TEST(Authn_Database, SetupFailsWithTheCodeOfTheFirstFailingStep) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    const char* message;
  };
  // SQLite reads a file's header lazily, so the 4096 bytes of 'x' open without complaint and are
  // rejected only when a statement is prepared.
  const Case cases[] = {
      {"missing file", [](const std::string&) {}, "Error opening authn database (ERR401)"},
      {"empty file", [](const std::string& d) { Write_File(d + "/authn.db", ""); },
       "Error preparing statement (ERR402)"},
      {"not a database",
       [](const std::string& d) { Write_File(d + "/authn.db", std::string(4096, 'x')); },
       "Error preparing statement (ERR402)"},
      {"users table only",
       [](const std::string& d) {
         sqlite3* db = nullptr;
         sqlite3_open((d + "/authn.db").c_str(), &db);
         sqlite3_exec(db,
                      "create table users (username text primary key, salt text, "
                      "hashedpassword text);",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "Error preparing statement (ERR409)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Temp_Dir dir;
    c.prepare(dir.path());
    // Setup must not leave a new file behind when there was none, so existence is compared before
    // and after instead of being expected outright.
    const bool existed = std::filesystem::exists(dir.path() + "/authn.db");
    Database db;
    EXPECT_EQ(Message_Of([&] { db.Setup(dir.path()); }), c.message);
    EXPECT_FALSE(db.Is_Set_Up());
    EXPECT_EQ(std::filesystem::exists(dir.path() + "/authn.db"), existed);
  }
}

// Four different operations on a database without Setup share one code, ERR651.
TEST(Authn_Database, OperationsBeforeSetupFail) {
  Database db;
  UBS_Vectors list;
  bool flag = false;
  UBS text;
  const std::string message = "Authentication database is not set up (ERR651)";
  EXPECT_EQ(Message_Of([&] { db.List_Users(list); }), message);
  EXPECT_EQ(Message_Of([&] { db.Add_User("a", "s", k_hash_a); }), message);
  EXPECT_EQ(Message_Of([&] { db.Check_Session("t", flag, text, text); }), message);
  EXPECT_EQ(Message_Of([&] { db.Logout("t"); }), message);
}

// A set-up database on a fresh file whose clock the test moves.
class Authn_Database_Test : public ::testing::Test {
 protected:
  // The constructor of dir_ has already created the tables, which Setup requires.
  void SetUp() override { db_.Setup(dir_.path()); }

  // Add_User reports its SQLite result on stderr and not by an exception, so the captured line is
  // what tells a stored user from a refused one.
  void Add(const std::string& name, const std::string& hash) {
    EXPECT_EQ(Capture_Stderr([&] { db_.Add_User(name, "SALT", hash); }), "SQLITE_DONE\n");
  }
  // Expects the login to succeed; refused logins have to call Create_Session directly.
  UBS Login(const std::string& name, const std::string& hash) {
    bool success = false;
    UBS token;
    UBS csrf;
    db_.Create_Session(name, hash, success, token, csrf);
    EXPECT_TRUE(success);
    return token;
  }
  // More than a look: a check also removes expired sessions and renews lasttouch of the one it
  // finds. A test that needs a session to stay idle must not pass its token here.
  bool Check(const UBS& token, UBS* user = nullptr) {
    bool found = false;
    UBS name;
    UBS csrf;
    db_.Check_Session(token, found, name, csrf);
    if (user != nullptr) *user = name;
    return found;
  }
  // Starts from an empty list because List_Users does not clear what the caller passes in.
  UBS_Vectors Users() {
    UBS_Vectors list;
    db_.List_Users(list);
    return list;
  }

  // Order matters: dir_ is built first, so the file is there for db_, and destroyed last, after
  // db_ is gone. now_ likewise has to exist before the clock that reads it.
  Authn_Dir dir_;
  std::atomic<std::int64_t> now_{1'700'000'000};
  Database db_{[this] { return now_.load(); }};
};

// Names are compared exactly, without folding case or trimming blanks, so "alice", "Alice" and "
// bob " are three users. Adding "alice" again is a constraint failure that leaves the first salt
// and hash in place.
TEST_F(Authn_Database_Test, AddsListsAndDeletesUsersWithResultCodeLines) {
  UBS_Vectors list{"kept"};
  db_.List_Users(list);
  EXPECT_EQ(list, UBS_Vectors{"kept"});

  Add("alice", k_hash_a);
  Add("Alice", k_hash_b);
  Add(" bob ", k_hash_b);
  EXPECT_EQ(Capture_Stderr([&] { db_.Add_User("alice", "OTHER", k_hash_b); }),
            "SQLITE_CONSTRAINT\n");
  EXPECT_EQ(dir_.Query("select * from users where username = 'alice';"),
            std::vector<std::string>{"alice|SALT|" + k_hash_a});
  EXPECT_EQ(Users(), (UBS_Vectors{"alice", "Alice", " bob "}));

  // Deleting an unknown name also ends in SQLITE_DONE, since a delete that matches no row is still
  // a success in SQL.
  EXPECT_EQ(Capture_Stderr([&] { db_.Del_User("carol"); }), "SQLITE_DONE\n");
  EXPECT_EQ(Capture_Stderr([&] { db_.Del_User("alice"); }), "SQLITE_DONE\n");
  EXPECT_EQ(Users(), (UBS_Vectors{"Alice", " bob "}));
}

TEST_F(Authn_Database_Test, WaitsForAnotherWriterInsteadOfFailing) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
  // The thread takes over the connection and closes it, so the test must not use it from here on.
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  // The thread may start its 300 ms sleep before this clock is read, hence the lower bound of 250
  // ms. A write that gave up would already fail in Add, which expects SQLITE_DONE.
  const auto start = std::chrono::steady_clock::now();
  Add("alice", k_hash_a);
  holder.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(Users(), UBS_Vectors{"alice"});
}

TEST_F(Authn_Database_Test, CreatesSessionsOnlyForTheStoredHash) {
  Add("alice", k_hash_a);
  struct Case {
    const char* name;
    // A reference is enough even for the "" in the list below: brace initialization of an
    // aggregate keeps that temporary string alive as long as the array.
    const std::string& hash;
  };
  const Case failing[] = {
      {"alice", k_hash_b}, {"ALICE", k_hash_a}, {"nobody", k_hash_a}, {"alice", ""}};
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    // The outputs start with the opposite of what is expected: a refusal must set success to false
    // and empty the token, but leave the csrf value as it was.
    bool success = true;
    UBS token = "old token";
    UBS csrf = "old csrf";
    db_.Create_Session(c.name, c.hash, success, token, csrf);
    EXPECT_FALSE(success);
    EXPECT_EQ(token, "");
    EXPECT_EQ(csrf, "old csrf");
  }
  EXPECT_TRUE(dir_.Query("select * from sessions;").empty());

  bool success = false;
  UBS token;
  UBS csrf;
  db_.Create_Session("alice", k_hash_a, success, token, csrf);
  ASSERT_TRUE(success);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(csrf.size(), 64u);
  EXPECT_EQ(token.find_first_not_of(rng::Symbols), std::string::npos);
  EXPECT_EQ(csrf.find_first_not_of(rng::Symbols), std::string::npos);
  // The row holds the SHA-256 of the token instead of the token, an empty csrftoken column (hence
  // the "||"), and the login time as both lasttouch and started.
  EXPECT_EQ(dir_.Query("select * from sessions;"),
            std::vector<std::string>{hashes::SHA256_Hex(token) + "|alice||1700000000|1700000000"});

  // A second login adds a session and does not replace the first.
  const UBS second = Login("alice", k_hash_a);
  EXPECT_NE(second, token);
  UBS user;
  EXPECT_TRUE(Check(token, &user));
  EXPECT_EQ(user, "alice");
  EXPECT_TRUE(Check(second));
}

// Every value in every table of the file, after the file's own bytes.
std::string Everything_In(const Authn_Dir& dir) {
  // The raw bytes also show remains that no query returns, and the rows show values that the page
  // layout may split. All is put in lower case, so a caller must do the same to what it searches
  // for.
  std::string all = misc::Read_Whole_File(dir.file());
  for (const std::string& table :
       dir.Query("select name from sqlite_master where type = 'table';")) {
    for (const std::string& row : dir.Query("select * from " + table + ";")) all += "\n" + row;
  }
  return misc::To_Lower(all);
}

TEST_F(Authn_Database_Test, TheFileHoldsNoSecretOfALiveSession) {
  Add("alice", k_hash_a);
  bool success = false;
  UBS token;
  UBS csrf;
  db_.Create_Session("alice", k_hash_a, success, token, csrf);
  ASSERT_TRUE(success);
  UBS second;
  UBS other_csrf;
  db_.Create_Session("alice", k_hash_a, success, second, other_csrf);
  EXPECT_NE(other_csrf, csrf);
  const std::string all = Everything_In(dir_);
  for (const UBS& secret : {token, csrf, second, other_csrf}) {
    EXPECT_EQ(all.find(misc::To_Lower(secret)), std::string::npos) << secret;
  }

  // The cookie's value finds the session and gives its anti-forgery token
  // again, also to a connection of its own (a server started anew).
  Database restarted{[this] { return now_.load(); }};
  restarted.Setup(dir_.path());
  // The csrftoken column is empty, so a connection that did not make the session can give the same
  // value only by deriving it again.
  for (Database* db : {&db_, &restarted}) {
    bool found = false;
    UBS user;
    UBS given;
    db->Check_Session(token, found, user, given);
    EXPECT_TRUE(found);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(given, csrf);
  }
  // What the file holds is no cookie.
  for (const std::string& stored : dir_.Query("select token from sessions;")) {
    // A stored hash has 64 characters and a cookie 32. Neither checking nor logging out with the
    // hash may touch a session, so the count below stays at 2.
    EXPECT_FALSE(Check(stored)) << stored;
    db_.Logout(stored);
  }
  EXPECT_EQ(dir_.Query("select count(*) from sessions;"), std::vector<std::string>{"2"});
  db_.Logout(token);
  EXPECT_FALSE(Check(token));
  EXPECT_TRUE(Check(second));
}

// Rows with the token and the anti-forgery value in clear must still be found, touched, expired
// and logged out like hashed ones.
TEST_F(Authn_Database_Test, SessionsOfOlderVersionsWithClearTokensWorkUntilTheyEnd) {
  const std::string kept = rng::Random_String(Session_Token_Length);
  const std::string idle = rng::Random_String(Session_Token_Length);
  const std::string kept_csrf = rng::Random_String(64);
  for (const std::string& token : {kept, idle}) {
    dir_.Query("insert into sessions values ('" + token + "', 'alice', '" + kept_csrf +
               "', 1700000000, 1700000000);");
  }
  // Both sessions are now exactly at the idle limit and still alive. Only the kept one is checked
  // and so touched; one second later the idle one is over and the kept one is not.
  now_ += Idle_Limit_Seconds;
  bool found = false;
  UBS user;
  UBS csrf;
  db_.Check_Session(kept, found, user, csrf);
  EXPECT_TRUE(found);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(csrf, kept_csrf);
  EXPECT_EQ(dir_.Query("select lasttouch from sessions where token = '" + kept + "';"),
            std::vector<std::string>{std::to_string(now_.load())});
  EXPECT_FALSE(Check(kept.substr(1)));
  now_ += 1;
  EXPECT_FALSE(Check(idle));
  EXPECT_TRUE(Check(kept));
  db_.Logout(kept);
  EXPECT_FALSE(Check(kept));
  EXPECT_TRUE(dir_.Query("select * from sessions;").empty());
}

TEST_F(Authn_Database_Test, TheKeyIsMadeOnceAndADamagedOneRefusesSetUp) {
  // Creation makes only users and sessions, as the first test shows, so this table and its single
  // row come from Setup.
  const std::vector<std::string> key = dir_.Query("select * from secrets;");
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].substr(0, 5), "csrf|");
  Database again;
  // A second Setup must keep the key: with a new one the anti-forgery values of live sessions
  // would change.
  again.Setup(dir_.path());
  EXPECT_EQ(dir_.Query("select * from secrets;"), key);

  // A damaged key is reported and not replaced. The same object can go through Setup again, so no
  // third one is needed.
  dir_.Query("update secrets set value = 'short';");
  EXPECT_EQ(Message_Of([&] { again.Setup(dir_.path()); }),
            "Error making the anti-forgery key (ERR604)");
}

// For an unknown token only the found flag is written; the caller's other variables keep their
// contents.
TEST_F(Authn_Database_Test, CheckLeavesOutValuesOfAnUnknownTokenAlone) {
  bool found = true;
  UBS user = "u";
  UBS csrf = "c";
  db_.Check_Session("NOSUCHTOKEN", found, user, csrf);
  EXPECT_FALSE(found);
  EXPECT_EQ(user, "u");
  EXPECT_EQ(csrf, "c");
}

TEST_F(Authn_Database_Test, ExpiresIdleSessionsAfterTwelveHours) {
  Add("alice", k_hash_a);
  const std::int64_t login = now_;
  const UBS survivor = Login("alice", k_hash_a);
  const UBS idle = Login("alice", k_hash_a);

  now_ = login + Idle_Limit_Seconds;  // exactly at the limit: survives, touched
  EXPECT_TRUE(Check(survivor));
  EXPECT_EQ(dir_.Query("select lasttouch from sessions where token = '" +
                       hashes::SHA256_Hex(survivor) + "';"),
            std::vector<std::string>{std::to_string(now_.load())});

  now_ = login + Idle_Limit_Seconds + 1;  // the other one is one second past: gone
  // This check of the survivor also runs the expiry that deletes the idle row. The row is counted
  // before the idle token is checked, which shows that any check clears out expired sessions.
  EXPECT_TRUE(Check(survivor));
  EXPECT_EQ(
      dir_.Query("select count(*) from sessions where token = '" + hashes::SHA256_Hex(idle) + "';"),
      std::vector<std::string>{"0"});
  EXPECT_FALSE(Check(idle));
}

TEST_F(Authn_Database_Test, ExpiresSessionsFiveDaysAfterLoginDespiteUse) {
  Add("alice", k_hash_a);
  const std::int64_t login = now_;
  const UBS token = Login("alice", k_hash_a);
  // Checks six hours apart keep the session from going idle, so only its age can end it. The limit
  // itself is still allowed: it ends at Age_Limit_Seconds + 1.
  for (std::int64_t t = login; t < login + Age_Limit_Seconds; t += 6 * 60 * 60) {
    now_ = t;
    ASSERT_TRUE(Check(token)) << t - login;
  }
  now_ = login + Age_Limit_Seconds;
  EXPECT_TRUE(Check(token));
  now_ = login + Age_Limit_Seconds + 1;
  EXPECT_FALSE(Check(token));
}

// The two names differ only in case, so a deletion that ignored case would end both sessions.
TEST_F(Authn_Database_Test, DeletingAUserEndsOnlyThatUsersSessions) {
  Add("alice", k_hash_a);
  Add("Alice", k_hash_b);
  const UBS alice = Login("alice", k_hash_a);
  const UBS other = Login("Alice", k_hash_b);
  EXPECT_EQ(Capture_Stderr([&] { db_.Del_User("alice"); }), "SQLITE_DONE\n");
  EXPECT_FALSE(Check(alice));
  EXPECT_TRUE(Check(other));
}

TEST_F(Authn_Database_Test, SetsPasswordOnlyWithTheOldHashAndEndsTheOtherSessions) {
  Add("alice", k_hash_a);
  Add("bob", k_hash_a);
  const UBS token = Login("alice", k_hash_a);
  const UBS other = Login("alice", k_hash_a);
  const UBS bobs = Login("bob", k_hash_a);
  // Starts as true so that the refusal has to write false.
  bool success = true;
  db_.Set_Password("alice", k_hash_b, "NEWSALT", k_hash_b, token, success);
  EXPECT_FALSE(success);
  db_.Set_Password("nobody", k_hash_a, "NEWSALT", k_hash_b, token, success);
  EXPECT_FALSE(success);
  EXPECT_EQ(dir_.Query("select salt, hashedpassword from users where username = 'alice';"),
            std::vector<std::string>{"SALT|" + k_hash_a});
  // A refused change must not end sessions either.
  EXPECT_TRUE(Check(other));

  // The session whose token is passed survives, and alice's other one ends. Bob's stays although
  // his stored hash equals alice's old one, so sessions are chosen by user name.
  db_.Set_Password("alice", k_hash_a, "NEWSALT", k_hash_b, token, success);
  EXPECT_TRUE(success);
  EXPECT_EQ(dir_.Query("select salt, hashedpassword from users where username = 'alice';"),
            std::vector<std::string>{"NEWSALT|" + k_hash_b});
  EXPECT_TRUE(Check(token));
  EXPECT_FALSE(Check(other));
  EXPECT_TRUE(Check(bobs));
  bool found = false;
  UBS salt;
  db_.Get_Salt("alice", found, salt);
  EXPECT_TRUE(found);
  EXPECT_EQ(salt, "NEWSALT");
}

TEST_F(Authn_Database_Test, LogoutEndsOneSession) {
  Add("alice", k_hash_a);
  const UBS first = Login("alice", k_hash_a);
  const UBS second = Login("alice", k_hash_a);
  // An unknown token is ignored without an exception and ends no session.
  db_.Logout("NOSUCHTOKEN");
  db_.Logout(first);
  EXPECT_FALSE(Check(first));
  EXPECT_TRUE(Check(second));
}

// Expiry comes before the lookup, so without the table the check fails there, with ERR508, and the
// user name is never written.
TEST_F(Authn_Database_Test, ExpiryFailureIsCodedAndLooksNothingUp) {
  dir_.Query("drop table sessions;");
  bool found = true;
  UBS user = "u";
  UBS csrf = "c";
  EXPECT_EQ(Message_Of([&] { db_.Check_Session("T", found, user, csrf); }),
            "Error expiring sessions (ERR508)");
  EXPECT_EQ(user, "u");
}

}  // namespace
}  // namespace tw::authn_db
