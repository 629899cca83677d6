// The request handler in this process: admission, the route table, the
// static assets, the tail and the outer failure handling, on both server
// kinds. The exports have tests of their own (exports_test.cpp); the HTTP
// library's part (methods, compression, body limit) is tested end to end
// (tests/e2e/twdesk_test.cpp).
#include "web/server/handler/twdesk_one_conn.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "authn/turnstile.hpp"
#include "core/env_guard.hpp"
#include "core/hashes.hpp"
#include "support/handler_fixture.hpp"
#include "support/html_tree.hpp"
#include "support/process_authn.hpp"
#include "web/assets/embedded_assets.hpp"
#include "web/server/handler/static_assets.hpp"
#include "web/server/login_throttle.hpp"
#include "web/server/signals.hpp"

namespace tw {
namespace {

using global_server::Server_T;
using test::Handled;
using test::k_test_pin;
using test::k_test_pin_cookie;

// These header values are compared whole, so a change of order or spacing in a directive fails the
// tests as well.
const std::string k_no_store = "no-store, no-cache, max-age=0, s-maxage=0";
const std::string k_static = "max-age=43200";
const std::string k_csp =
    "default-src 'self'; script-src 'self' 'unsafe-eval'; frame-ancestors 'none'";

// An empty value still gives a Cookie header with an empty PIN, which is a different request from
// one with an empty header list.
test::Header_List cookie(const std::string& value) {
  return {{"Cookie", k_test_pin_cookie + "=" + value}};
}

// The PIN page is sent with status 200, the same as an admitted page, so only its input field
// tells the two apart.
bool is_pin_page(const Handled& h) {
  return h.response.status == 200 && test::Parse_Html(h.body()).by_id("np_pin") != nullptr;
}

// GoogleTest builds a new object for each test, so no test inherits another's fixture. Calls
// within one test share it, and wrong PINs add up there.
class Desk_Handler : public ::testing::Test {
 protected:
  test::Handler_Fixture desk;
};

TEST_F(Desk_Handler, WithoutTheRightPinPagesGetThePinPageAndApiCallsWrongPin) {
  struct Case {
    std::string method;
    std::string path;
    std::string cookie;  // empty: no cookie at all
    // True where the refusal is the JSON body with status 400, false where it is the PIN page. The
    // DELETE row shows that a path under /api alone does not bring the JSON.
    bool api_refusal;
  };
  // Five rows offer a wrong PIN. That stays below the ten that make PIN_Throttle refuse checks, so
  // the right PIN after the loop can still be admitted. Further wrong rows here use up that
  // margin.
  const std::vector<Case> cases = {
      {"GET", "/", "", false},
      {"GET", "/list/a/b", "999999", false},
      {"GET", "/api/ticket/1", "999999", true},
      {"POST", "/api/update", "", true},
      {"DELETE", "/api/ticket/1", "999999", false},
      {"GET", "/", "0012345", false},  // compared as texts: a leading zero more is wrong
      {"GET", "/", "12345", false},
      {"POST", "/exapi/a/b", "", false},  // not a script call: admission
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.cookie);
    const Handled h =
        desk.Call(c.method, c.path, c.cookie.empty() ? test::Header_List{} : cookie(c.cookie));
    EXPECT_EQ(h.header("Cache-Control"), k_no_store);
    if (c.api_refusal) {
      EXPECT_EQ(h.response.status, 400);
      EXPECT_EQ(h.header("Content-Type"), "application/json");
      EXPECT_EQ(h.body(), R"({"result": "wrongPIN"})");
    } else {
      EXPECT_TRUE(is_pin_page(h));
      EXPECT_EQ(h.header("Content-Type"), "text/html; charset=utf-8");
    }
    // Each refusal tells the PIN on the server's console, whichever of the two answers the client
    // gets.
    EXPECT_NE(h.console.find("PIN is 012345 on port 7046\n"), std::string::npos) << h.console;
    EXPECT_EQ(h.header("X-Frame-Options"), "deny");
  }
  const Handled admitted = desk.Call("GET", "/", cookie(k_test_pin));
  EXPECT_EQ(admitted.response.status, 200);
  EXPECT_NE(test::Parse_Html(admitted.body()).by_id("nt_searches"), nullptr);
}

// Nine wrong PINs leave the throttle one short of the ten that start a pause. Then 5 rounds of 4
// requests without a usable PIN cookie follow; a single one counted as a guess would be the tenth.
TEST_F(Desk_Handler, RequestsWithoutThePinCookieAreNoGuessesForTheThrottle) {
  std::string console;
  for (int i = 0; i < 9; ++i)
    console += desk.Call("GET", "/api/ticket/1", cookie("999999")).console;
  // A browser's first visits: no cookie, other cookies, an empty PIN cookie.
  const std::vector<test::Header_List> without = {
      {},
      {{"Cookie", "tidewell_session=abc; other=1"}},
      {{"Cookie", "tidewell_7047_pin=999999"}},  // another port's server
      cookie(""),
  };
  // The four header lists are repeated so that each kind is sent five times, and the console text
  // is gathered for the check at the end.
  for (int round = 0; round < 5; ++round) {
    for (const test::Header_List& headers : without) {
      const Handled refused = desk.Call("GET", "/", headers);
      EXPECT_TRUE(is_pin_page(refused));
      console += refused.console;
    }
  }
  // Had those twenty counted, the pause would refuse the right PIN now.
  const Handled admitted = desk.Call("GET", "/", cookie(k_test_pin));
  EXPECT_NE(test::Parse_Html(admitted.body()).by_id("nt_searches"), nullptr);
  // The text searched covers all 30 calls: 9 wrong, 20 without a PIN and the admitted one.
  EXPECT_EQ((console + admitted.console).find("WRN927"), std::string::npos) << console;
}

TEST_F(Desk_Handler, TryCookieAndStartCookieSetThePinCookieToTheDigitsOffered) {
  // Percent escapes are decoded before the other characters are dropped: 1, 2, 3, 4, then %35 as
  // 5, then 6 give 123456. Dropping first would keep both digits of the escape and give 1234356.
  const Handled tried = desk.Call("GET", "/api/trycookie", {{"X-Try-Cookie", " 12a3 4%35z6 "}});
  EXPECT_EQ(tried.response.status, 200);
  EXPECT_EQ(tried.body(), "{}");
  EXPECT_EQ(tried.header("Content-Type"), "application/json");
  EXPECT_EQ(tried.header("Cache-Control"), k_no_store);
  EXPECT_EQ(tried.header("Set-Cookie"),
            "tidewell_7046_pin=123456; Max-Age=315360000; Path=/; Secure; HttpOnly; SameSite=Lax");

  // Without the X-Try-Cookie header there are no digits to store, and Max-Age=0 makes the browser
  // drop the cookie it has.
  const Handled cleared = desk.Call("GET", "/api/trycookie");
  EXPECT_EQ(cleared.body(), "{}");
  EXPECT_EQ(cleared.header("Set-Cookie"),
            "tidewell_7046_pin=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Lax");

  // The path segment is reduced to its digits as well, so 01ab2345cd becomes 012345, with the
  // leading zero kept. The redirect then leads the browser to the front page with its new cookie.
  const Handled started = desk.Call("GET", "/startcookie/01ab2345cd");
  EXPECT_EQ(started.response.status, 302);
  EXPECT_EQ(started.header("Location"), "http://127.0.0.1:7046/");
  EXPECT_EQ(started.header("Cache-Control"), k_no_store);
  EXPECT_EQ(started.header("Content-Security-Policy"), k_csp);
  EXPECT_EQ(started.header("Set-Cookie"),
            "tidewell_7046_pin=012345; Max-Age=315360000; Path=/; Secure; HttpOnly; SameSite=Lax");
  EXPECT_NE(started.console.find("Request (Startcookie attempt)"), std::string::npos);
  // The activity label stands in for the address here, since the address would put the PIN into
  // the console text.
  EXPECT_EQ(started.console.find("012345"), std::string::npos);

  // Five digits are one too few: the path is treated as unknown, and the cookie the browser holds
  // is left alone.
  const Handled short_pin = desk.Call("GET", "/startcookie/12345");
  EXPECT_EQ(short_pin.response.status, 404);
  EXPECT_FALSE(short_pin.has("Set-Cookie"));
  EXPECT_EQ(test::Parse_Html(short_pin.body()).by_tag("p").at(0)->text(), "Not found");
}

TEST_F(Desk_Handler, AdmittedRoutesAnswerByMethodPathAndSegments) {
  // The Cache-Control value a row expects: the 12-hour one, the forbidding one, or NONE, which is
  // compared with an empty text.
  enum Cache { STATIC, NO_STORE, NONE };
  struct Case {
    std::string method;
    std::string path;
    int status;
    Cache cache;
    std::string marker;  // an id on the page, or the body's start
  };
  // Many of the 404 rows differ from a served path in one respect: a slash at the end, capital
  // letters, or a segment too few or too many. The 501 rows use a method the path is not served
  // for, even where GET would succeed.
  const std::vector<Case> cases = {
      {"GET", "/", 200, STATIC, "nt_searches"},
      {"GET", "/changepw", 200, STATIC, "cp_current"},
      {"GET", "/hso", 200, STATIC, "nt_searches"},
      {"GET", "/hnt", 200, STATIC, "new_ticket"},
      {"GET", "/sc", 200, STATIC, "nt_special_commands"},
      {"GET", "/search", 200, STATIC, "new_search"},
      {"GET", "/list/a/b", 200, NONE, "ss_container"},
      {"GET", "/calendar/2024-01-01/2024-02-01/all", 200, NONE, "ssc_container"},
      {"GET", "/activity/2024-01-01/2024-02-01/bob/all", 200, NONE, "ssa_container"},
      {"GET", "/ticket/7", 200, NONE, "tt_container"},
      {"GET", "/sc/silo_reload", 200, NO_STORE, "OK, requested silo metadata reload"},
      {"GET", "/sc/revisit_cache", 200, NO_STORE, "OK, requested cache revisit"},
      {"GET", "/list/a/b/", 404, NONE, "Not found"},
      {"GET", "/LIST/a/b", 404, NONE, "Not found"},
      {"GET", "/ticket", 404, NONE, "Not found"},
      {"GET", "/api", 404, NONE, "Not found"},
      {"GET", "/csvlist/a", 404, NONE, "Not found"},
      {"GET", "/jsonlist/a/b/c", 404, NONE, "Not found"},
      {"GET", "/zip/7", 404, NONE, "Not found"},  // the multi-user server's route
      {"GET", "/main.dart", 404, NONE, "Not found"},
      {"GET", "/code.js.map", 404, NONE, "Not found"},  // development option off
      {"POST", "/", 501, NONE, "Not implemented"},
      {"POST", "/search", 501, NONE, "Not implemented"},
      {"POST", "/code.js", 501, NONE, "Not implemented"},
      {"HEAD", "/", 501, NONE, "Not implemented"},
      {"PUT", "/list/a/b", 501, NONE, "Not implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Handled h = desk.Call(c.method, c.path, cookie(k_test_pin));
    EXPECT_EQ(h.response.status, c.status);
    const std::string expected_cache = c.cache == STATIC     ? k_static
                                       : c.cache == NO_STORE ? k_no_store
                                                             : "";
    EXPECT_EQ(h.header("Cache-Control"), expected_cache);
    EXPECT_EQ(h.header("Content-Security-Policy"), k_csp);
    const test::Html_Document page = test::Parse_Html(h.body());
    // The marker is looked up in three ways: as an element id on a page, as part of the text of a
    // command's reply, and as both the paragraph and the title of an error page.
    if (c.status == 200 && c.cache != NO_STORE) {
      EXPECT_EQ(h.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(page.by_id(c.marker), nullptr);
    } else if (c.status == 200) {
      EXPECT_EQ(page.root.text().find(c.marker) != std::string::npos, true);
    } else {
      EXPECT_EQ(h.header("Content-Type"), "text/html");
      EXPECT_EQ(page.by_tag("p").at(0)->text(), c.marker);
      EXPECT_EQ(page.by_tag("title").at(0)->text(), c.marker);
    }
  }
  const Handled manual = desk.Get("/doc/manual");
  EXPECT_EQ(manual.body(), embedded_assets::Manual_HTML());
  EXPECT_EQ(manual.header("Cache-Control"), k_static);
}

TEST_F(Desk_Handler, PageSegmentsArePassedLowerCasedOrReducedAndEscapedEverywhere) {
  // The filter and sort segments reach the page in lower case, so Open and Title arrive as open
  // and title.
  const test::Html_Document list = test::Parse_Html(desk.Get("/list/Open/Title").body());
  EXPECT_EQ(list.by_id("ss_container")->attr("data-filter"), "open");
  EXPECT_EQ(list.by_id("ss_container")->attr("data-sort"), "title");

  const std::string tricky = "\"<&'>";
  // The text holds the five characters that matter to HTML, and goes into each segment but the
  // second. The parser undoes the escaping, so getting the same text back shows that it was
  // escaped exactly once; the B in between shows the lower-casing.
  const Handled h = desk.Get("/activity/" + tricky + "/B/" + tricky + "/" + tricky);
  ASSERT_EQ(h.response.status, 200);
  const test::Html_Document activity = test::Parse_Html(h.body());  // throws on a broken page
  const test::Html_Element* container = activity.by_id("ssa_container");
  EXPECT_EQ(container->attr("data-dfrom"), tricky);
  EXPECT_EQ(container->attr("data-dto"), "b");
  EXPECT_EQ(container->attr("data-sun"), tricky);
  EXPECT_EQ(container->attr("data-filter"), tricky);
  // The title is checked apart from the attributes because it is element text, where the same
  // segment has to be escaped too.
  EXPECT_NE(activity.by_tag("title").at(0)->text().find("“" + tricky + "”"), std::string::npos);

  // A ticket number keeps letters and digits and is put in capitals, as ab-12 becomes AB12.
  // Nothing is left of this one. Were \s not decoded before that reduction, its s would survive
  // and the attribute would be S.
  const std::string special = "/ticket/\\s\"<&'>";  // Split_Resource decodes \s first
  EXPECT_EQ(test::Parse_Html(desk.Get(special).body()).by_id("tt_container")->attr("data-ticket"),
            "");
  EXPECT_EQ(
      test::Parse_Html(desk.Get("/ticket/ab-12").body()).by_id("tt_container")->attr("data-ticket"),
      "AB12");
}

TEST_F(Desk_Handler, ActivityLabelsShowInTheTimingLine) {
  struct Case {
    std::string method;
    std::string path;
    std::string label;
  };
  // Known routes have fixed labels and API calls are labelled with their method and the rest of
  // the path. The last row has no label of its own, so the whole URL is shown, query included.
  const std::vector<Case> cases = {
      {"GET", "/code.js", "Dart JS"},
      {"GET", "/favicon.ico", "Favicon not found"},
      {"GET", "/", "Front page"},
      {"GET", "/sc/revisit_cache", "Cache revisit request"},
      {"GET", "/api/nosuch/7", "API/GET nosuch/7"},
      {"POST", "/api/nothing", "API/POST nothing"},
      {"GET", "/nowhere", "Not found"},
      {"GET", "/list/a/b?x=1", "URL=“/list/a/b?x=1”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Handled h = desk.Call(c.method, c.path, cookie(k_test_pin));
    const std::size_t at = h.console.find("] Request (" + c.label + ") took ");
    ASSERT_NE(at, std::string::npos) << h.console;
    // The search runs backwards from the label, so 0 means that the timing line's prefix stands at
    // the very start of the output, with no other such prefix between.
    EXPECT_EQ(h.console.rfind("VRB  [", at), 0u);
    // The ending is ten characters long, line feed included, and must be the last thing the
    // request prints.
    EXPECT_EQ(h.console.substr(h.console.size() - 10), " seconds.\n");
  }
}

// Failures inside the web API are reported in the JSON result while the HTTP status stays 200. GET
// and POST have error codes of their own, which shows which of the two dispatchers answered.
TEST_F(Desk_Handler, ApiCallsReachTheWebApiAndScriptCallsNeedNoPin) {
  const Handled get = desk.Get("/api/nosuch/7");
  EXPECT_EQ(get.response.status, 200);
  EXPECT_EQ(get.header("Content-Type"), "application/json");
  EXPECT_EQ(get.header("Cache-Control"), k_no_store);
  EXPECT_EQ(JSON_Value::parse(get.body())["result"], "error (ERR049)");
  // A known call name with a segment too many, as in /api/update/x, is refused just like a name
  // that does not exist.
  for (const std::string path : {"/api/nothing", "/api/a/b", "/api/update/x", "/api/changepw"}) {
    SCOPED_TRACE(path);
    const Handled post = desk.Call("POST", path, cookie(k_test_pin), "{}");
    EXPECT_EQ(post.response.status, 200);
    EXPECT_EQ(post.header("Cache-Control"), k_no_store);
    EXPECT_EQ(JSON_Value::parse(post.body())["result"], "error (ERR050)");
  }
  // A script call is refused by the script API itself, not by admission.
  const Handled script = desk.Call("POST", "/exapi/newticket", {}, "{}");
  // Admission would have answered with status 200 and the PIN page, as it does for /exapi/a/b.
  // Status 401 with an empty body therefore shows that the call got past it.
  EXPECT_EQ(script.response.status, 401);
  EXPECT_EQ(script.body(), "");
  EXPECT_NE(script.console.find("(WRN434)"), std::string::npos);
}

// Recorded signals belong to the whole process, not to the fixture. Those left by earlier tests
// are taken first, or the check that a refused request records none could fail.
TEST_F(Desk_Handler, StopCommandRecordsAStopUnlessTheRequestCameFromAnotherSite) {
  while (signals::Signal_Received()) signals::Take_Signal();
  const Handled refused = desk.Get("/sc/stop_twdesk", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(refused.response.status, 404);
  EXPECT_NE(refused.console.find("WARN Refused cross-site request for “/sc/stop_twdesk” (WRN926)"),
            std::string::npos);
  EXPECT_FALSE(signals::Signal_Received());

  // Other commands and the attachment routes are refused in the same way. The header's name and
  // value are written in another letter case here, so the comparison has to ignore case for both.
  for (const std::string path : {"/sc/silo_reload", "/sc/revisit_cache", "/attach/7", "/files/7"}) {
    SCOPED_TRACE(path);
    const Handled h = desk.Get(path, {{"sec-fetch-site", "Cross-Site"}});
    EXPECT_EQ(h.response.status, 404);
    EXPECT_NE(h.console.find("(WRN926)"), std::string::npos);
  }

  const Handled stopped = desk.Get("/sc/stop_twdesk", {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(stopped.response.status, 200);
  EXPECT_EQ(stopped.header("Cache-Control"), k_no_store);
  EXPECT_NE(stopped.body().find("OK, stopping"), std::string::npos);
  // Taking the signal both checks its kind and removes it, so that it does not stay recorded for
  // the tests that follow.
  EXPECT_EQ(signals::Take_Signal(), signals::Signal_Kind::SIG_INT);
}

TEST_F(Desk_Handler, AttachmentRoutesCheckTheirNumbers) {
  struct Case {
    std::string path;
    int status;
  };
  // A segment of dashes leaves no ticket number. The file number must be a whole number from 1 up:
  // 0 and x fail, and 1x shows that digits at the start are not enough. These paths match a route,
  // so the answer is 501 and not 404.
  const std::vector<Case> cases = {
      {"/attach/--", 501}, {"/files/--", 501}, {"/file/--/1", 501},
      {"/file/7/0", 501},  {"/file/7/x", 501}, {"/file/7/1x", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desk.Get(c.path).response.status, c.status);
  }
}

TEST_F(Desk_Handler, StaticAssetsNeedNoPinAndCarryTheirTypesAndCaching) {
  struct Case {
    std::string path;
    std::string type;
    std::string_view content;
  };
  const std::vector<Case> cases = {
      {"/code.js", "text/javascript; charset=utf-8", embedded_assets::Client_Script()},
      {"/clipboard.js", "text/javascript; charset=utf-8", embedded_assets::Clipboard_Library()},
      {"/code2.js", "text/javascript; charset=utf-8",
       "var clipboard = new ClipboardJS('.clipboard_button');\n"},
      {"/style.css", "text/css; charset=utf-8", embedded_assets::Style_CSS()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // No cookie is sent, so these answers also show that the assets are served before admission is
    // decided.
    const Handled h = desk.Call("GET", c.path);
    EXPECT_EQ(h.response.status, 200);
    EXPECT_EQ(h.header("Content-Type"), c.type);
    EXPECT_EQ(h.header("Cache-Control"), k_static);
    EXPECT_EQ(h.header("X-Frame-Options"), "deny");
    EXPECT_EQ(h.body(), c.content);
  }
  EXPECT_EQ(desk.Call("GET", "/code2.js").body().size(), 54u);

  for (const int size : {16, 32, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const Handled h = desk.Call("GET", "/favicon" + std::to_string(size) + ".png");
    EXPECT_EQ(h.header("Content-Type"), "image/png");
    EXPECT_EQ(h.header("Cache-Control"), k_static);
    const std::string& png = h.body();
    // The reads below go up to byte 23, the last byte of the image height.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // PNG stores its numbers with the highest byte first, so 256 is 00 00 01 00. The casts matter
    // where char is signed: for size 128 the last byte is 0x80, which would otherwise be widened
    // to a negative number.
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) |
             static_cast<unsigned char>(png[at + 3]);
    };
    // The 8-byte signature and a 4-byte chunk length come before the chunk type, which puts IHDR
    // at 12, the width at 16 and the height at 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
  }

  const Handled ico = desk.Call("GET", "/favicon.ico");
  EXPECT_EQ(ico.response.status, 404);
  // The missing icon's answer has no caching header, unlike the icons that exist, but it still has
  // the security policy of the other pages.
  EXPECT_FALSE(ico.has("Cache-Control"));
  EXPECT_EQ(ico.header("Content-Security-Policy"), k_csp);
}

TEST_F(Desk_Handler, StyleSheetIsFollowedByTheSilosExtraCssByteForByte) {
  const std::string built_in(embedded_assets::Style_CSS());
  // The extra CSS is appended directly, with nothing put in between. The built-in sheet has to end
  // its own last line, or the first extra rule would continue it.
  ASSERT_EQ(built_in.back(), '\n');
  struct Case {
    const char* name;
    // No value means that there is no file, while an empty text means a file of zero bytes. Both
    // must give the built-in sheet alone.
    std::optional<std::string> extra;
  };
  const std::vector<Case> cases = {{"absent", std::nullopt},
                                   {"empty", ""},
                                   {"no final line feed", "body{}"},
                                   {"two lines", "a{}\r\nb{color:red}\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before, so that the absent case really has none. Removing a path
    // that does not exist is no error.
    std::filesystem::remove(desk.silo.silo.Path("meta/extra.css"));
    if (c.extra) desk.silo.silo.Put("meta/extra.css", *c.extra);
    EXPECT_EQ(desk.Call("GET", "/style.css").body(), built_in + c.extra.value_or(""));
  }
  std::filesystem::remove(desk.silo.silo.Path("meta/extra.css"));
  // A directory in the file's place cannot be read as a file, even by a user whom permission bits
  // would not stop. An extra sheet that exists but cannot be read fails the request instead of
  // being left out silently.
  std::filesystem::create_directory(desk.silo.silo.Path("meta/extra.css"));
  const Handled unreadable = desk.Call("GET", "/style.css");
  EXPECT_EQ(unreadable.response.status, 501);
  EXPECT_EQ(unreadable.body(), "<p>ERR373</p>");
  // A link planted in its place (to a file of the server's user) is never
  // followed: the built-in sheet is sent alone, nothing of the link's target.
  std::filesystem::remove(desk.silo.silo.Path("meta/extra.css"));
  // The target lies in the same silo and is readable, so if the link were followed its text would
  // show up in the body.
  desk.silo.silo.Put("own-secret", "the server user's secret");
  std::filesystem::create_symlink(desk.silo.silo.Path("own-secret"),
                                  desk.silo.silo.Path("meta/extra.css"));
  const Handled linked = desk.Call("GET", "/style.css");
  EXPECT_EQ(linked.response.status, 200);
  EXPECT_EQ(linked.body(), built_in);
  EXPECT_NE(linked.console.find("is a symbolic link, which is never followed: the built-in sheet "
                                "is served alone (WRN625)"),
            std::string::npos)
      << linked.console;
}

TEST_F(Desk_Handler, AFailureInsideTheHandlerAnswers501WithTheFixedBody) {
  // Without USER the handler fails while working on the request, which takes it to the outer
  // failure handling after the right PIN has been sent.
  testing::Env_Guard no_user("USER", std::nullopt);
  const Handled h = desk.Call("GET", "/", cookie(k_test_pin));
  EXPECT_EQ(h.response.status, 501);
  EXPECT_EQ(h.body(), "<p>ERR373</p>");
  EXPECT_EQ(h.header("Content-Type"), "text/html");
  // The outer failure answer lacks the headers that ordinary answers carry, so a test that expects
  // them on each response would fail here.
  EXPECT_FALSE(h.has("Content-Security-Policy"));
  EXPECT_FALSE(h.has("X-Frame-Options"));
  EXPECT_NE(h.console.find("VRB  Ignoring exception while processing connection (ERR089)"),
            std::string::npos);
  EXPECT_NE(h.console.find("(ERR002)"), std::string::npos);
  // The timing line is missing as well: a request that ends in the outer handler leaves the error
  // lines but no activity label.
  EXPECT_EQ(h.console.find("Request ("), std::string::npos);
}

TEST(Static_Assets, Base64OfTheIconsIsDecodedStrictly) {
  // Line feeds are skipped wherever they stand, even inside the data. The three good inputs cover
  // the possible endings: one = with a line feed after it, one = at the very end, and two.
  EXPECT_EQ(static_assets::Decode_Base64_Lines("aGVs\nbG8=\n"), "hello");
  EXPECT_EQ(static_assets::Decode_Base64_Lines("aGk="), "hi");
  EXPECT_EQ(static_assets::Decode_Base64_Lines("aA=="), "h");
  // Each input breaks one rule: a length that is no multiple of four, padding before data, a
  // character outside the alphabet, and more data after the padding.
  for (const char* bad : {"aGk", "a=Gk", "aG!k", "aGk=aGk="}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(static_assets::Decode_Base64_Lines(bad), Constraint_Error);
  }
}

// The multi-user server: the gate header, sessions and the anti-forgery
// header, and the routes it does not have.
class Hall_Handler : public ::testing::Test {
 protected:
  Hall_Handler() : hall(Server_T::S_WEB) {}

  // The process's authentication thread, with the user bob.
  void Start_Turnstile() { test::Add_Test_User("bob", "pw one"); }
  // Users and login counts live in the process and outlast the fixture. Both names are cleared
  // after every test, whichever of them it used, so that wrong passwords in one test do not lock
  // out the next.
  void TearDown() override {
    for (const char* user : {"bob", "alice"}) {
      test::Delete_Test_User(user);
      login_throttle::Process_Login_Throttle().Forget(user);
    }
  }

  // The password goes into the header percent-encoded, so the password “pw one” has to be given as
  // pw%20one.
  Handled Try_Login(const std::string& user, const std::string& password) {
    return hall.Call("GET", "/api/trylogin", {{"X-Username", user}, {"X-Password", password}});
  }
  // Logs bob in and gives his session cookie's value.
  std::string Login() {
    const Handled h = Try_Login("bob", "pw%20one");
    const std::string set = h.header("Set-Cookie");
    EXPECT_EQ(set.find("tidewell_session="), 0u);
    EXPECT_NE(set.find("; Max-Age=315360000; Path=/; Secure; HttpOnly; SameSite=Lax"),
              std::string::npos);
    EXPECT_NE(h.console.find("WARN Login OK for bob (WRN424)"), std::string::npos);
    // The 17 characters of tidewell_session= are cut off, and the value ends before the first
    // semicolon. Callers that put the name back in front use the same 17 to get at the token
    // again.
    return set.substr(17, set.find(';') - 17);
  }

  // Members are built in the order of their declaration, so the process's authentication setup is
  // there before the handler fixture is made.
  const test::Authn_Dir& authn = test::Process_Authn();
  test::Handler_Fixture hall;
};

TEST_F(Hall_Handler, SessionsAdmitAndTheAntiForgeryHeaderGuardsNonPageRequests) {
  Start_Turnstile();
  // A page request without a session gets the login page with status 200, and an API call gets
  // status 400. This body is kept for comparison with the one after the logout.
  const Handled refused = hall.Call("GET", "/list/x/y");
  EXPECT_EQ(refused.response.status, 200);
  EXPECT_NE(test::Parse_Html(refused.body()).by_id("nl_username"), nullptr);
  EXPECT_EQ(refused.header("Cache-Control"), k_no_store);
  EXPECT_EQ(hall.Call("GET", "/api/ticket/1").response.status, 400);

  const Handled failed =
      hall.Call("GET", "/api/trylogin", {{"X-Username", "bob"}, {"X-Password", "wrong"}});
  EXPECT_EQ(failed.body(), "{}");
  // A failed login also clears the session cookie, so the browser is not left with an older one.
  EXPECT_EQ(failed.header("Set-Cookie").find("tidewell_session=; Max-Age=0"), 0u);
  EXPECT_NE(failed.console.find("WARN Login FAILED for bob (WRN425)"), std::string::npos);

  const std::string session = "tidewell_session=" + Login();
  auto ctx = hall.silo.Context();
  // The session is checked on a context of the test's own. The anti-forgery token is read from
  // that context afterwards, so the order of these two steps matters.
  ASSERT_TRUE(turnstile::Check_Session(*ctx, session.substr(17)));
  const std::string csrf = ctx->CSRF_Token();

  const Handled page = hall.Call("GET", "/list/x/y", {{"Cookie", session}});
  EXPECT_EQ(page.response.status, 200);
  const test::Html_Document list = test::Parse_Html(page.body());
  EXPECT_NE(list.by_id("ss_container"), nullptr);
  // A page request by GET needs the cookie alone. The page hands the token to the client script in
  // its root element, to be sent back as X-CSRF.
  EXPECT_EQ(list.root.attr("data-csrf"), csrf);
  EXPECT_NE(page.console.find("] [bob/127.0.0.1] Request ("), std::string::npos);

  // The same cookie is not enough for an API call, and the activity label names the missing header
  // as the reason.
  const Handled no_header = hall.Call("GET", "/api/ticket/1", {{"Cookie", session}});
  EXPECT_EQ(no_header.body(), R"({"result": "wrongPIN"})");
  EXPECT_NE(no_header.console.find("Request (Invalid session (CSRF not set), URI=“/api/ticket/1”)"),
            std::string::npos);
  // The token has to match as a whole, so one character more is refused.
  EXPECT_EQ(hall.Call("POST", "/api/update", {{"Cookie", session}, {"X-CSRF", csrf + "x"}})
                .response.status,
            400);
  // A POST does not count as a page request even on a page's path. Without the token it is refused
  // at admission and never gets to the 501 for a wrong method.
  EXPECT_EQ(hall.Call("POST", "/list/a/b", {{"Cookie", session}}).response.status,
            200);  // login page
  const Handled admitted =
      hall.Call("GET", "/api/ticket/1", {{"Cookie", session}, {"X-CSRF", csrf}});
  EXPECT_EQ(JSON_Value::parse(admitted.body())["msgs"].back()["text"],
            "Exception during operation (ERR103)");  // admitted: ticket 1 does not exist

  // The session is valid here, so 404 means that this server has no such routes, not that
  // admission failed.
  for (const std::string path : {"/sc/stop_twdesk", "/attach/7", "/files/7"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hall.Call("GET", path, {{"Cookie", session}}).response.status, 404);
  }
  // The personal server's PIN routes are not special here.
  EXPECT_EQ(hall.Call("GET", "/startcookie/123456").response.status, 200);  // login page
  EXPECT_EQ(hall.Call("GET", "/api/trycookie").body(), R"({"result": "wrongPIN"})");

  const Handled out = hall.Call("GET", "/api/logout", {{"Cookie", session}});
  EXPECT_EQ(out.body(), "{}");
  EXPECT_NE(out.console.find("WARN Logout for bob (WRN423)"), std::string::npos);
  // The old cookie is sent once more, and the answer is the very page that a visitor without a
  // session got at the start.
  EXPECT_EQ(hall.Call("GET", "/list/x/y", {{"Cookie", session}}).body(), refused.body());
  // A logout without a session is no failure; it is recorded for an unknown user.
  EXPECT_NE(hall.Call("GET", "/api/logout").console.find("Logout for unknown (WRN423)"),
            std::string::npos);
}

TEST_F(Hall_Handler, ACrossSiteLogoutIsRefusedAndTheSessionLives) {
  Start_Turnstile();
  const std::string session = "tidewell_session=" + Login();
  const Handled refused =
      hall.Call("GET", "/api/logout", {{"Cookie", session}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(refused.response.status, 404);
  EXPECT_NE(refused.body().find("Not found"), std::string::npos);
  // A Set-Cookie here would log the browser out even though the session itself was kept.
  EXPECT_FALSE(refused.has("Set-Cookie"));
  EXPECT_NE(refused.console.find("WARN Refused cross-site request for “/api/logout” (WRN926)"),
            std::string::npos);
  // The logout message must be missing too, which shows that the refusal comes before any of the
  // logout work.
  EXPECT_EQ(refused.console.find("(WRN423)"), std::string::npos);
  auto ctx = hall.silo.Context();
  EXPECT_TRUE(turnstile::Check_Session(*ctx, session.substr(17)));

  const Handled same_site =
      hall.Call("GET", "/api/logout", {{"Cookie", session}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(same_site.body(), "{}");
  EXPECT_NE(same_site.console.find("WARN Logout for bob (WRN423)"), std::string::npos);
  // The token is checked directly, without a browser in between: the logout ends the session on
  // the server and does not merely clear the cookie.
  EXPECT_FALSE(turnstile::Check_Session(*ctx, session.substr(17)));
}

TEST_F(Hall_Handler, WithRequestHeadersOnTheGateHeaderMustBeListed) {
  // The settings are written after the fixture was built, so the cached ones have to be dropped
  // before the next request can see them. The same goes for the second change below.
  hall.silo.silo.Put("meta/serverconfig.json",
                     R"({"use_request_headers": true, "authn_request_headers": ["s3cret"]})");
  silo_meta::Invalidate_Meta_Cache();
  // The script is otherwise served without any login, so its refusal shows that the gate header is
  // checked before the static assets.
  for (const std::string path : {"/code.js", "/"}) {
    SCOPED_TRACE(path);
    const Handled h = hall.Call("GET", path, {{"X-Tidewell-Authn", "s3cre"}});
    EXPECT_EQ(h.response.status, 400);
    EXPECT_EQ(test::Parse_Html(h.body()).by_tag("p").at(0)->text(), "Not found");
    EXPECT_NE(h.console.find("WARN Bad request header (WRN444)"), std::string::npos);
    EXPECT_NE(h.console.find("WARN No matching authn request headers found (WRN445)"),
              std::string::npos);
    // The value sent is the listed one without its last letter. Searching for the shorter text
    // therefore finds either of them, and neither may get into the console.
    EXPECT_EQ(h.console.find("s3cre"), std::string::npos);
  }
  // The not-found page of /favicon.ico links the style sheet under the prefix.
  const auto style_href = [](const Handled& h) {
    const test::Html_Document page = test::Parse_Html(h.body());
    const std::vector<const test::Html_Element*> links = page.by_tag("link");
    // A page without a link gives “none”, so the comparison fails with a readable text instead of
    // reading past the end of an empty list.
    return links.empty() ? std::string("none") : links[0]->attr("href");
  };
  // The gate header's name is matched in any letter case, and the path prefix is applied once the
  // gate has let the request through.
  const Handled passed = hall.Call("GET", "/favicon.ico",
                                   {{"x-tidewell-authn", "s3cret"}, {"X-Tidewell-Path", "/tw"}});
  EXPECT_EQ(passed.response.status, 404);
  EXPECT_EQ(style_href(passed), "/tw/style.css");

  hall.silo.silo.Put("meta/serverconfig.json", R"({"use_request_headers": false})");
  silo_meta::Invalidate_Meta_Cache();
  // With request headers switched off, the gate asks for nothing and the prefix is ignored, so a
  // client cannot change the links by sending one.
  EXPECT_EQ(style_href(hall.Call("GET", "/favicon.ico", {{"X-Tidewell-Path", "/tw"}})),
            "/style.css");
}

TEST_F(Hall_Handler, FiveWrongPasswordsRefuseThatNamesLoginsForAWhileAndNoOtherName) {
  Start_Turnstile();
  test::Add_Test_User("alice", "pw two");
  // The throttle is shared by the whole process and may already hold names, so its size is
  // compared with this number and not with zero.
  const std::size_t remembered = login_throttle::Process_Login_Throttle().Size();
  // Names that are no users, and bob's name in another letter case, are
  // refused as users of their own and not remembered.
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(Try_Login("nobody", "x").console.find("Login FAILED for nobody (WRN425)"),
              std::string::npos);
    EXPECT_NE(Try_Login("Bob", "pw%20one").console.find("Login FAILED for Bob (WRN425)"),
              std::string::npos);
  }
  // Six failures each for two names that are no users add no entry, so made-up names cannot make
  // the table grow.
  EXPECT_EQ(login_throttle::Process_Login_Throttle().Size(), remembered);

  for (int i = 1; i <= 5; ++i) {
    const Handled wrong = Try_Login("bob", "wrong");
    // The warning belongs to the fifth wrong password alone; the first four must not print it.
    EXPECT_EQ(wrong.console.find("(WRN996)") != std::string::npos, i == 5) << i;
  }
  // The password is right this time, yet the answer and the message are those of a wrong one. The
  // client is not told that a pause is running.
  const Handled refused = Try_Login("bob", "pw%20one");
  EXPECT_EQ(refused.body(), "{}");
  EXPECT_EQ(refused.header("Set-Cookie").find("tidewell_session=; Max-Age=0"), 0u);
  EXPECT_NE(refused.console.find("WARN Login FAILED for bob (WRN425)"), std::string::npos);
  // The count is kept by name, so bob's pause does not stop alice, although both send from the
  // same address.
  EXPECT_NE(Try_Login("alice", "pw%20two").console.find("Login OK for alice (WRN424)"),
            std::string::npos);

  // After the pause the right password logs in and starts bob afresh.
  login_throttle::Process_Login_Throttle().Forget("bob");
  // Forgetting the name stands in for waiting until the pause is over.
  Login();
  // Four wrong passwords are one short of the limit of five. The login after them works only if
  // nothing from the earlier failures is still counted.
  for (int i = 0; i < 4; ++i) Try_Login("bob", "wrong");
  Login();
}

TEST_F(Hall_Handler, SessionsOfDeletedUsersAndSessionsPastTheirLifetimeAreRefused) {
  Start_Turnstile();
  const auto admitted = [&](const std::string& token) {
    // Status 200 would not tell the two apart, so admission is read from the body: the login page
    // has the user name field, and the front page does not.
    return hall.Call("GET", "/", {{"Cookie", "tidewell_session=" + token}})
               .body()
               .find("nl_username") == std::string::npos;
  };
  // Three logins of one user give three sessions that live side by side, so each can be aged on
  // its own.
  const std::string kept = Login();
  const std::string idle = Login();
  const std::string old = Login();
  ASSERT_TRUE(admitted(kept) && admitted(idle) && admitted(old));
  // 43201 is one more than the seconds in 12 hours, and 432001 below is one more than those in 5
  // days. One session is moved back by its last use, the other by its start. The table holds a
  // hash of the token, so the cookie's value has to be hashed to find the row.
  authn.Query("update sessions set lasttouch = lasttouch - 43201 where token = '" +
              hashes::SHA256_Hex(idle) + "';");
  authn.Query("update sessions set started = started - 432001 where token = '" +
              hashes::SHA256_Hex(old) + "';");
  EXPECT_FALSE(admitted(idle));
  EXPECT_FALSE(admitted(old));
  // The untouched session is still admitted, so the two refusals come from the changed times and
  // not from the user or the number of sessions.
  EXPECT_TRUE(admitted(kept));
  test::Delete_Test_User("bob");
  // This session was admitted a moment ago, so its refusal now follows from deleting the user
  // alone.
  EXPECT_FALSE(admitted(kept));
}

}  // namespace
}  // namespace tw
