// The password change through the request handler, as the browser client
// calls it: POST /api/changepw with the session cookie and X-CSRF.
#include "web/api/changepw.hpp"

#include <gtest/gtest.h>

#include "authn/turnstile.hpp"
#include "support/handler_fixture.hpp"
#include "support/process_authn.hpp"
#include "web/server/login_throttle.hpp"

namespace tw {
namespace {

using global_server::Server_T;
using test::Handled;

// Gives each test its own request handler and a user carol whose password is "old pw". The helpers
// go through the same requests as a browser: Login tells by its cookie whether a password holds,
// Session adds the token that a change needs, and Change posts the body.
class Changepw : public ::testing::Test {
 protected:
  Changepw() : hall(Server_T::S_WEB) { test::Add_Test_User("carol", "old pw"); }
  // The user and the count of wrong passwords are kept outside the fixture's own members. Without
  // Forget, the guesses made in one test could get carol's logins refused in the next.
  ~Changepw() override {
    test::Delete_Test_User("carol");
    login_throttle::Process_Login_Throttle().Forget("carol");
  }

  // Carol's session cookie when Password logs her in, else the empty text.
  std::string Login(const std::string& password) {
    const Handled h =
        hall.Call("GET", "/api/trylogin", {{"X-Username", "carol"}, {"X-Password", password}});
    const std::string set = h.header("Set-Cookie");
    // "tidewell_session=" is 17 characters long, so the value runs from there to the first
    // semicolon. substr throws when the header is shorter, so a refused login is expected to send
    // the cookie's name with an empty value.
    const std::string value = set.substr(17, set.find(';') - 17);
    return value.empty() ? value : "tidewell_session=" + value;
  }
  // Carol's session: its cookie and anti-forgery token.
  test::Header_List Session() {
    const std::string cookie = Login("old%20pw");
    auto ctx = hall.silo.Context();
    // Checking the session on a context of the same silo is what makes its CSRF token available
    // below. The check wants the bare value, hence the cut at 17.
    EXPECT_TRUE(turnstile::Check_Session(*ctx, cookie.substr(17)));
    return {{"Cookie", cookie}, {"X-CSRF", ctx->CSRF_Token()}};
  }
  Handled Change(const test::Header_List& session, const std::string& body) {
    return hall.Call("POST", "/api/changepw", session, body);
  }

  test::Handler_Fixture hall;
};

TEST_F(Changepw, BodiesWithoutBothTextsOrNotJsonChangeNothingAndShowNoPassword) {
  struct Case {
    std::string body;
    std::string answer;
    std::string console;  // besides the timing line
  };
  const std::string missing =
      "{\n  \"msgs\": [\n    {\n      \"mtype\": \"ERR \",\n      \"text\": \"Missing change "
      "password data! (ERR416)\"\n    }\n  ]\n}";
  const std::string failed =
      "{\n  \"msgs\": [\n    {\n      \"mtype\": \"ERR \",\n      \"text\": \"Exception during "
      "operation (ERR417)\"\n    }\n  ]\n}";
  // A value that is not a text counts as missing, and so does a body that is no object. The last
  // body lacks its closing quote and brace: it is 32 bytes long, so the parser reports column 33,
  // just past its end.
  const std::vector<Case> cases = {
      {R"({"old": "old pw"})", missing, ""},
      {R"({"old": "old pw", "new": 7})", missing, ""},
      {R"({"old": null, "new": "s3cret"})", missing, ""},
      {R"(["old pw", "s3cret"])", missing, ""},
      {R"({"old": "old pw", "new": "s3cret)", failed,
       "\nException during operation (ERR418): JSON_PARSE_ERROR: <data>: parse error at line 1, "
       "column 33: syntax error"},
  };
  const test::Header_List session = Session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Handled h = Change(session, c.body);
    EXPECT_EQ(h.response.status, 200);
    EXPECT_EQ(h.body(), c.answer);
    // Searching for an empty text succeeds at once, so this line tests only the case that expects
    // a parse error on the console.
    EXPECT_NE(h.console.find(c.console), std::string::npos) << h.console;
    // Neither password may reach the console, which also means that the parse error must not quote
    // the body it failed on.
    EXPECT_EQ(h.console.find("s3cret"), std::string::npos);
    EXPECT_EQ(h.console.find("old pw"), std::string::npos);
  }
  // The old password still logs in, so none of the bodies changed anything.
  EXPECT_NE(Login("old%20pw"), "");
}

