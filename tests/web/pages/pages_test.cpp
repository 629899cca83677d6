// Properties that every full page shares, checked over a table of all pages
// on both servers with hostile context values: the document reads as
// well-formed HTML, ids are unique, there is no inline script or style, every
// URL starts with the root prefix, inserted values are escaped, and the
// frame's pieces (title, top link bar, user header, heading, footer) are
// where the page's kind puts them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/html_tree.hpp"
#include "support/server_kind.hpp"
#include "web/pages/assets2.hpp"

namespace tw::assets2 {
namespace {

using global_server::Server_T;
using test::Html_Document;
using test::Html_Element;
using test::Parse_Html;

// The prefix, token, user, silo and route segments below each contain this run unbroken, so one
// search of the raw HTML covers them all.
constexpr const char* k_hostile = "\"<&'>";

// One row of the page table. Title and heading are given unescaped, as they are compared with
// decoded text. Pages that need more than the context are wrapped in a lambda, so each has the
// same call form.
struct Page_Case {
  const char* name;
  std::function<std::string(const Client_Context_R&)> build;
  std::string title;
  bool bar;              // the top link bar zz_toplink
  const char* own_link;  // the bar's link left out; nullptr for none
  bool user_header;
  std::string heading;  // the h1's text; empty for none
};

const std::string v = k_hostile;  // a route segment with every character to escape

// Each argument gets its own last letter or digit, so swapped arguments show: a list page with
// filter and sort exchanged would have the value ending in "s" where the one ending in "f" is
// expected.
std::vector<Page_Case> Page_Cases() {
  const std::string home = "Tidewell ticketing system";
  return {
      {"PIN", PIN_Page, "PIN required", false, nullptr, false, ""},
      {"login", Login_Page, "Login required", false, nullptr, false, ""},
      {"changepw", Change_Password_Page, "Change password", true, "/changepw", false, ""},
      {"front", Front_Page, home, true, "/", true, home},
      {"hso", Predefined_Searches_Page, "Predefined Tidewell searches", true, "/hso", true, home},
      {"hnt", New_Ticket_Page, "New Tidewell ticket", true, "/hnt", true, home},
      {"sc", Special_Commands_Page, "Special commands for Tidewell", true, "/sc", true, home},
      {"sc result", [](auto& c) { return Special_Command_Result_Page(c, v); },
       "Result of Tidewell special command", true, nullptr, true, home},
      {"search", Search_Page, "Search Tidewell tickets", true, "/search", true,
       "Search Tidewell tickets"},
      {"list", [](auto& c) { return List_Page(c, v + "f", v + "s"); },
       "List tickets with filter “" + v + "f”, sort “" + v + "s”", true, nullptr, true,
       "Search with filter “" + v + "f”, sort “" + v + "s”"},
      {"calendar", [](auto& c) { return Calendar_Page(c, v + "1", v + "2", v + "f"); },
       "Calendar from " + v + "1 to " + v + "2 with filter “" + v + "f”", true, nullptr, true,
       "Calendar from " + v + "1 to " + v + "2 with filter “" + v + "f”"},
      {"activity", [](auto& c) { return Activity_Page(c, v + "1", v + "2", v + "u", v + "f"); },
       "Activity from " + v + "1 to " + v + "2 with filter “" + v + "f” for user “" + v + "u”",
       true, nullptr, true,
       "Activity from " + v + "1 to " + v + "2 with filter “" + v + "f” for user “" + v + "u”"},
      {"ticket", [](auto& c) { return Ticket_Page(c, v); }, "Ticket " + v, true, nullptr, true,
       "Ticket " + v},
      {"attach", [](auto& c) { return Attach_Files_Page(c, v); }, "Attach files for ticket " + v,
       true, nullptr, true, "Ticket " + v},
  };
}

struct Context_Case {
  const char* name;
  const char* prefix;
  const char* token;  // nullptr: none
};

// The plain context covers the empty prefix and the missing token, the hostile one covers both
// being set and in need of escaping.
const std::vector<Context_Case> k_contexts = {
    {"plain", "", nullptr},
    {"hostile", "/p\"<&'>", "t\"<&'>"},
};

// Checks the raw text first, then the tree. A fatal assertion returns from this function only, so
// the calling loop still goes on to the next page.
void Check_Page(const Page_Case& page, const Context_Case& cc, Server_T server) {
  Client_Context_R ctx;
  ctx.Request.Path_Prefix = cc.prefix;
  if (cc.token) ctx.Set_CSRF_Token(cc.token);
  ctx.Set_User_ID(To_OLS("u\"<&'>"));
  ctx.Silo_Root = "/s\"<&'>";
  const std::string html = page.build(ctx);

  EXPECT_EQ(html.find(k_hostile), std::string::npos) << "an inserted value is not escaped";
  EXPECT_TRUE(html.ends_with("</body>\n</html>\n"));
  Html_Document doc;
  try {
    doc = Parse_Html(html);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << html;
    // The remaining checks need a tree, so a page that cannot be parsed is reported with its HTML
    // and left at that.
    return;
  }

  EXPECT_EQ(doc.root.attr("id"), "htmlroot");
  if (cc.token) {
    EXPECT_EQ(doc.root.attr("data-csrf"), cc.token);
  } else {
    EXPECT_FALSE(doc.root.has("data-csrf"));
  }
  const auto titles = doc.by_tag("title");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0]->text(), page.title);

