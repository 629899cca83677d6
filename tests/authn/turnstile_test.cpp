/*
 * Tests the login service as its callers use it: passwords go in as clear text, and salting,
 * hashing, sessions and the client context are handled behind the calls. The service must be
 * started, then set up, and stopped at the end. The fixture does this and supplies a clock that
 * the test moves, while stored rows are read and planted by direct SQL. The last test replaces the
 * password hasher to count how much work a login costs.
 */
#include "authn/turnstile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "authn/authn_fixture.hpp"
#include "authn/password_hash.hpp"
#include "core/errors.hpp"
#include "core/hashes.hpp"
#include "support/capture_output.hpp"

namespace tw::turnstile {
namespace {

std::string Message_Of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Coded_Error& e) {
    return e.what();
  }
  return "(no failure)";
}

// Each wrapper has a code of its own, so the message alone tells which call came too early.
TEST(Turnstile, WrappersFailWithTheirOwnCodeBeforeStart) {
  Turnstile turnstile;
  Client_Context_R context;
  UBS_Vectors list;
  UBS token = "stale";
  UBS csrf = "kept";
  struct Case {
    const char* wrapper;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"Setup", [&] { turnstile.Setup("/tmp"); }, "Turnstile task not started (ERR395)"},
      {"Setup_In_Current_Directory", [&] { turnstile.Setup_In_Current_Directory(); },
       "Turnstile task not started (ERR394)"},
      {"List_Users", [&] { turnstile.List_Users(list); }, "Turnstile task not started (ERR403)"},
      {"Add_User", [&] { turnstile.Add_User("a", "p"); }, "Turnstile task not started (ERR404)"},
      {"Del_User", [&] { turnstile.Del_User("a"); }, "Turnstile task not started (ERR405)"},
      {"Check_Session", [&] { turnstile.Check_Session(context, "t"); },
       "Turnstile task not started (ERR408)"},
      {"Try_Credentials", [&] { turnstile.Try_Credentials("a", "p", token, csrf); },
       "Turnstile task not started (ERR411)"},
      {"Change_Password", [&] { turnstile.Change_Password("a", "p", "q", ""); },
       "Turnstile task not started (ERR419)"},
      {"Logout", [&] { turnstile.Logout("t"); }, "Turnstile task not started (ERR427)"},
      {"User_Exists", [&] { turnstile.User_Exists("a"); }, "Turnstile task not started (ERR998)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrapper);
    EXPECT_EQ(Message_Of(c.call), c.message);
  }
  // Even a login that never reached the task empties the token, so a stale one cannot pass for a
  // new session; the csrf value is not touched.
  EXPECT_EQ(token, "");
  EXPECT_EQ(csrf, "kept");
  EXPECT_NO_THROW(turnstile.Stop_Turnstile());
}

// A started and set-up turnstile on a fresh database, with a clock that the
// test moves.
class Turnstile_Test : public ::testing::Test {
 protected:
  // The order is fixed: Setup on a turnstile that was not started fails with ERR395.
  void SetUp() override {
    turnstile_.Start_Turnstile();
    turnstile_.Setup(dir_.path());
  }
  void TearDown() override { turnstile_.Stop_Turnstile(); }

  void Add(const UBS& name, const UBS& password) {
    EXPECT_EQ(test::Capture_Stderr([&] { turnstile_.Add_User(name, password); }), "SQLITE_DONE\n");
  }
  // Returns the outcome without expecting success, so it serves refused logins too. The caller's
  // token is overwritten in both cases, with an empty text after a refusal.
  bool Login(const UBS& name, const UBS& password, UBS* token = nullptr) {
    UBS session;
    UBS csrf;
    bool ok = turnstile_.Try_Credentials(name, password, session, csrf);
    if (token != nullptr) *token = session;
    return ok;
  }
  std::vector<std::string> User_Row(const std::string& name) {
    return dir_.Query("select salt, hashedpassword from users where username = '" + name + "';");
  }