TEST_F(Changepw, TheRightOldPasswordChangesItTheWrongOneDoesNot) {
  const test::Header_List session = Session();
  const Handled wrong =
      Change(session, R"({"old": "guess", "new": "s3cret", "operation": "changepw"})");
  const JSON_Value refused = JSON_Value::parse(wrong.body());
  // A refused change has the same result as a successful one; only the changepw member tells them
  // apart.
  EXPECT_EQ(refused["result"], "changepw");
  EXPECT_EQ(refused["changepw"], false);
  EXPECT_EQ(refused["msgs"][0]["text"], "Change password for carol failed! (WRN422)");
  EXPECT_NE(wrong.console.find("WARN Change password for carol failed! (WRN422)"),
            std::string::npos);
  EXPECT_NE(Login("old%20pw"), "");

  const Handled right = Change(session, R"({"old": "old pw", "new": "s3cret"})");
  EXPECT_EQ(right.body(),
            "{\n  \"result\": \"changepw\",\n  \"changepw\": true,\n  \"msgs\": [\n    {\n      "
            "\"mtype\": \"WARN\",\n      \"text\": \"Change password for carol succeeded "
            "(WRN421)\"\n    }\n  ]\n}");
  EXPECT_NE(right.console.find("WARN Change password for carol succeeded (WRN421)"),
            std::string::npos);
  for (const Handled* h : {&wrong, &right}) {
    EXPECT_EQ(h->console.find("s3cret"), std::string::npos);
    EXPECT_EQ(h->body().find("s3cret"), std::string::npos);
  }
  // Both directions are needed: the old password must stop working and the new one must start.
  EXPECT_EQ(Login("old%20pw"), "");
  EXPECT_NE(Login("s3cret"), "");
}

TEST_F(Changepw, WrongOldPasswordsCountTowardsTheLoginBackOff) {
  const test::Header_List session = Session();
  // Four wrong changes and the one wrong login below make five, which shows that both requests
  // feed the same count. The session is opened before, as a login would be refused afterwards.
  for (int i = 0; i < 4; ++i) Change(session, R"({"old": "guess", "new": "x"})");
  // The fifth wrong password is a login's; then even the right old password
  // is refused for a while, by the change as by the login.
  const Handled fifth =
      hall.Call("GET", "/api/trylogin", {{"X-Username", "carol"}, {"X-Password", "guess"}});
  EXPECT_NE(fifth.console.find("WARN Too many wrong passwords for “carol”: its logins and password "
                               "changes are refused for the next 30 s (WRN996)"),
            std::string::npos);
  const Handled refused = Change(session, R"({"old": "old pw", "new": "x"})");
  EXPECT_EQ(JSON_Value::parse(refused.body())["changepw"], false);
  EXPECT_EQ(Login("old%20pw"), "");
}

TEST(Changepw_Desk, OnlyTheMultiUserServerKnowsTheCommand) {
  test::Handler_Fixture desk(Server_T::S_UWS);
  const Handled h = desk.Call("POST", "/api/changepw",
                              {{"Cookie", test::k_test_pin_cookie + "=" + test::k_test_pin}},
                              R"({"old": "old pw", "new": "s3cret"})");
  // The body and method are those that work on S_WEB; on S_UWS the answer is the general error
  // result and not "changepw".
  EXPECT_EQ(JSON_Value::parse(h.body())["result"], "error (ERR050)");
}

}  // namespace
}  // namespace tw