  std::map<std::string, int> ids;
  const std::string prefix = cc.prefix;
  for (const Html_Element* e : doc.elements()) {
    // A new map entry starts at zero, so after the loop each id holds its number of occurrences
    // and the check below demands one.
    if (e->has("id")) ++ids[e->attr("id")];
    EXPECT_NE(e->tag, "style");
    for (const auto& [name, value] : e->attributes) {
      // Event handlers are recognised by their attribute names starting with "on", for example
      // onclick.
      EXPECT_FALSE(name == "style" || name.starts_with("on")) << e->tag << " " << name;
      if (name == "href" || name == "src") {
        // Values are decoded by now, so they are compared with the raw prefix. With the empty
        // prefix this still demands an address that starts with "/".
        EXPECT_TRUE(value.starts_with(prefix + "/")) << value;
      }
    }
    if (e->tag == "script") {
      EXPECT_TRUE(e->has("src") && e->children.empty()) << "inline script";
    }
  }
  for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << "id " << id;

  const Html_Element* bar = doc.by_id("zz_toplink");
  if (page.bar) {
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->attr("data-servert"), server == Server_T::S_UWS ? "uws" : "web");
    EXPECT_EQ(bar->attr("data-twroot"), prefix);
    int links = 0;
    for (const Html_Element* a : bar->descendants()) {
      if (a->tag != "a") continue;
      ++links;
      if (page.own_link) {
        EXPECT_NE(a->attr("href"), prefix + page.own_link);
      }
    }
    // Six links on both servers and the change-password link on the
    // multi-user one, less the page's own link where the bar has it.
    const bool multi_user = server == Server_T::S_WEB;
    // The page's own link reduces the count only where the bar would have had it. The password
    // page expects 6 + 0 - 0 = 6 links on S_UWS and 6 + 1 - 1 = 6 on S_WEB, a list page 6 and 7,
    // the front page 5 and 6.
    const bool own_in_bar =
        page.own_link && (multi_user || std::string(page.own_link) != "/changepw");
    EXPECT_EQ(links, 6 + int(multi_user) - int(own_in_bar));
    EXPECT_EQ(doc.by_id("wwlogout") != nullptr, server == Server_T::S_WEB);
  } else if (std::string(page.name) != "login") {
    // The login page is exempt from this check, so it may have an element with this id or not.
    EXPECT_EQ(bar, nullptr);
  }

  int headers = 0;
  for (const Html_Element* e : doc.elements()) {
    if (e->attr("class") != "ushead") continue;
    ++headers;
    const auto parts = e->descendants();
    // The header holds exactly the user and the silo, in this order; the count guards both
    // indexes.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->text(), "u\"<&'>");
    EXPECT_EQ(parts[1]->text(), "/s\"<&'>");
  }
  EXPECT_EQ(headers, page.user_header ? 1 : 0);

  const auto h1 = doc.by_tag("h1");
  if (page.heading.empty()) {
    EXPECT_TRUE(h1.empty());
  } else {
    ASSERT_EQ(h1.size(), 1u);
    EXPECT_EQ(h1[0]->text(), page.heading);
  }

  int footers = 0;
  for (const Html_Element* e : doc.elements()) {
    if (e->attr("class") == "footer") ++footers;
  }
  EXPECT_EQ(footers, 1);
}

TEST(Pages, EveryPageIsAWellFormedEscapedSkeletonInTheCommonFrame) {
  for (Server_T server : {Server_T::S_UWS, Server_T::S_WEB}) {
    // The scope spans both inner loops, so all pages of one round are built under the same server
    // kind.
    test::Server_Kind_Scope scope(server);
    for (const Context_Case& cc : k_contexts) {
      for (const Page_Case& page : Page_Cases()) {
        SCOPED_TRACE(std::string(global_server::Server_T_Images[int(server)]) + " " + cc.name +
                     " " + page.name);
        // Two servers, two contexts and fourteen pages make 56 calls; the trace names the
        // combination that failed.
        Check_Page(page, cc, server);
      }
    }
  }
}

TEST(Pages, EveryPageFailsWithoutServerKindExceptThoseWithoutBar) {
  global_server::Clear_Server_Context();
  Client_Context_R ctx;
  for (const Page_Case& page : Page_Cases()) {
    SCOPED_TRACE(page.name);
    // The bar is what needs the server kind, so the same flag tells which pages must still work
    // without one: the PIN and login pages.
    if (!page.bar) {
      EXPECT_NO_THROW(page.build(ctx));
      continue;
    }
    try {
      page.build(ctx);
      // A page that builds without complaint ends up here and is counted as a failure.
      ADD_FAILURE() << "no failure";
    } catch (const Program_Error& e) {
      EXPECT_STREQ(e.what(), "Server_T not set (ERR393)");
    }
  }
}

}  // namespace
}  // namespace tw::assets2
