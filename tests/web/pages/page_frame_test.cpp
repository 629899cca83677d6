/*
 * Tests the pieces that pages are put together from, each called on its own: escaping, head, top
 * link bar, user header, status divisions and footer. A piece may open tags that another one
 * closes, so a test supplies the missing markup before it parses the result. Only the link bar is
 * tested against a server kind, which is shared state: a scope object sets it and
 * Clear_Server_Context removes it.
 */
#include "web/pages/page_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/html_tree.hpp"
#include "support/server_kind.hpp"

namespace tw::assets2 {
namespace {

using global_server::Server_T;
using test::Decode_Html_Text;
using test::Html_Document;
using test::Html_Element;
using test::Parse_Html;

// Holds the five characters that need escaping in one unbroken run, so finding this exact string
// in the output means that a value went in raw.
constexpr const char* k_hostile = "\"<&'>";

// Wraps a fragment of the frame into a document the reader accepts.
Html_Document Parse_Fragment(const std::string& fragment) {
  // The wrapper adds no division and no link, so positions in by_tag("div") and by_tag("a") count
  // only the fragment's own elements.
  return Parse_Html("<html><body>" + fragment + "</body></html>");
}

TEST(Page_Frame, EscapesTheFiveMarkupCharactersAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  // Input that already looks escaped is escaped again: "&amp;" becomes "&amp;amp;". A caller must
  // therefore escape a value exactly once. Characters beyond ASCII pass through unchanged.
  const std::vector<Case> cases = {
      {"", ""},
      {"a<b>c", "a&lt;b&gt;c"},
      {"&amp;", "&amp;amp;"},
      {"\"'", "&quot;&#39;"},
      {"s:*: !p:earliest:/est “x” é", "s:*: !p:earliest:/est “x” é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_escape(c.in), c.out);
    // Decoding must restore the input, which is what lets other tests compare parsed text with the
    // raw value.
    EXPECT_EQ(Decode_Html_Text(html_escape(c.in)), c.in);
  }
}

TEST(Page_Frame, HeadCarriesPrefixedAssetsAndTheTokenOnlyWhenSet) {
  struct Case {
    const char* prefix;
    const char* token;  // nullptr: no token
  };
  const std::vector<Case> cases = {{"", nullptr}, {"/tw", "abc123"}, {k_hostile, k_hostile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Client_Context_R ctx;
    ctx.Request.Path_Prefix = c.prefix;
    // Without this call the context has no token, and the root element must then lack data-csrf
    // altogether instead of carrying it empty.
    if (c.token) ctx.Set_CSRF_Token(c.token);
    const std::string head = Page_Head(ctx);
    EXPECT_EQ(head.find(k_hostile), std::string::npos);
    // The head comes back with its element still open, because each page adds its own title; the
    // test supplies a title and the closing tags.
    const Html_Document doc =
        Parse_Html(head + "<title>t</title>\n</head>\n<body>\n</body></html>");
    EXPECT_EQ(doc.root.tag, "html");
    EXPECT_EQ(doc.root.attr("id"), "htmlroot");
    if (c.token) {
      EXPECT_EQ(doc.root.attr("data-csrf"), c.token);
    } else {
      EXPECT_FALSE(doc.root.has("data-csrf"));
    }
    const std::string p = c.prefix;
    std::vector<std::string> scripts;
    for (const Html_Element* s : doc.by_tag("script")) {
      EXPECT_TRUE(s->has("defer"));
      EXPECT_TRUE(s->children.empty());
      scripts.push_back(s->attr("src"));
    }
    // Deferred scripts run in document order, so the order of this list is part of what the page
    // promises to its scripts.
    EXPECT_EQ(scripts,
              (std::vector<std::string>{p + "/code.js", p + "/clipboard.js", p + "/code2.js"}));
    std::vector<std::string> links;
    for (const Html_Element* l : doc.by_tag("link")) {
      // The stylesheet entry has neither sizes nor type, so its string ends in the two separating
      // blanks.
      links.push_back(l->attr("rel") + " " + l->attr("href") + " " + l->attr("sizes") + " " +
                      l->attr("type"));
    }
    EXPECT_EQ(links, (std::vector<std::string>{
                         "stylesheet " + p + "/style.css  ",
                         "icon " + p + "/favicon16.png 16x16 image/png",
                         "icon " + p + "/favicon32.png 32x32 image/png",
                         "icon " + p + "/favicon64.png 64x64 image/png",
                         "icon " + p + "/favicon128.png 128x128 image/png",
                         "icon " + p + "/favicon256.png 256x256 image/png",
                     }));
  }
}

TEST(Page_Frame, TopLinksLeaveOutTheOwnPageAndShowAccountControlsOnlyOnTheMultiUserServer) {
  struct Case {
    Server_T server;
    Page_Kind kind;
    std::vector<std::string> paths;  // in order
    bool logout;
  };
  const std::vector<std::string> six = {"/", "/hso", "/hnt", "/search", "/doc/manual", "/sc"};
  auto without = [&](const std::string& path) {
    std::vector<std::string> v;
    for (const std::string& p : six) {
      if (p != path) v.push_back(p);
    }
    return v;
  };
  // Takes the vector by value and appends to the copy, which puts the change-password link behind
  // the six common ones.
  auto plus_changepw = [](std::vector<std::string> v) {
    v.push_back("/changepw");
    return v;
  };
  // The password page shows all six links on both servers: on S_UWS there is no change-password
  // link to leave out, and on S_WEB the seventh link is the one left out. The logout control
  // depends on the server alone, not on the page kind.
  const std::vector<Case> cases = {
      {Server_T::S_UWS, Page_Kind::OTHER_PAGE, six, false},
      {Server_T::S_UWS, Page_Kind::HOME_PAGE, without("/"), false},
      {Server_T::S_UWS, Page_Kind::HOME_PAGE_SEARCHES_ONLY, without("/hso"), false},
      {Server_T::S_UWS, Page_Kind::HOME_PAGE_NEW_TICKET_ONLY, without("/hnt"), false},
      {Server_T::S_UWS, Page_Kind::SEARCH_PAGE, without("/search"), false},
      {Server_T::S_UWS, Page_Kind::MANUAL_PAGE, without("/doc/manual"), false},
      {Server_T::S_UWS, Page_Kind::SPECIAL_COMMANDS_PAGE, without("/sc"), false},
      {Server_T::S_UWS, Page_Kind::CHPASSWD_PAGE, six, false},
      {Server_T::S_WEB, Page_Kind::OTHER_PAGE, plus_changepw(six), true},
      {Server_T::S_WEB, Page_Kind::HOME_PAGE, plus_changepw(without("/")), true},
      {Server_T::S_WEB, Page_Kind::SPECIAL_COMMANDS_PAGE, plus_changepw(without("/sc")), true},
      {Server_T::S_WEB, Page_Kind::CHPASSWD_PAGE, six, true},
  };
  // Labels stay in their source spelling, since they are searched for in the raw HTML. Decoding
  // them would hide a change in how the reference is written.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"/", "&#x2302; Home"},
      {"/hso", "&#x1F50D; Predefined searches"},
      {"/hnt", "&#x2605; New ticket"},
      {"/search", "&#x1F50E; Search"},
      {"/doc/manual", "&#x1f4d6; Manual"},
      {"/sc", "&#x26A0;&#x2620; Special commands"},
      {"/changepw", "&#x26BF; Change password"},
  };
  for (const char* prefix : {"", "/pre"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prefix) + " " +
                   std::string(global_server::Server_T_Images[int(c.server)]) + " kind " +
                   std::to_string(int(c.kind)));
      test::Server_Kind_Scope scope(c.server);
      Client_Context_R ctx;
      ctx.Request.Path_Prefix = prefix;
      const std::string bar_html = Top_Links(ctx, c.kind);
      const Html_Document doc = Parse_Fragment(bar_html);
      const Html_Element* bar = doc.by_id("zz_toplink");
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(bar->tag, "div");
      EXPECT_EQ(bar->attr("class"), "toplink");
      EXPECT_EQ(bar->attr("data-servert"), c.server == Server_T::S_UWS ? "uws" : "web");
      // With the empty prefix the expected value is empty as well, so the presence of the
      // attribute is asserted separately.
      ASSERT_TRUE(bar->has("data-twroot"));
      EXPECT_EQ(bar->attr("data-twroot"), prefix);
      ASSERT_FALSE(bar->children.empty());
      EXPECT_TRUE(bar->children.front().text.starts_with("Tidewell "));
      std::vector<std::string> paths;
      for (const Html_Element* a : doc.by_tag("a")) {
        const std::string href = a->attr("href");
        // The start is asserted before the prefix is cut off. With "/pre", the address "/pre/hso"
        // leaves "/hso", and the same list of paths serves both prefixes.
        ASSERT_TRUE(href.starts_with(prefix));
        paths.push_back(href.substr(std::string(prefix).size()));
        for (const auto& [path, label] : labels) {
          if (path == paths.back()) {
            EXPECT_NE(bar_html.find(">" + label + "</a>"), std::string::npos) << label;
          }
        }
      }
      EXPECT_EQ(paths, c.paths);
      const Html_Element* logout = doc.by_id("wwlogout");
      // The logout button must be there exactly when the case asks for it; its details are looked
      // at only if it is.
      ASSERT_EQ(logout != nullptr, c.logout);
      if (logout) {
        EXPECT_EQ(logout->tag, "button");
        EXPECT_EQ(logout->attr("class"), "hwre btnaslnk");
        EXPECT_EQ(logout->text(), Decode_Html_Text("&#x2612; Logout"));
        EXPECT_FALSE(logout->has("disabled"));
      }
    }
  }
}

TEST(Page_Frame, UserHeaderEscapesUserAndSilo) {
  Client_Context_R ctx;
  ctx.Set_User_ID(To_OLS("al<i&c\"e"));
  ctx.Silo_Root = "/tmp/s'<&>\"";
  const std::string html = User_Header(ctx);
  const Html_Document doc = Parse_Fragment(html);
  const auto divs = doc.by_tag("div");
  // One outer division with one each for user and silo. The count has to hold before the indexes
  // are used, and a "<" inserted raw would upset the tree.
  ASSERT_EQ(divs.size(), 3u);
  EXPECT_EQ(divs[0]->attr("class"), "ushead");
  EXPECT_EQ(divs[1]->attr("class"), "username");
  EXPECT_EQ(divs[1]->text(), "al<i&c\"e");
  EXPECT_EQ(divs[2]->attr("class"), "silo");
  EXPECT_EQ(divs[2]->text(), "/tmp/s'<&>\"");
}

TEST(Page_Frame, FooterShowsVersionAndEndsTheDocument) {
  const std::string footer = Page_Footer();
  EXPECT_TRUE(footer.ends_with("</div>\n</body>\n</html>\n"));
  EXPECT_EQ(Page_End_HTML(), "</body>\n</html>\n");
  // The footer closes body and html itself, so only the opening tags are put in front;
  // Parse_Fragment would close them a second time.
  const Html_Document doc = Parse_Html("<html><body>" + footer);
  const Html_Element* div = doc.by_tag("div").at(0);
  EXPECT_EQ(div->attr("class"), "footer");
  EXPECT_EQ(div->text(), "Tidewell ticketing system, version 96, build 4545");
}

TEST(Page_Frame, StatusDivsLeaveFrontpage2Open) {
  // The one closing tag added here ends frontpage2, which the status markup leaves open for the
  // page's own content.
  const Html_Document doc = Parse_Fragment(std::string(Status_Divs_HTML()) + "</div>");
  const Html_Element* working = doc.by_id("working");
  const Html_Element* fault = doc.by_id("fault");
  const Html_Element* messages = doc.by_id("messages");
  ASSERT_TRUE(working && fault && messages);
  EXPECT_EQ(working->attr("class"), "working");
  EXPECT_EQ(working->text(), "Working, please wait…");
  EXPECT_EQ(fault->attr("class"), "fault");
  EXPECT_EQ(fault->text(),
            "Error on call! Maybe authentication problem?  Try reloading (input data will be "
            "lost)…");
  EXPECT_EQ(messages->attr("class"), "messages");
  EXPECT_EQ(messages->text(), "");
  EXPECT_EQ(doc.by_tag("div").at(4)->attr("class"), "frontpage2");
}

TEST(Page_Frame, WithoutServerKindOrWithAnInvalidKindTheBarFails) {
  // A kind left behind by earlier code would hide the first failure, so it is cleared here; the
  // scope for the second half is set up only after that check.
  global_server::Clear_Server_Context();
  Client_Context_R ctx;
  try {
    Top_Links(ctx, Page_Kind::OTHER_PAGE);
    // Reached only if the call returns normally. Without it, a bar built with no server kind would
    // pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const Program_Error& e) {
    EXPECT_STREQ(e.what(), "Server_T not set (ERR393)");
  }
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  try {
    // The cast makes a value that Top_Links must refuse. A server kind is in force here, so the
    // failure can only concern the page kind.
    Top_Links(ctx, static_cast<Page_Kind>(8));
    ADD_FAILURE() << "no failure";
  } catch (const Constraint_Error& e) {
    EXPECT_STREQ(e.what(), "Invalid page kind (ERR916)");
  }
}

}  // namespace
}  // namespace tw::assets2