  test::Authn_Dir dir_;
  // Atomic because the clock may be read on another thread than the one that moves it.
  std::atomic<std::int64_t> now_{1'700'000'000};
  Turnstile turnstile_{[this] { return now_.load(); }};
};

TEST_F(Turnstile_Test, AddsUsersWithSlowSaltedHashesListsAndDeletesThem) {
  Add("alice", "s3cret");
  EXPECT_EQ(test::Capture_Stderr([&] { turnstile_.Add_User("alice", "other"); }),
            "SQLITE_CONSTRAINT\n");
  const std::vector<std::string> row = User_Row("alice");
  ASSERT_EQ(row.size(), 1u);
  // A salt contains '$' but no '|', so the first '|' is the separator that Query puts between the
  // columns. The salt is random, so the expected hash has to be computed from the stored one.
  const std::string salt = row[0].substr(0, row[0].find('|'));
  EXPECT_TRUE(password_hash::Is_Current_Form(salt));
  EXPECT_EQ(row[0], salt + "|" + password_hash::Hash_Password(salt, "s3cret"));

  UBS_Vectors list;
  turnstile_.List_Users(list);
  EXPECT_EQ(list, UBS_Vectors{"alice"});
  EXPECT_EQ(test::Capture_Stderr([&] { turnstile_.Del_User("nobody"); }), "SQLITE_DONE\n");
  EXPECT_EQ(test::Capture_Stderr([&] { turnstile_.Del_User("alice"); }), "SQLITE_DONE\n");
  list.clear();
  turnstile_.List_Users(list);
  EXPECT_TRUE(list.empty());
}

TEST_F(Turnstile_Test, LogsInChecksAndLogsOutSessions) {
  Add("alice", "s3cret");
  UBS token = "stale";
  UBS csrf = "kept";
  EXPECT_FALSE(turnstile_.Try_Credentials("nobody", "s3cret", token, csrf));
  EXPECT_EQ(token, "");
  EXPECT_EQ(csrf, "kept");
  EXPECT_FALSE(turnstile_.Try_Credentials("alice", "wrong", token, csrf));
  EXPECT_EQ(token, "");
  EXPECT_FALSE(turnstile_.Try_Credentials("Alice", "s3cret", token, csrf));

  ASSERT_TRUE(turnstile_.Try_Credentials("alice", "s3cret", token, csrf));
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(csrf.size(), 64u);

  // An unknown token must leave the context without a user and without an anti-forgery value.
  Client_Context_R unknown;
  EXPECT_FALSE(turnstile_.Check_Session(unknown, "NOSUCHTOKEN"));
  EXPECT_FALSE(unknown.Has_User_ID());
  EXPECT_FALSE(unknown.Has_CSRF_Token());

  Client_Context_R context;
  EXPECT_TRUE(turnstile_.Check_Session(context, token));
  EXPECT_EQ(To_String(context.User_ID()), "alice");
  EXPECT_EQ(context.CSRF_Token(), csrf);

  now_ += 12 * 60 * 60;  // touched at the last check, so still alive
  Client_Context_R later;
  EXPECT_TRUE(turnstile_.Check_Session(later, token));
  // The check before this one renewed the session, so the idle time counts from there: 12 hours
  // were still allowed, and one second more is not.
  now_ += 12 * 60 * 60 + 1;
  EXPECT_FALSE(turnstile_.Check_Session(later, token));

  ASSERT_TRUE(Login("alice", "s3cret", &token));
  turnstile_.Logout(token);
  EXPECT_FALSE(turnstile_.Check_Session(later, token));
}

TEST_F(Turnstile_Test, SessionOfABlankNameFailsAfterItWasTouched) {
  // The token is stored in clear, the older form, so "TOKEN" finds the row. Its lasttouch lies
  // 1000 s before the fixture's clock, well within the idle limit.
  dir_.Query("insert into sessions values ('TOKEN', '   ', 'CSRF', 1699999000, 1699999000);");
  Client_Context_R context;
  EXPECT_EQ(Message_Of([&] { turnstile_.Check_Session(context, "TOKEN"); }),
            "Empty OLS type is not allowed (ERR097)");
  EXPECT_FALSE(context.Has_User_ID());
  // The new lasttouch shows that the database part was complete before the blank name was refused,
  // so the error does not undo the touch.
  EXPECT_EQ(dir_.Query("select lasttouch from sessions;"), std::vector<std::string>{"1700000000"});
}

TEST_F(Turnstile_Test, ChangesPasswordOnlyWithTheOldOneAndEndsTheOtherSessions) {
  Add("alice", "old");
  UBS token;
  UBS other;
  ASSERT_TRUE(Login("alice", "old", &token));
  ASSERT_TRUE(Login("alice", "old", &other));
  const std::vector<std::string> before = User_Row("alice");
  // Neither a wrong old password nor an unknown name may alter the row.
  EXPECT_FALSE(turnstile_.Change_Password("alice", "wrong", "new", token));
  EXPECT_FALSE(turnstile_.Change_Password("nobody", "old", "new", token));
  EXPECT_EQ(User_Row("alice"), before);
  EXPECT_TRUE(turnstile_.User_Exists("alice"));
  EXPECT_FALSE(turnstile_.User_Exists("Alice"));
  EXPECT_FALSE(turnstile_.User_Exists("nobody"));

  // The caller's own session goes on after the change, and the user's other one ends.
  EXPECT_TRUE(turnstile_.Change_Password("alice", "old", "new", token));
  EXPECT_NE(User_Row("alice"), before);
  EXPECT_FALSE(Login("alice", "old"));
  EXPECT_TRUE(Login("alice", "new"));
  Client_Context_R context;
  EXPECT_TRUE(turnstile_.Check_Session(context, token));
  EXPECT_FALSE(turnstile_.Check_Session(context, other));
}

TEST_F(Turnstile_Test, RowOfTheOlderFormLogsInAndIsRehashed) {
  const std::string old_salt = "ABCDEFGHJK";
  const std::string old_hash = hashes::SHA256_Hex(old_salt + "s3cret");
  dir_.Query("insert into users values ('legacy', '" + old_salt + "', '" + old_hash + "');");

  // A refused login must not rewrite the row: the password given is not known to be the right one,
  // and a new hash made from it would lock the user out.
  EXPECT_FALSE(Login("legacy", "wrong"));
  EXPECT_EQ(User_Row("legacy"), std::vector<std::string>{old_salt + "|" + old_hash});

  // Only now is the clear password at hand and proven, so the row can move to a new salt and hash.
  // The logins after it run against the new row.
  EXPECT_TRUE(Login("legacy", "s3cret"));
  const std::vector<std::string> row = User_Row("legacy");
  ASSERT_EQ(row.size(), 1u);
  const std::string salt = row[0].substr(0, row[0].find('|'));
  EXPECT_TRUE(password_hash::Is_Current_Form(salt));
  EXPECT_EQ(row[0], salt + "|" + password_hash::Hash_Password(salt, "s3cret"));
  EXPECT_TRUE(Login("legacy", "s3cret"));
  EXPECT_FALSE(Login("legacy", "wrong"));
}

// So that a refusal's time does not tell which names exist, every login
// derives exactly one hash of the current form, whoever asks. The hasher
// counts those derivations (made cheap here) and hashes older-form salts as
// the real one does.
TEST(Turnstile_Logins, EveryLoginDerivesOneHashOfTheCurrentFormWhateverTheName) {
  std::mutex mutex;
  std::vector<std::string> derived;  // the salts of current-form derivations
  const Password_Hasher counting = [&](std::string_view salt, std::string_view password) {
    // Hashes under older-form salts are real and not counted, since the test is about the costly
    // derivations only.
    if (!password_hash::Is_Current_Form(salt)) return password_hash::Hash_Password(salt, password);
    std::lock_guard lock(mutex);
    derived.emplace_back(salt);
    return hashes::SHA256_Hex(std::string(salt) + "|" + std::string(password));
  };
  test::Authn_Dir dir;
  Turnstile turnstile(authn_db::System_Clock, counting);
  turnstile.Start_Turnstile();
  turnstile.Setup(dir.path());
  test::Capture_Stderr([&] { turnstile.Add_User("alice", "s3cret"); });
  const std::string old_salt = "ABCDEFGHJK";
  dir.Query("insert into users values ('legacy', '" + old_salt + "', '" +
            hashes::SHA256_Hex(old_salt + "s3cret") + "');");
  // Adding alice made the first derivation, so this is her salt, the model for the cost expected
  // below.
  const std::string user_salt = derived.at(0);

  struct Case {
    const char* name;
    const char* password;
    bool logged_in;
  };
  // The order matters for legacy: its first refusal meets the older row, its success replaces that
  // row, and its last refusal meets the new one. In the successful login the one counted
  // derivation is the rehash.
  const Case cases[] = {
      {"nobody", "s3cret", false}, {"alice", "wrong", false}, {"Alice", "s3cret", false},
      {"legacy", "wrong", false},  {"alice", "s3cret", true}, {"legacy", "s3cret", true},
      {"legacy", "wrong", false},  {"nobody", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    derived.clear();
    UBS token;
    UBS csrf;
    EXPECT_EQ(turnstile.Try_Credentials(c.name, c.password, token, csrf), c.logged_in);
    EXPECT_EQ(token.empty(), !c.logged_in);
    // Stops here on a wrong count because the next check reads the first element. That check cuts
    // both salts at their last '$', leaving the method and iteration count without the random
    // part.
    ASSERT_EQ(derived.size(), 1u);
    // Under the same cost as a user's own hash.
    EXPECT_EQ(derived[0].substr(0, derived[0].rfind('$')),
              user_salt.substr(0, user_salt.rfind('$')));
  }
  turnstile.Stop_Turnstile();
}

}  // namespace
}  // namespace tw::turnstile
